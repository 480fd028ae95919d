'use strict';
// Decryptions per second of the Node kit, and the seconds one forged post costs it:
// node bench.js DIR (key.pem, e2e1, e2e2, tovel, expected, forged-1mi, forged-limit).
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

// Seconds of CPU for one refusal of a forged post: the best of rounds that take 0.2 s or more.
function refusal(text) {
  let best = Infinity;
  for (let round = 0; round < 5; round++) {
    let count = 0;
    const start = process.cpuUsage().user;
    let elapsed = 0;
    while (elapsed < 0.2 || count === 0) {
      try {
        kit.decryptTovel(key, text);
        throw new Error('a forged post decrypted');
      } catch (error) {
        if (!(error instanceof kit.DecryptError)) throw error;
      }
      count++;
      elapsed = (process.cpuUsage().user - start) / 1e6;
    }
    best = Math.min(best, elapsed / count);
  }
  return best;
}

console.log(`e2e ${rate(() => kit.decryptE2E(key, part1, part2), read('expected')).toFixed(1)}`);
console.log(`tovel ${rate(() => kit.decryptTovel(key, tovel), read('expected')).toFixed(1)}`);
console.log(`forged-1mi ${refusal(read('forged-1mi')).toExponential(3)}`);
console.log(`forged-limit ${refusal(read('forged-limit')).toExponential(3)}`);
