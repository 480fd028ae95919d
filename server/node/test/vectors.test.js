'use strict';
// The kit against the shared vectors (server/vectors.json, made by zerod25od-e2e vectors with the
// plug-in's own encryption code).
const { test } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const kit = require('..');

const vectors = JSON.parse(fs.readFileSync(process.env.ZEROD_VECTORS || path.join(__dirname, '../../vectors.json'), 'utf8'));
const keys = Object.fromEntries(Object.entries(vectors.keys).map(([name, k]) => [name, kit.loadPrivateKey(k.pkcs8)]));

test('every text decrypts to the bytes that were typed', () => {
  for (const v of vectors.texts) {
    const where = `${v.key} ${v.name}`;
    assert.equal(kit.decryptE2E(keys[v.key], v.e2e[0], v.e2e[1]).toString('hex'), v.e2e_text_hex, where);
    assert.equal(kit.decryptTovel(keys[v.key], v.tovel).toString('hex'), v.text_hex, where);
  }
});

test('every refused input gives the one error and nothing else', () => {
  for (const v of vectors.refused) {
    const call = v.scheme === 'e2e'
      ? () => kit.decryptE2E(keys[v.key], v.e2e[0], v.e2e[1])
      : () => kit.decryptTovel(keys[v.key], v.tovel);
    assert.throws(call, (error) => error instanceof kit.DecryptError && error.message === 'the text does not decrypt',
      `${v.key} ${v.scheme}: ${v.name}`);
  }
  for (const bad of [undefined, null, 42, {}, ['1'], 'x'.repeat(2 << 20)]) {
    assert.throws(() => kit.decryptTovel(keys.rsa1024, bad), kit.DecryptError);
    assert.throws(() => kit.decryptE2E(keys.rsa1024, bad, bad), kit.DecryptError);
  }
});

test('keys load as PKCS #1 and PKCS #8, plain and encrypted', () => {
  for (const [name, k] of Object.entries(vectors.keys)) {
    const v = vectors.texts.find((t) => t.key === name);
    for (const [form, passphrase] of [['pkcs1'], ['pkcs8'], ['pkcs1_encrypted', vectors.passphrase],
      ['pkcs8_encrypted', vectors.passphrase]]) {
      const key = kit.loadPrivateKey(k[form], passphrase);
      assert.equal(kit.decryptTovel(key, v.tovel).toString('hex'), v.text_hex, `${name} ${form}`);
      // The PEM text itself serves as well.
      if (!passphrase) assert.equal(kit.decryptE2E(k[form], v.e2e[0], v.e2e[1]).toString('hex'), v.e2e_text_hex);
    }
    assert.throws(() => kit.loadPrivateKey(k.pkcs8_encrypted, 'wrong passphrase'));
    assert.throws(() => kit.loadPrivateKey(k.pkcs1_encrypted, 'wrong passphrase'));
  }
});

test('the page parameters are those the vectors were made with', () => {
  for (const k of Object.values(vectors.keys)) {
    const publicPem = crypto.createPublicKey(k.pkcs1).export({ type: 'spki', format: 'pem' });
    assert.deepEqual(kit.pageParameters(kit.loadPrivateKey(k.pkcs1)), k.page);
    assert.deepEqual(kit.pageParameters(publicPem), k.page);
  }
});

test('a block with a bad padding is decoded into the synthetic message of implicit rejection', () => {
  const synthetic = vectors.refused.filter((v) => v.synthetic_hex !== undefined);
  assert.ok(synthetic.length >= 2);
  for (const v of synthetic) {
    const key = keys[v.key];
    const c = BigInt(`0x${v.tovel}`);
    const ciphertext = Buffer.from(c.toString(16).padStart(2 * key.k, '0'), 'hex');
    const decoded = kit._pkcs1Decode(key, key.raw(c), ciphertext);
    assert.equal(decoded.good, 0, v.key);
    // The message OpenSSL 3.2 derives (from the key and the ciphertext alone).
    assert.equal(decoded.message.toString('hex'), v.synthetic_hex, v.key);
    const other = Buffer.from(ciphertext);
    other[other.length - 1] ^= 1;
    assert.notEqual(kit._pkcs1Decode(key, key.raw(c), other).message.toString('hex'), v.synthetic_hex);
  }

  // A valid block gives its own data.
  const key = keys.rsa1024;
  const good = vectors.texts.find((v) => v.key === 'rsa1024' && v.name === '1 byte');
  const g = BigInt(`0x${good.tovel}`);
  const decoded = kit._pkcs1Decode(key, key.raw(g), Buffer.alloc(key.k));
  assert.equal(decoded.good, 1);
  assert.equal(decoded.message.toString(), 'YQ==');
});
