'use strict';
// Decryptions per second of the Node kit: node bench.js DIR (key.pem, e2e1, e2e2, tovel, *.expected).
const fs = require('node:fs');
const path = require('node:path');
const kit = require('../../server/node');

const dir = process.argv[2];
const read = (name) => fs.readFileSync(path.join(dir, name), 'utf8').trim();
const key = kit.loadPrivateKey(read('key.pem'));
const [part1, part2, tovel] = [read('e2e1'), read('e2e2'), read('tovel')];

function rate(call, expected) {
  if (call().toString('hex') !== expected) throw new Error('wrong text');
  // User CPU time, as openssl speed counts it, so that load from other processes cancels out.
  let count = 0;
  const start = process.cpuUsage().user;
  let elapsed = 0;
  while (elapsed < 1) {
    call();
    count++;
    elapsed = (process.cpuUsage().user - start) / 1e6;
  }
  return count / elapsed;
}

console.log(`e2e ${rate(() => kit.decryptE2E(key, part1, part2), read('expected')).toFixed(1)}`);
console.log(`tovel ${rate(() => kit.decryptTovel(key, tovel), read('expected')).toFixed(1)}`);
