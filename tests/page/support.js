'use strict';
// Helpers of the page host's tests: the host over a plug-in library, and text in the ANSI code
// page the tests run with (949: Korean), encoded by inverting Node's own decoder.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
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

// The product installed on a machine of the test's own (a folder below ZEROD_TEST_MACHINE named
// after prefix): registry store with InstallPath, an engine (the product's, or the file
// given), a policy file made of the INI text policy, and a server key. Returns a Decryptor of
// that key.
function installProduct(prefix, policy, engine = path.join(process.env.ZEROD_TEST_PRODUCT, 'brk25tab.so')) {
  const bin = process.env.ZEROD_TEST_BIN;
  const machine = fs.mkdtempSync(path.join(process.env.ZEROD_TEST_MACHINE, `${prefix}-`));
  const dir = path.join(machine, 'Brennick 2.5');
  fs.mkdirSync(path.join(machine, 'registry'), { recursive: true });
  fs.mkdirSync(dir, { recursive: true });
  process.env.ZEROD_REGISTRY_DIR = path.join(machine, 'registry');
  process.env.ZEROD_BRK25TAB_JOURNAL = path.join(machine, 'brk25tab.journal');
  fs.symlinkSync(engine, path.join(dir, 'brk25tab.so'));
  execFileSync(path.join(bin, 'zerod25od-reg'),
    ['add', 'HKLM\\SOFTWARE\\Kestor\\VRT\\Brennick 2.5', '/v', 'InstallPath', '/d', dir, '/f']);
  execFileSync(path.join(bin, 'zerod25od-policy'), ['encode', '--form', 'binary', '-', path.join(dir, 'vrtinfo.ui')],
    { input: policy });
  const keyFile = path.join(machine, 'key.pem');
  execFileSync(path.join(bin, 'zerod25od-e2e'), ['keygen', '--bits', '1024', '--out', keyFile]);
  const { Decryptor } = require(path.join(process.env.ZEROD_EXAMPLES, 'server.js'));
  return new Decryptor(fs.readFileSync(keyFile));
}

// The test file's host over the product's plug-in on an installation of its own
// (installProduct(prefix, policy)); after each test the page raised no error, and at the end the
// host closes cleanly with every page object and NPN_MemAlloc block released. The answer's host
// and decryptor are set once the file's tests start.
function useHost(prefix, policy, engine) {
  const { before, after, afterEach } = require('node:test');
  const assert = require('node:assert/strict');
  const product = { host: null, decryptor: null };
  before(() => {
    product.decryptor = installProduct(prefix, policy, engine);
    product.host = newHost(process.env.ZEROD_PAGE_PLUGIN);
  });
  afterEach(() => assert.deepEqual(product.host.takeErrors(), []));
  after(() => {
    assert.equal(product.host.close(), 0);
    const counts = product.host.counts();
    assert.equal(counts.pageObjects, 0, 'the plug-in released every page object');
    assert.equal(counts.blocks, 0, 'every NPN_MemAlloc block was freed');
  });
  return product;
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

module.exports = { newHost, installProduct, useHost, toHex, fromHex, cp949Bytes, collectGarbage, LogReader };
