// The two text encryption schemes with arbitrary text and key parameters. Arbitrary keys may
// only be refused or used, never crash; with keys whose private half OpenSSL holds, every
// number of the answer decrypts: the E2E blocks to the selected, marked and zero-filled text,
// the Tovel blocks (PKCS #1, checked by OpenSSL) to the Base64 text that OpenSSL encodes.
#include <fuzzer/FuzzedDataProvider.h>

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/TextEncryption.h"
#include "fuzz/FuzzSupport.h"
#include "testing/e2e/TestKey.h"

namespace {

// Keys of the rule only: every other key is refused before any arithmetic.
const int kKeyBits[] = {1024, 1030, 1535};

std::vector<std::string> Words(const CString& strText) {
  std::vector<std::string> words;
  std::istringstream stream(static_cast<LPCSTR>(strText));
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

BnPtr ParseNumber(const std::string& text, bool bHex) {
  BIGNUM* p = nullptr;
  const int nUsed = bHex ? BN_hex2bn(&p, text.c_str()) : BN_dec2bn(&p, text.c_str());
  FUZZ_CHECK(nUsed == static_cast<int>(text.size()));
  return BnPtr(p, BN_free);
}

std::string OpenSslBase64(const std::string& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  text.resize(n);
  return text;
}

void CheckE2E(const CTestKey& key, const CString& strText, int nOrder, const CString& strOutput) {
  const int nChunk = 2 * (key.Digits() - 1);
  const CString strMarked = SelectAndMark(strText, nOrder, nChunk);
  std::string expected(static_cast<LPCSTR>(strMarked), strMarked.GetLength());
  expected.resize((expected.size() + nChunk - 1) / nChunk * nChunk, '\0');
  std::string decrypted;
  for (const std::string& word : Words(strOutput)) {
    const BnPtr c = ParseNumber(word, false);
    FUZZ_CHECK(BN_cmp(c.get(), key.n.get()) < 0);
    const std::vector<unsigned char> block = key.RawDecrypt(c.get(), nChunk);
    FUZZ_CHECK(block.size() == static_cast<size_t>(nChunk));
    decrypted.append(block.rbegin(), block.rend());  // blocks are read little-endian
  }
  FUZZ_CHECK(decrypted == expected);
}

void CheckTovel(const CTestKey& key, const CString& strText, const CString& strOutput) {
  std::string decrypted;
  for (const std::string& word : Words(strOutput)) {
    const BnPtr c = ParseNumber(word, true);
    FUZZ_CHECK(BN_cmp(c.get(), key.n.get()) < 0);
    std::string data;
    FUZZ_CHECK(key.Pkcs1Decrypt(c.get(), data));
    decrypted += data;
  }
  FUZZ_CHECK(decrypted ==
             OpenSslBase64(std::string(static_cast<LPCSTR>(strText), strText.GetLength())));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzMachine();  // refused keys are reported to the machine's log
  for (int nBits : kKeyBits) MakeTestKey(nBits);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool bRealKey = in.ConsumeBool();
  const int nOrder = in.ConsumeIntegralInRange(-1, 3);
  CE2EKeyParams params;
  const CTestKey* pKey = nullptr;
  if (bRealKey) {
    static std::vector<CTestKey> s_keys;
    if (s_keys.empty()) {
      for (int nBits : kKeyBits) s_keys.push_back(MakeTestKey(nBits));
    }
    pKey = &s_keys[in.ConsumeIntegralInRange<size_t>(0, s_keys.size() - 1)];
    params.strPublicKey = pKey->strE.c_str();
    params.strModulus = pKey->strN.c_str();
    params.nMaxDigits = pKey->MaxDigits() + in.ConsumeIntegralInRange(0, 3);
  } else {
    if (in.ConsumeBool()) params.strPublicKey = in.ConsumeRandomLengthString(40).c_str();
    if (in.ConsumeBool()) params.strModulus = in.ConsumeRandomLengthString(300).c_str();
    if (in.ConsumeBool()) {
      params.nMaxDigits = in.ConsumeBool() ? in.ConsumeIntegralInRange(-2, 300)
                                           : MaxDigitsFromDouble(in.ConsumeFloatingPoint<double>());
    }
  }
  const CString strText = in.ConsumeRemainingBytesAsString().c_str();

  CString strReport;
  const CString strE2E = EncryptE2E(strText, nOrder, params, &strReport);
  const CString strTovel = EncryptTovel(strText, params, &strReport);
  if (pKey == nullptr || strText.IsEmpty()) return 0;

  const bool bSelected =
      nOrder == 1 || strText.GetLength() <= 12 || (nOrder == 2 && strText.GetLength() > 12);
  FUZZ_CHECK(strE2E.IsEmpty() == !bSelected);
  CheckE2E(*pKey, strText, nOrder, strE2E);
  if (pKey->pKey && BN_num_bytes(pKey->n.get()) > 11) {  // room for data in a PKCS #1 block
    FUZZ_CHECK(!strTovel.IsEmpty());
    CheckTovel(*pKey, strText, strTovel);
  }
  return 0;
}
