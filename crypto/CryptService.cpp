#include "crypto/CryptService.h"

#include <limits>
#include <cstdlib>
#include <cstring>

#include "crypto/Has160.h"
#include "crypto/Seed.h"

namespace {

void SetStatus(DWORD* pStatus, DWORD status) {
  if (pStatus != nullptr) *pStatus = status;
}

// Zeros that the compiler may not drop as dead stores.
void Wipe(void* p, size_t n) {
  volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
  while (n-- != 0) *q++ = 0;
}

// A zero-filled buffer with room for nAllocated bytes, nLength of them in use.
CryptBuffer* AllocateBuffer(LONG nLength, LONG nAllocated) {
  CryptBuffer* pBuffer = static_cast<CryptBuffer*>(calloc(1, sizeof(CryptBuffer)));
  if (pBuffer == nullptr) return nullptr;
  // Always a bytes pointer, even for an empty buffer.
  pBuffer->pbData = static_cast<BYTE*>(calloc(nAllocated > 0 ? nAllocated : 1, 1));
  if (pBuffer->pbData == nullptr) {
    free(pBuffer);
    return nullptr;
  }
  pBuffer->nLength = nLength;
  pBuffer->nAllocated = nAllocated;
  return pBuffer;
}

// SEED round keys from a key buffer: its first 16 bytes, completed with zeros.
bool PrepareSeed(const CryptKey* pKey, SeedRoundKeys* pRoundKeys) {
  if (pKey == nullptr || pKey->pbData == nullptr || pKey->nLength <= 0) return false;
  uint8_t key[eCryptSeedKeySize] = {};
  memcpy(key, pKey->pbData,
         pKey->nLength < eCryptSeedKeySize ? static_cast<size_t>(pKey->nLength) : sizeof(key));
  SeedSetKey(key, pRoundKeys);
  Wipe(key, sizeof(key));
  return true;
}

bool HasBytes(const CryptBuffer* pBuffer) {
  return pBuffer != nullptr && pBuffer->pbData != nullptr && pBuffer->nLength >= 0;
}

}  // namespace

CryptBuffer* CryptNewBuffer(const void* pBytes, LONG nLength, DWORD* pStatus) {
  CryptBuffer* pBuffer = nLength < 0 ? nullptr : AllocateBuffer(nLength, nLength);
  if (pBuffer == nullptr) {
    SetStatus(pStatus, eCryptBufferFailed);
    return nullptr;
  }
  if (pBytes != nullptr && nLength > 0) memcpy(pBuffer->pbData, pBytes, nLength);
  SetStatus(pStatus, eCryptSuccess);
  return pBuffer;
}

CryptKey* CryptNewKey(const void* pBytes, LONG nLength, DWORD* pStatus) {
  CryptKey* pKey = nullptr;
  if (pBytes != nullptr && nLength > 0) {
    pKey = static_cast<CryptKey*>(calloc(1, sizeof(CryptKey)));
    if (pKey != nullptr) {
      pKey->pbData = static_cast<BYTE*>(calloc(nLength, 1));
      if (pKey->pbData == nullptr) {
        free(pKey);
        pKey = nullptr;
      }
    }
  }
  if (pKey == nullptr) {
    SetStatus(pStatus, eCryptKeyFailed);
    return nullptr;
  }
  memcpy(pKey->pbData, pBytes, nLength);
  pKey->nLength = nLength;
  SetStatus(pStatus, eCryptSuccess);
  return pKey;
}

void CryptFreeBuffer(CryptBuffer* pBuffer) {
  if (pBuffer == nullptr) return;
  if (pBuffer->pbData != nullptr) {
    const LONG nSize =
        pBuffer->nAllocated > pBuffer->nLength ? pBuffer->nAllocated : pBuffer->nLength;
    if (nSize > 0) Wipe(pBuffer->pbData, nSize);
    free(pBuffer->pbData);
  }
  free(pBuffer);
}

void CryptFreeKey(CryptKey* pKey) {
  if (pKey == nullptr) return;
  if (pKey->pbData != nullptr) {
    if (pKey->nLength > 0) Wipe(pKey->pbData, pKey->nLength);
    free(pKey->pbData);
  }
  free(pKey);
}

CryptBuffer* CryptEncrypt(int nCipherId, const CryptKey* pKey, const CryptBuffer* /*pIv*/,
                          const CryptBuffer* pData, int nMode, int /*nSegmentSize*/,
                          DWORD* pStatus) {
  SeedRoundKeys roundKeys;
  if (nCipherId != eCryptCipherSeed || !PrepareSeed(pKey, &roundKeys)) {
    SetStatus(pStatus, eCryptCipherFailed);
    return nullptr;
  }
  CryptBuffer* pResult = nullptr;
  if (HasBytes(pData) && nMode == eCryptModeEcb &&
      pData->nLength <= std::numeric_limits<LONG>::max() - eCryptSeedBlockSize) {
    // Room for the text and a whole block; p = 16 - (length mod 16) padding bytes of value p.
    const LONG nLength = pData->nLength;
    const LONG nPad = eCryptSeedBlockSize - nLength % eCryptSeedBlockSize;
    pResult = AllocateBuffer(nLength + nPad, nLength + eCryptSeedBlockSize);
    if (pResult != nullptr) {
      if (nLength > 0) memcpy(pResult->pbData, pData->pbData, nLength);
      memset(pResult->pbData + nLength, nPad, nPad);
      SeedEncryptEcb(roundKeys, pResult->pbData, pResult->pbData,
                     pResult->nLength / eCryptSeedBlockSize);
    }
  }
  Wipe(&roundKeys, sizeof(roundKeys));
  SetStatus(pStatus, pResult != nullptr ? eCryptSuccess : eCryptEncryptFailed);
  return pResult;
}

CryptBuffer* CryptDecrypt(int nCipherId, const CryptKey* pKey, const CryptBuffer* /*pIv*/,
                          const CryptBuffer* pData, int nMode, int /*nSegmentSize*/,
                          DWORD* pStatus) {
  SeedRoundKeys roundKeys;
  if (nCipherId != eCryptCipherSeed || !PrepareSeed(pKey, &roundKeys)) {
    SetStatus(pStatus, eCryptCipherFailed);
    return nullptr;
  }
  CryptBuffer* pResult = nullptr;
  if (HasBytes(pData) && nMode == eCryptModeEcb && pData->nLength > 0 &&
      pData->nLength % eCryptSeedBlockSize == 0) {
    const LONG nLength = pData->nLength;
    pResult = AllocateBuffer(nLength, nLength);
    if (pResult != nullptr) {
      SeedDecryptEcb(roundKeys, pData->pbData, pResult->pbData, nLength / eCryptSeedBlockSize);
      // The last byte p (1 to 16) and the p bytes that end the text must all be p.
      const BYTE nPad = pResult->pbData[nLength - 1];
      bool bPadOk = nPad >= 1 && nPad <= eCryptSeedBlockSize;
      for (LONG i = 1; bPadOk && i <= nPad; ++i) bPadOk = pResult->pbData[nLength - i] == nPad;
      if (bPadOk) {
        pResult->nLength = nLength - nPad;
      } else {
        CryptFreeBuffer(pResult);
        pResult = nullptr;
      }
    }
  }
  Wipe(&roundKeys, sizeof(roundKeys));
  SetStatus(pStatus, pResult != nullptr ? eCryptSuccess : eCryptDecryptFailed);
  return pResult;
}

CryptBuffer* CryptDigest(int nDigestId, const CryptBuffer* pData, DWORD* pStatus) {
  CryptBuffer* pResult = nullptr;
  if (nDigestId == eCryptDigestHas160 && HasBytes(pData)) {
    pResult = AllocateBuffer(eCryptHas160Size, eCryptHas160Size);
    if (pResult != nullptr) Has160(pData->pbData, pData->nLength, pResult->pbData);
  }
  SetStatus(pStatus, pResult != nullptr ? eCryptSuccess : eCryptDigestFailed);
  return pResult;
}
