'use strict';
// Server side of the zerod25od plug-in's GetText4: decrypts the E2E parts and Tovel texts that a
// page posts, and gives the page parameters of a key. Node's crypto only.
//
//   const kit = require('zerod25od-server');
//   const key = kit.loadPrivateKey(fs.readFileSync('key.pem'), passphrase);
//   kit.pageParameters(key)                 // { e2e_publickey, e2e_modulus, e2e_maxdigits }
//   kit.decryptE2E(key, part1, part2)       // Buffer: the typed bytes
//   kit.decryptTovel(key, text)             // Buffer: the typed bytes
//
// Every input that is not the plug-in's output throws DecryptError, whose message is only
// "the text does not decrypt". A text longer than the plug-in makes for a typed text of
// maxTextBytes (an option of both calls; 64 KiB, the plug-in's own limit, by default) is
// refused before any RSA work.
const crypto = require('node:crypto');

const E2E_FIRST_PART = 12;     // bytes of the text in the first E2E part
const TOVEL_SLICE = 117;       // Base64 characters per Tovel slice
const MAX_TEXT_BYTES = 65536;  // the longest typed text the plug-in encrypts
const BASE64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

class DecryptError extends Error {
  constructor() {
    super('the text does not decrypt');
    this.name = 'DecryptError';
  }
}

// --- Keys ----------------------------------------------------------------------------------

const fromBase64Url = (text) => Buffer.from(text, 'base64url');

class ServerKey {
  constructor(keyObject) {
    if (keyObject.type !== 'private' || keyObject.asymmetricKeyType !== 'rsa') {
      throw new TypeError('not an RSA private key');
    }
    const jwk = keyObject.export({ format: 'jwk' });
    this.keyObject = keyObject;
    this.n = BigInt(`0x${fromBase64Url(jwk.n).toString('hex')}`);
    this.e = BigInt(`0x${fromBase64Url(jwk.e).toString('hex')}`);
    this.k = fromBase64Url(jwk.n).length;                  // modulus bytes
    this.digits = Math.ceil(this.k / 2);                    // 16-bit digits of the modulus
    this.e2eChunk = 2 * (this.digits - 1);                  // text bytes per E2E block
    this.maxDecimal = this.n.toString(10).length;
    this.maxHex = 4 * this.digits;
    // Key of the implicit rejection: SHA-256 of the private exponent in k bytes.
    const d = fromBase64Url(jwk.d);
    const dBytes = Buffer.concat([Buffer.alloc(this.k - d.length), d]);
    this.rejectionKey = crypto.createHash('sha256').update(dBytes).digest();
    dBytes.fill(0);
    d.fill(0);
  }

  // c^d mod n as k big-endian bytes (OpenSSL: blinded, constant time).
  raw(c) {
    const block = Buffer.from(c.toString(16).padStart(2 * this.k, '0'), 'hex');
    return crypto.privateDecrypt({ key: this.keyObject, padding: crypto.constants.RSA_NO_PADDING }, block);
  }
}

// PEM in PKCS #1 or PKCS #8, encrypted or not; a KeyObject; or a ServerKey.
function loadPrivateKey(pem, passphrase) {
  if (pem instanceof ServerKey) return pem;
  if (pem instanceof crypto.KeyObject) return new ServerKey(pem);
  const options = { key: pem, format: 'pem' };
  if (passphrase !== undefined) options.passphrase = passphrase;
  return new ServerKey(crypto.createPrivateKey(options));
}

// What the page sets with SetParam for this key (a private key gives its public half).
function pageParameters(key) {
  let keyObject = key instanceof ServerKey ? key.keyObject : key;
  if (!(keyObject instanceof crypto.KeyObject)) keyObject = crypto.createPublicKey(key);
  const jwk = keyObject.export({ format: 'jwk' });
  if (jwk.kty !== 'RSA') throw new TypeError('not an RSA key');
  const n = fromBase64Url(jwk.n);
  const hex = (bytes) => bytes.toString('hex').replace(/^0+(?=.)/, '');
  return {
    e2e_publickey: hex(fromBase64Url(jwk.e)),
    e2e_modulus: hex(n),
    e2e_maxdigits: 2 * Math.ceil(n.length / 2) + 2,
  };
}

// --- Blocks --------------------------------------------------------------------------------

// The option maxTextBytes: a whole number from 1 to the plug-in's own limit.
function maxTextBytesOption(options) {
  const value = options === undefined || options.maxTextBytes === undefined ? MAX_TEXT_BYTES : options.maxTextBytes;
  if (!Number.isInteger(value) || value < 1 || value > MAX_TEXT_BYTES) {
    throw new RangeError(`maxTextBytes must be a whole number from 1 to ${MAX_TEXT_BYTES}`);
  }
  return value;
}

// Blocks of an E2E part whose selection holds n bytes: a marker before every chunk-th byte
// and at most one after the last, in blocks of chunk bytes.
function e2eBlocks(n, chunk) {
  return Math.ceil((n + Math.floor(n / chunk) + 1) / chunk);
}

// Blocks of a Tovel text of n bytes: its Base64 text in slices of 117 characters, each slice
// in blocks of at most maxData bytes.
function tovelBlocks(n, maxData) {
  const base64 = 4 * Math.ceil(n / 3);
  const full = Math.floor(base64 / TOVEL_SLICE);
  const rest = base64 % TOVEL_SLICE;
  return full * Math.ceil(TOVEL_SLICE / maxData) + Math.ceil(rest / maxData);
}

// Numbers separated by single spaces, each in the plug-in's form and below the modulus; at most
// maxBlocks of them, which is checked before a number is read.
function parseBlocks(key, text, decimal, maxBlocks) {
  const limit = decimal ? key.maxDecimal : key.maxHex;
  if (typeof text !== 'string' || text.length === 0 || text.length > maxBlocks * (limit + 1) - 1) {
    throw new DecryptError();
  }
  const numbers = text.split(' ');
  if (numbers.length > maxBlocks) throw new DecryptError();
  const pattern = decimal ? /^[1-9][0-9]*$/ : /^[0-9a-f]+$/;
  return numbers.map((number) => {
    if (number.length > limit || !pattern.test(number)) throw new DecryptError();
    const value = BigInt(decimal ? number : `0x${number}`);
    if (value >= key.n) throw new DecryptError();
    return value;
  });
}

// --- E2E -----------------------------------------------------------------------------------

// One part: the blocks' plaintext, little-endian, chunk bytes each, with the 0x01 markers and the
// zero fill undone. Returns null when the part is not a marked selection.
function e2ePart(key, blocks) {
  const chunk = key.e2eChunk;
  const stream = Buffer.alloc(blocks.length * chunk);
  let ok = true;
  blocks.forEach((c, i) => {
    const block = key.raw(c).reverse();  // little-endian
    for (let j = chunk; j < block.length; j++) ok = ok && block[j] === 0;
    block.copy(stream, i * chunk, 0, chunk);
    block.fill(0);
  });
  let length = stream.length;
  while (length > 0 && stream[length - 1] === 0) length--;
  // The zero fill never spans a whole block.
  if (Math.ceil(length / chunk) !== blocks.length) ok = false;
  // Marked length of n selected bytes: n, a marker before every chunk-th byte, an end marker
  // unless n + 1 is a multiple of chunk. A final 0x01 is read as the end marker.
  let text = null;
  for (let n = Math.max(0, length - Math.ceil(length / chunk) - 1); n <= length && ok && text === null; n++) {
    const endMark = (n + 1) % chunk !== 0;
    if (n + Math.floor(n / chunk) + (endMark ? 1 : 0) !== length) continue;
    if (endMark && stream[length - 1] !== 1) continue;
    const out = Buffer.alloc(n);
    let p = 0;
    let fits = true;
    for (let k = 1; k <= n; k++) {
      if (k % chunk === 0) fits = fits && stream[p++] === 1;
      out[k - 1] = stream[p++];
    }
    if (fits && n > 0) text = out;
    else out.fill(0);
  }
  stream.fill(0);
  return ok ? text : null;
}

// The text of both parts that GetText4 gave for order 1 and order 2. A text of up to 12 bytes
// gives two equal parts; so does a 24-byte text whose halves are equal, which comes back as its
// first 12 bytes (the server cannot tell them apart).
function decryptE2E(privateKey, part1, part2, options) {
  const maxText = maxTextBytesOption(options);
  const key = loadPrivateKey(privateKey);
  const firstBytes = Math.min(E2E_FIRST_PART, maxText);
  const blocks1 = parseBlocks(key, part1, true, e2eBlocks(firstBytes, key.e2eChunk));
  const blocks2 = parseBlocks(key, part2, true, e2eBlocks(Math.max(maxText - E2E_FIRST_PART, firstBytes), key.e2eChunk));
  const first = e2ePart(key, blocks1);
  const rest = part1 === part2 ? first : e2ePart(key, blocks2);
  if (first === null || rest === null) throw new DecryptError();
  if (part1 === part2) {
    if (first.length > firstBytes) throw new DecryptError();
    return first;
  }
  // Distinct parts: a full first part and a non-empty rest, no longer than the limit together.
  if (first.length !== E2E_FIRST_PART || first.length + rest.length > maxText) {
    first.fill(0);
    rest.fill(0);
    throw new DecryptError();
  }
  const text = Buffer.concat([first, rest]);
  first.fill(0);
  rest.fill(0);
  return text;
}

// --- Tovel: PKCS #1 v1.5 with implicit rejection -------------------------------------------

// The PRF of the implicit rejection: HMAC-SHA-256 blocks over (counter, label, bit length).
function rejectionPrf(kdk, label, bytes) {
  const out = Buffer.alloc(bytes);
  const tail = Buffer.alloc(2);
  tail.writeUInt16BE(bytes * 8);
  for (let pos = 0, i = 0; pos < bytes; pos += 32, i++) {
    const counter = Buffer.alloc(2);
    counter.writeUInt16BE(i);
    crypto.createHmac('sha256', kdk).update(counter).update(label).update(tail).digest()
      .copy(out, pos, 0, Math.min(32, bytes - pos));
  }
  return out;
}

// RSAES-PKCS1-v1_5 decoding of em (k bytes) without a branch on the padding: a block that is
// not valid gives a synthetic message derived from the key and the ciphertext, as OpenSSL 3.2
// does. Returns { good: 0|1, message }.
function pkcs1Decode(key, em, ciphertext) {
  const k = em.length;
  const kdk = crypto.createHmac('sha256', key.rejectionKey).update(ciphertext).digest();
  const synthetic = rejectionPrf(kdk, 'message', k);
  const candidates = rejectionPrf(kdk, 'length', 256);
  const maxSep = k - 2 - 8;
  let mask = maxSep;
  mask |= mask >> 1; mask |= mask >> 2; mask |= mask >> 4; mask |= mask >> 8;
  let syntheticLength = 0;
  for (let i = 0; i < 256; i += 2) {
    const candidate = ((candidates[i] << 8) | candidates[i + 1]) & mask;
    const lt = ((candidate - maxSep) >>> 31) & 1;  // candidate < maxSep
    syntheticLength = (syntheticLength & (lt - 1)) | (candidate & -lt);
  }
  let good = ((em[0] - 1) >>> 31) & ((((em[1] ^ 2) - 1) >>> 31));
  let found = 0;
  let zeroIndex = 0;
  for (let i = 2; i < k; i++) {
    const isZero = ((em[i] - 1) >>> 31) & 1;
    const take = isZero & (found ^ 1);
    zeroIndex = (zeroIndex & (take - 1)) | (i & -take);
    found |= isZero;
  }
  good &= found & (((9 - zeroIndex) >>> 31) & 1);  // at least 8 bytes of padding
  const messageStart = (((zeroIndex + 1) & -good) | ((k - syntheticLength) & (good - 1)));
  const chosen = Buffer.alloc(k);
  for (let i = 0; i < k; i++) chosen[i] = (em[i] & -good) | (synthetic[i] & (good - 1));
  const message = Buffer.from(chosen.subarray(messageStart));
  chosen.fill(0);
  return { good, message };
}

// Lengths of the blocks the plug-in makes for a Base64 text of total characters.
function tovelPieces(total, maxData) {
  const pieces = [];
  for (let start = 0; start < total; start += TOVEL_SLICE) {
    const slice = Math.min(TOVEL_SLICE, total - start);
    for (let p = 0; p < slice; p += maxData) pieces.push(Math.min(maxData, slice - p));
  }
  return pieces;
}

// Strict RFC 4648 Base64 (the plug-in's own form); null when it is not.
function base64Decode(bytes) {
  if (bytes.length === 0 || bytes.length % 4 !== 0) return null;
  let padding = 0;
  if (bytes[bytes.length - 1] === 0x3d) padding = bytes[bytes.length - 2] === 0x3d ? 2 : 1;
  const text = bytes.toString('latin1');
  const body = text.slice(0, text.length - padding);
  for (const c of body) if (!BASE64.includes(c)) return null;
  const decoded = Buffer.from(text, 'base64');
  // Canonical: encoding again gives the same text (no stray bits in the last character).
  if (decoded.toString('base64') === text) return decoded;
  decoded.fill(0);
  return null;
}

// The text of a Tovel field: blocks of PKCS #1 v1.5 holding slices of its Base64 text.
function decryptTovel(privateKey, text, options) {
  const maxText = maxTextBytesOption(options);
  const key = loadPrivateKey(privateKey);
  const blocks = parseBlocks(key, text, false, tovelBlocks(maxText, key.k - 11));
  let good = 1;
  const messages = blocks.map((c) => {
    const ciphertext = Buffer.from(c.toString(16).padStart(2 * key.k, '0'), 'hex');
    const em = key.raw(c);
    const decoded = pkcs1Decode(key, em, ciphertext);
    em.fill(0);
    good &= decoded.good;
    return decoded.message;
  });
  // Every check is made before the one answer, so that no check is told apart from another.
  const lengths = messages.map((m) => m.length);
  const total = lengths.reduce((a, b) => a + b, 0);
  const expected = tovelPieces(total, key.k - 11);
  const shaped = expected.length === lengths.length && expected.every((l, i) => l === lengths[i]);
  const base64 = Buffer.concat(messages);
  messages.forEach((m) => m.fill(0));
  const decoded = base64Decode(base64);
  base64.fill(0);
  if (!(good === 1 && shaped && decoded !== null && decoded.length <= maxText)) {
    if (decoded) decoded.fill(0);
    throw new DecryptError();
  }
  return decoded;
}

module.exports = {
  decryptE2E, decryptTovel, pageParameters, loadPrivateKey, DecryptError, ServerKey, MAX_TEXT_BYTES,
  _pkcs1Decode: pkcs1Decode,  // for the tests
};
