// Types of zerod25od-server: the server side of the zerod25od plug-in's GetText4.
/// <reference types="node" />
import type { KeyObject } from 'node:crypto';

/** The longest typed text the plug-in encrypts, in bytes (64 KiB): the default of maxTextBytes. */
export declare const MAX_TEXT_BYTES: number;

/** The one error for a text that is not the plug-in's output for this key. */
export declare class DecryptError extends Error {
  constructor();
  readonly name: 'DecryptError';
  readonly message: 'the text does not decrypt';
}

/** An RSA private key prepared for the two schemes. */
export declare class ServerKey {
  constructor(keyObject: KeyObject);
  readonly keyObject: KeyObject;
  /** The modulus's length in bytes. */
  readonly k: number;
}

/** A private key: PEM (PKCS #1 or PKCS #8, encrypted or not), a KeyObject or a ServerKey. */
export type PrivateKeyInput = string | Buffer | KeyObject | ServerKey;

/** What the page sets with SetParam for a key. */
export interface PageParameters {
  e2e_publickey: string;
  e2e_modulus: string;
  e2e_maxdigits: number;
}

export interface DecryptOptions {
  /**
   * The longest typed text accepted, 1 to MAX_TEXT_BYTES (the default): a post with more
   * blocks than the plug-in makes for such a text is refused before any RSA work.
   */
  maxTextBytes?: number;
}

/** Loads a private key; a passphrase decrypts an encrypted PEM. Throws on a key that does not load. */
export declare function loadPrivateKey(pem: PrivateKeyInput, passphrase?: string | Buffer): ServerKey;

/** The page parameters of a private or public key (PEM, KeyObject or ServerKey). */
export declare function pageParameters(key: PrivateKeyInput): PageParameters;

/** The typed bytes of GetText4's two E2E parts (order 1, then order 2); throws DecryptError. */
export declare function decryptE2E(key: PrivateKeyInput, part1: string, part2: string, options?: DecryptOptions): Buffer;

/** The typed bytes of a Tovel text; throws DecryptError. */
export declare function decryptTovel(key: PrivateKeyInput, text: string, options?: DecryptOptions): Buffer;
