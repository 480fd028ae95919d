// Cipher and digest service of the policy file: byte buffers made and freed by the service,
// SEED (cipher 9) in ECB mode (mode 2) with PKCS #7 padding, HAS-160 (digest 3), and DES-CBC.
// No state is kept between calls; every entry point may run on any thread.
#pragma once

#include <windows.h>

// Status codes stored through the status argument (which may be null).
enum : DWORD {
  eCryptSuccess = 0x220A1001,
  eCryptBufferFailed = 0x220A1102,   // data buffer not made
  eCryptKeyFailed = 0x220A1105,      // key buffer not made (empty key or no memory)
  eCryptDigestFailed = 0x220A1202,   // unknown digest, no input or no memory
  eCryptCipherFailed = 0x220A1301,   // unknown cipher, or key not prepared
  eCryptEncryptFailed = 0x220A1302,  // unknown mode, no input or no memory
  eCryptDecryptFailed = 0x220A1303,  // unknown mode, no input, no memory, length or padding
};

// Identifiers the service knows.
enum {
  eCryptCipherSeed = 9,
  eCryptModeEcb = 2,
  eCryptDigestHas160 = 3,
};

enum {
  eCryptSeedBlockSize = 16,
  eCryptSeedKeySize = 16,
  eCryptHas160Size = 20,
  eCryptDesBlockSize = 8,
  eCryptDesKeySize = 8,
};

// Bytes allocated zero-filled when the buffer is made. nLength bytes are in use; the area may
// be larger (a cipher result keeps its padding behind the length).
struct CryptBuffer {
  BYTE* pbData;
  LONG nLength;
  LONG nAllocated;
};

// Same shape as a buffer; never empty.
struct CryptKey {
  BYTE* pbData;
  LONG nLength;
};

// A new buffer holding a copy of nLength bytes (zeros when pBytes is null); null with
// eCryptBufferFailed when nLength is negative or memory runs out.
CryptBuffer* CryptNewBuffer(const void* pBytes, LONG nLength, DWORD* pStatus);

// A new key buffer holding a copy of the bytes; null with eCryptKeyFailed when nLength is not
// positive, pBytes is null or memory runs out.
CryptKey* CryptNewKey(const void* pBytes, LONG nLength, DWORD* pStatus);

// Overwrites the bytes with zeros and frees them and the buffer. Null is allowed.
void CryptFreeBuffer(CryptBuffer* pBuffer);

// Overwrites the key bytes with zeros and frees them and the key. Null is allowed.
void CryptFreeKey(CryptKey* pKey);

// Cipher text of pData as a new buffer, or null. SEED takes the first 16 key bytes, a shorter
// key completed with zeros. The vector and segment size matter only to chaining and feedback
// modes; ECB ignores them (pIv may be null).
CryptBuffer* CryptEncrypt(int nCipherId, const CryptKey* pKey, const CryptBuffer* pIv,
                          const CryptBuffer* pData, int nMode, int nSegmentSize, DWORD* pStatus);

// Plain text of pData as a new buffer, or null; the padding is checked and left behind the
// length.
CryptBuffer* CryptDecrypt(int nCipherId, const CryptKey* pKey, const CryptBuffer* pIv,
                          const CryptBuffer* pData, int nMode, int nSegmentSize, DWORD* pStatus);

// Digest of pData's bytes as a new buffer (20 bytes for HAS-160), or null.
CryptBuffer* CryptDigest(int nDigestId, const CryptBuffer* pData, DWORD* pStatus);

// DES in CBC mode over nLength bytes, a whole number of 8-byte blocks, from pbIn to pbOut
// (which may be the same). The key is the first 8 bytes of pbKey; parity bits are ignored and
// weak keys accepted. pbIv is updated as the chaining goes (eight zero bytes are used when it
// is null). FALSE when the length is negative or not a multiple of 8, or a pointer is null.
BOOL CryptDesCbc(const BYTE* pbKey, BYTE* pbIv, const BYTE* pbIn, BYTE* pbOut, LONG nLength,
                 BOOL bEncrypt);
