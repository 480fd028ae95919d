'use strict';
// The example pages' server: serves the pages, hands them the public key as page parameters
// and decrypts what they post with the private key through the Node server kit (server/node).
//
//   node examples/server.js --key KEY.pem [--port N] [--record FILE]
//
// GET /NAME.html   a page of this folder
// GET /zerod25od.js the page library (web/zerod25od.js)
// GET /key         {"e2e_publickey": HEX, "e2e_modulus": HEX, "e2e_maxdigits": N}
// POST /submit     {"page": NAME, "fields": {NAME: {"scheme": "e2e"|"tovel"|"plain",
//                   "text": TEXT | "parts": [TEXT, TEXT]}}}; prints the texts, answers
//                   {"received": [NAME...]} (the page never gets them back)
//
// --record FILE appends every submission as posted (the encrypted texts, one JSON line each), so
// that a test can hand them to the other server kits.
//
// On start it prints "listening on http://127.0.0.1:PORT/"; every submission prints one line
// "received PAGE NAME=TEXT ..." (texts JSON-quoted).
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const kit = require('../server/node');

const USAGE = 'usage: node examples/server.js --key KEY.pem [--port N] [--record FILE]';

function parseArgs(argv) {
  const options = { key: null, port: 0, record: null };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--key' && i + 1 < argv.length) options.key = argv[++i];
    else if (argv[i] === '--port' && i + 1 < argv.length) options.port = Number(argv[++i]);
    else if (argv[i] === '--record' && i + 1 < argv.length) options.record = argv[++i];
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

// The server kit decrypts; the example only knows which field uses which scheme.
class Decryptor {
  constructor(pem) {
    this.key = kit.loadPrivateKey(pem);
  }

  pageParameters() {
    return kit.pageParameters(this.key);
  }

  field(entry) {
    if (entry.scheme === 'plain') return String(entry.text);
    if (entry.scheme === 'tovel') return kit.decryptTovel(this.key, entry.text).toString('utf8');
    // Order 1 is the first 12 bytes, order 2 the rest; a text of up to 12 bytes gives the same
    // part twice, and so does a 24-byte text with equal halves, which the kit reads as 12 bytes.
    if (entry.scheme === 'e2e' && Array.isArray(entry.parts) && entry.parts.length === 2) {
      return kit.decryptE2E(this.key, entry.parts[0], entry.parts[1]).toString('utf8');
    }
    throw new Error(`unknown scheme ${entry.scheme}`);
  }
}

// --- Server ------------------------------------------------------------------------------------

function start({ key, port, record }) {
  const decryptor = new Decryptor(fs.readFileSync(key));
  const server = http.createServer((request, response) => {
    const answer = (status, type, body) => {
      response.writeHead(status, { 'Content-Type': type });
      response.end(body);
    };
    const url = new URL(request.url, 'http://localhost/');
    if (request.method === 'GET' && url.pathname === '/key')
      return answer(200, 'application/json', JSON.stringify(decryptor.pageParameters()));
    if (request.method === 'GET' && url.pathname === '/zerod25od.js')
      return answer(200, 'text/javascript; charset=utf-8', fs.readFileSync(path.join(__dirname, '..', 'web', 'zerod25od.js')));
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
          if (record) fs.appendFileSync(record, `${JSON.stringify(posted)}\n`);
          const texts = {};
          for (const [name, entry] of Object.entries(posted.fields || {})) texts[name] = decryptor.field(entry);
          console.log(`received ${posted.page} ${Object.entries(texts).map(([n, t]) => `${n}=${JSON.stringify(t)}`).join(' ')}`);
          answer(200, 'application/json', JSON.stringify({ received: Object.keys(texts) }));
        } catch (error) {
          console.log(`refused a submission: ${error.message}`);  // the kit says no more than "does not decrypt"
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
