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

test('a post beyond what the plug-in makes for a text of the limit is refused before any RSA work', () => {
  const raw = kit.ServerKey.prototype.raw;
  let operations = 0;
  kit.ServerKey.prototype.raw = function counted(c) {
    operations++;
    return raw.call(this, c);
  };
  try {
    for (const v of vectors.texts.filter((t) => t.name === '300 bytes')) {
      const key = keys[v.key];
      const where = v.key;
      // A text at the limit decrypts; a lower limit refuses it.
      assert.equal(kit.decryptTovel(key, v.tovel, { maxTextBytes: 300 }).toString('hex'), v.text_hex, where);
      assert.equal(kit.decryptE2E(key, v.e2e[0], v.e2e[1], { maxTextBytes: 300 }).toString('hex'), v.text_hex, where);
      assert.throws(() => kit.decryptTovel(key, v.tovel, { maxTextBytes: 299 }), kit.DecryptError, where);
      assert.throws(() => kit.decryptE2E(key, v.e2e[0], v.e2e[1], { maxTextBytes: 299 }), kit.DecryptError, where);

      // Blocks of a valid text repeated: as many as a 64 KiB text has are read (and decrypted),
      // one more, or a 1 Mi-character post, are refused without a single RSA operation.
      const block = v.tovel.split(' ')[0];
      const base64 = 4 * Math.ceil(kit.MAX_TEXT_BYTES / 3);
      const blocks = Math.ceil(base64 / 117) * Math.ceil(117 / (key.k - 11));
      if (key.k <= 129) {
        operations = 0;
        assert.throws(() => kit.decryptTovel(key, Array(blocks).fill(block).join(' ')), kit.DecryptError);
        assert.equal(operations, blocks, `${where}: every block of a text at the limit is decrypted`);
      }
      const forged = [Array(blocks + 1).fill(block).join(' '),
        Array(Math.floor((1 << 20) / (block.length + 1))).fill(block).join(' ')];
      const first = v.e2e[0].split(' ')[0];
      operations = 0;
      for (const text of forged) assert.throws(() => kit.decryptTovel(key, text), kit.DecryptError);
      assert.throws(() => kit.decryptE2E(key, `${first} ${first}`, v.e2e[1]), kit.DecryptError);
      assert.throws(() => kit.decryptE2E(key, v.e2e[0], Array(1 << 12).fill(first).join(' ')), kit.DecryptError);
      assert.equal(operations, 0, `${where}: a forged post costs no RSA operation`);
    }
  } finally {
    kit.ServerKey.prototype.raw = raw;
  }
  for (const bad of [0, -1, 1.5, kit.MAX_TEXT_BYTES + 1, '300']) {
    assert.throws(() => kit.decryptTovel(keys.rsa1024, '1', { maxTextBytes: bad }), RangeError);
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
