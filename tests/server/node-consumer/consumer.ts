// A TypeScript program that uses the Node kit as a server would, compiled with strict tsc
// against the kit's own types: node consumer.js VECTORS.json prints "ok".
import { readFileSync } from 'node:fs';
import {
  DecryptError, MAX_TEXT_BYTES, decryptE2E, decryptTovel, loadPrivateKey, pageParameters,
} from 'zerod25od-server';
import type { PageParameters, ServerKey } from 'zerod25od-server';

interface Vectors {
  keys: Record<string, { pkcs8: string; page: PageParameters }>;
  texts: { key: string; name: string; e2e: [string, string]; e2e_text_hex: string; tovel: string; text_hex: string }[];
}

const vectors = JSON.parse(readFileSync(process.argv[2], 'utf8')) as Vectors;
const keys = new Map<string, ServerKey>();
for (const [name, k] of Object.entries(vectors.keys)) keys.set(name, loadPrivateKey(k.pkcs8));

for (const v of vectors.texts) {
  const key = keys.get(v.key);
  if (key === undefined) throw new Error(`no key ${v.key}`);
  const page: PageParameters = pageParameters(key);
  if (page.e2e_modulus !== vectors.keys[v.key].page.e2e_modulus) throw new Error(`page parameters of ${v.key}`);
  const e2e: Buffer = decryptE2E(key, v.e2e[0], v.e2e[1]);
  const tovel: Buffer = decryptTovel(key, v.tovel, { maxTextBytes: MAX_TEXT_BYTES });
  if (e2e.toString('hex') !== v.e2e_text_hex || tovel.toString('hex') !== v.text_hex) {
    throw new Error(`${v.key} ${v.name} does not decrypt`);
  }
}
try {
  decryptTovel(vectors.keys.rsa1024.pkcs8, 'not a text');
  throw new Error('a text that is no number decrypted');
} catch (error: unknown) {
  if (!(error instanceof DecryptError) || error.message !== 'the text does not decrypt') throw error;
}
console.log('ok');
