// DES-CBC through libcrypto's DES calls, deprecated in OpenSSL 3 but the ones the policy file's
// text form is defined with; this file alone builds with deprecation warnings off.
#include <openssl/des.h>
#include <openssl/crypto.h>

#include <cstring>

#include "crypto/CryptService.h"

BOOL CryptDesCbc(const BYTE* pbKey, BYTE* pbIv, const BYTE* pbIn, BYTE* pbOut, LONG nLength,
                 BOOL bEncrypt) {
  if (pbKey == nullptr || pbIn == nullptr || pbOut == nullptr || nLength < 0 ||
      nLength % eCryptDesBlockSize != 0)
    return FALSE;
  DES_cblock key;
  memcpy(key, pbKey, sizeof(key));
  DES_key_schedule schedule;
  DES_set_key_unchecked(&key, &schedule);
  DES_cblock iv = {};
  if (pbIv != nullptr) memcpy(iv, pbIv, sizeof(iv));
  DES_ncbc_encrypt(pbIn, pbOut, nLength, &schedule, &iv, bEncrypt ? DES_ENCRYPT : DES_DECRYPT);
  if (pbIv != nullptr) memcpy(pbIv, iv, sizeof(iv));
  OPENSSL_cleanse(&schedule, sizeof(schedule));
  OPENSSL_cleanse(key, sizeof(key));
  return TRUE;
}
