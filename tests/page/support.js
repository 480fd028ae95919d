'use strict';
// Helpers of the page host's tests: the host over a plug-in library, and text in the ANSI code
// page the tests run with (949: Korean), encoded by inverting Node's own decoder.
const { PageHost, LogReader } = require('../../tools/zerod25od-page/lib/host.js');

const decoder = new TextDecoder('euc-kr');
let encodeTable = null;

function cp949Bytes(text) {
  if (!encodeTable) {
    encodeTable = new Map();
    for (let lead = 0xa1; lead <= 0xfe; lead++)
      for (let trail = 0xa1; trail <= 0xfe; trail++) {
        const ch = decoder.decode(Uint8Array.from([lead, trail]));
        if (ch.length === 1 && ch !== '\ufffd' && !encodeTable.has(ch)) encodeTable.set(ch, [lead, trail]);
      }
  }
  const bytes = [];
  for (const ch of text) {
    if (ch.codePointAt(0) < 0x80) bytes.push(ch.codePointAt(0));
    else if (encodeTable.has(ch)) bytes.push(...encodeTable.get(ch));
    else throw new Error(`no code page 949 form for ${ch}`);
  }
  return Buffer.from(bytes);
}

const toHex = (text) => cp949Bytes(text).toString('hex');
const fromHex = (hex) => decoder.decode(Buffer.from(hex, 'hex'));

function newHost(pluginPath, options = {}) {
  const output = [];
  const host = new PageHost({ pluginPath, onOutput: (kind, text) => output.push(`${kind}: ${text}`), ...options });
  host.output_ = output;
  return host;
}

// A full garbage collection (node runs without --expose-gc under the test runner).
let gc = null;
function collectGarbage() {
  if (!gc) {
    require('node:v8').setFlagsFromString('--expose-gc');
    gc = require('node:vm').runInNewContext('gc');
  }
  gc();
}

module.exports = { newHost, toHex, fromHex, cp949Bytes, collectGarbage, LogReader };
