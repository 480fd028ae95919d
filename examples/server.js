'use strict';
// The example pages' server: serves the pages, hands them the public key as page parameters
// and decrypts what they post with the private key (Node's crypto only).
//
//   node examples/server.js --key KEY.pem [--port N]
//
// GET /NAME.html   a page of this folder
// GET /key         {"e2e_publickey": HEX, "e2e_modulus": HEX, "e2e_maxdigits": N}
// POST /submit     {"page": NAME, "fields": {NAME: {"scheme": "e2e"|"tovel"|"plain",
//                   "text": TEXT | "parts": [TEXT, TEXT]}}}; prints the texts, answers
//                   {"received": [NAME...]} (the page never gets them back)
//
// On start it prints "listening on http://127.0.0.1:PORT/"; every submission prints one line
// "received PAGE NAME=TEXT ..." (texts JSON-quoted).
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const USAGE = 'usage: node examples/server.js --key KEY.pem [--port N]';

function parseArgs(argv) {
  const options = { key: null, port: 0 };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--key' && i + 1 < argv.length) options.key = argv[++i];
    else if (argv[i] === '--port' && i + 1 < argv.length) options.port = Number(argv[++i]);
    else if (argv[i] === '--help') {
      console.log(USAGE);
      process.exit(0);
    } else {
      console.error(`server: unknown argument ${argv[i]}\n${USAGE}`);
      process.exit(2);
    }
  }
  if (!options.key || !Number.isInteger(options.port)) {
    console.error(USAGE);
    process.exit(2);
  }
  return options;
}

const fromBase64Url = (text) => Buffer.from(text, 'base64url');

// --- The two schemes, undone ----------------------------------------------------------------

class Decryptor {
  constructor(pem) {
    this.key = crypto.createPrivateKey(pem);
    const jwk = this.key.export({ format: 'jwk' });
    this.n = fromBase64Url(jwk.n);
    this.e = fromBase64Url(jwk.e);
    this.k = this.n.length;  // modulus bytes
    const digits = Math.ceil(this.k / 2);  // 16-bit digits of the modulus
    this.blockBytes = 2 * (digits - 1);  // plaintext bytes per E2E block
    this.maxDigits = 2 * digits + 2;
  }

  pageParameters() {
    return {
      e2e_publickey: this.e.toString('hex').replace(/^0+/, ''),
      e2e_modulus: this.n.toString('hex').replace(/^0+/, ''),
      e2e_maxdigits: this.maxDigits,
    };
  }

  // y^d mod n as k big-endian bytes.
  raw(y) {
    const hex = y.toString(16).padStart(this.k * 2, '0');
    if (hex.length > this.k * 2) throw new Error('a number beyond the modulus');
    return crypto.privateDecrypt({ key: this.key, padding: crypto.constants.RSA_NO_PADDING },
      Buffer.from(hex, 'hex'));
  }

  // E2E: decimal numbers, each a block of little-endian plaintext; 0x01 bytes mark the
  // block ends and the text's end, zero bytes fill the last block.
  e2eBytes(text) {
    const bytes = [];
    for (const number of text.split(' ')) {
      if (!/^[0-9]+$/.test(number)) throw new Error('not an E2E number');
      const block = this.raw(BigInt(number)).reverse();  // little-endian
      bytes.push(...block.subarray(0, this.blockBytes));
    }
    while (bytes.length && bytes[bytes.length - 1] === 0) bytes.pop();
    return Buffer.from(bytes.filter((b) => b !== 1));
  }

  // Tovel: hexadecimal PKCS #1 v1.5 blocks of Base64 text. Node refuses PKCS #1 v1.5
  // decryption, so the block is opened raw and its padding checked here.
  tovel(text) {
    const pieces = [];
    for (const number of text.split(' ')) {
      if (!/^[0-9a-f]+$/.test(number)) throw new Error('not a Tovel number');
      const block = this.raw(BigInt(`0x${number}`));
      const end = block.indexOf(0, 2);
      if (block[0] !== 0 || block[1] !== 2 || end < 10) throw new Error('a block without PKCS #1 v1.5 padding');
      pieces.push(block.subarray(end + 1));
    }
    return Buffer.from(Buffer.concat(pieces).toString('latin1'), 'base64').toString('utf8');
  }

  field(entry) {
    if (entry.scheme === 'plain') return String(entry.text);
    if (entry.scheme === 'tovel') return this.tovel(entry.text);
    if (entry.scheme === 'e2e') {
      // Order 1 is the first 12 bytes, order 2 the rest; a short text gives the same twice.
      const [first, rest] = entry.parts;
      const bytes = first === rest ? [this.e2eBytes(first)] : [this.e2eBytes(first), this.e2eBytes(rest)];
      return Buffer.concat(bytes).toString('utf8');
    }
    throw new Error(`unknown scheme ${entry.scheme}`);
  }
}

// --- Server ------------------------------------------------------------------------------------

function start({ key, port }) {
  const decryptor = new Decryptor(fs.readFileSync(key));
  const server = http.createServer((request, response) => {
    const answer = (status, type, body) => {
      response.writeHead(status, { 'Content-Type': type });
      response.end(body);
    };
    const url = new URL(request.url, 'http://localhost/');
    if (request.method === 'GET' && url.pathname === '/key')
      return answer(200, 'application/json', JSON.stringify(decryptor.pageParameters()));
    if (request.method === 'GET' && /^\/[\w-]+\.html$/.test(url.pathname)) {
      const file = path.join(__dirname, url.pathname.slice(1));
      if (!fs.existsSync(file)) return answer(404, 'text/plain', 'no such page\n');
      return answer(200, 'text/html; charset=utf-8', fs.readFileSync(file));
    }
    if (request.method === 'POST' && url.pathname === '/submit') {
      let body = '';
      request.setEncoding('utf8');
      request.on('data', (chunk) => (body += chunk));
      request.on('end', () => {
        try {
          const posted = JSON.parse(body);
          const texts = {};
          for (const [name, entry] of Object.entries(posted.fields || {})) texts[name] = decryptor.field(entry);
          console.log(`received ${posted.page} ${Object.entries(texts).map(([n, t]) => `${n}=${JSON.stringify(t)}`).join(' ')}`);
          answer(200, 'application/json', JSON.stringify({ received: Object.keys(texts) }));
        } catch (error) {
          console.log(`refused a submission: ${error.message}`);
          answer(400, 'text/plain', `${error.message}\n`);
        }
      });
      return undefined;
    }
    return answer(404, 'text/plain', 'not found\n');
  });
  server.listen(port, '127.0.0.1', () => console.log(`listening on http://127.0.0.1:${server.address().port}/`));
  return server;
}

if (require.main === module) start(parseArgs(process.argv.slice(2)));

module.exports = { Decryptor, start };
