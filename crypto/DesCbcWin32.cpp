// DES-CBC through the system's CryptoAPI (the Microsoft Enhanced Cryptographic Provider): a
// plain-text key blob without parity or weak-key checks, the vector set on the key, and blocks
// encrypted with Final = FALSE so that the provider adds and removes no padding.
#include <windows.h>
#include <wincrypt.h>

#include <cstring>

#include "crypto/CryptService.h"

namespace {

struct DesKeyBlob {
  BLOBHEADER header;
  DWORD dwKeySize;
  BYTE key[eCryptDesKeySize];
};

class CDesProvider {
 public:
  CDesProvider() {
    if (!CryptAcquireContextA(&m_hProv, nullptr, MS_ENHANCED_PROV_A, PROV_RSA_FULL,
                              CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
      m_hProv = 0;
  }
  ~CDesProvider() {
    if (m_hKey != 0) CryptDestroyKey(m_hKey);
    if (m_hProv != 0) CryptReleaseContext(m_hProv, 0);
  }
  CDesProvider(const CDesProvider&) = delete;
  CDesProvider& operator=(const CDesProvider&) = delete;

  bool SetKey(const BYTE* pbKey, const BYTE* pbIv) {
    if (m_hProv == 0) return false;
    DesKeyBlob blob = {};
    blob.header.bType = PLAINTEXTKEYBLOB;
    blob.header.bVersion = CUR_BLOB_VERSION;
    blob.header.aiKeyAlg = CALG_DES;
    blob.dwKeySize = eCryptDesKeySize;
    memcpy(blob.key, pbKey, eCryptDesKeySize);
    BOOL bImported = CryptImportKey(m_hProv, reinterpret_cast<const BYTE*>(&blob), sizeof(blob),
                                    0, 0, &m_hKey);
    SecureZeroMemory(&blob, sizeof(blob));
    if (!bImported) {
      m_hKey = 0;
      return false;
    }
    DWORD dwMode = CRYPT_MODE_CBC;
    BYTE iv[eCryptDesBlockSize] = {};
    if (pbIv != nullptr) memcpy(iv, pbIv, sizeof(iv));
    return CryptSetKeyParam(m_hKey, KP_MODE, reinterpret_cast<const BYTE*>(&dwMode), 0) &&
           CryptSetKeyParam(m_hKey, KP_IV, iv, 0);
  }

  bool Run(BYTE* pbData, DWORD dwLength, bool bEncrypt) {
    DWORD dwDone = dwLength;
    return bEncrypt ? CryptEncrypt(m_hKey, 0, FALSE, 0, pbData, &dwDone, dwLength) != FALSE
                    : CryptDecrypt(m_hKey, 0, FALSE, 0, pbData, &dwDone) != FALSE;
  }

 private:
  HCRYPTPROV m_hProv = 0;
  HCRYPTKEY m_hKey = 0;
};

}  // namespace

BOOL CryptDesCbc(const BYTE* pbKey, BYTE* pbIv, const BYTE* pbIn, BYTE* pbOut, LONG nLength,
                 BOOL bEncrypt) {
  if (pbKey == nullptr || pbIn == nullptr || pbOut == nullptr || nLength < 0 ||
      nLength % eCryptDesBlockSize != 0)
    return FALSE;
  if (nLength == 0) return TRUE;
  // The vector after the call is the last cipher block: the output's when encrypting, the
  // input's when decrypting (read before an in-place call overwrites it).
  BYTE nextIv[eCryptDesBlockSize];
  if (!bEncrypt) memcpy(nextIv, pbIn + nLength - eCryptDesBlockSize, sizeof(nextIv));
  CDesProvider provider;
  if (!provider.SetKey(pbKey, pbIv)) return FALSE;
  if (pbOut != pbIn) memmove(pbOut, pbIn, static_cast<size_t>(nLength));
  if (!provider.Run(pbOut, static_cast<DWORD>(nLength), bEncrypt != FALSE)) {
    SecureZeroMemory(pbOut, static_cast<size_t>(nLength));
    return FALSE;
  }
  if (bEncrypt) memcpy(nextIv, pbOut + nLength - eCryptDesBlockSize, sizeof(nextIv));
  if (pbIv != nullptr) memcpy(pbIv, nextIv, sizeof(nextIv));
  return TRUE;
}
