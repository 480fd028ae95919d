// Policy file loading from arbitrary bytes. The first byte (mod 3) chooses how far the rest
// gets: 0 as the whole file; 1 spelled as text-form hexadecimal (so DES decryption and the padding
// check see them); 2 as binary-form cipher text under a matching digest (so SEED decryption
// sees them). A file that loads is saved in both forms, and each reads back to the same text.
#include <cstdio>
#include <string>

#include "config/IniDocument.h"
#include "crypto/CryptService.h"
#include "fuzz/FuzzSupport.h"

namespace {

const char kPolicyKey[] = "q8!Lx5#T%sPn*";

std::string Le32(uint32_t n) {
  std::string bytes;
  for (int i = 0; i < 4; i++) bytes += static_cast<char>(n >> (8 * i));
  return bytes;
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

std::string BinaryForm(const std::string& cipher) {
  CryptBuffer* pInput = CryptNewBuffer(reinterpret_cast<const BYTE*>(cipher.data()),
                                       static_cast<LONG>(cipher.size()), NULL);
  CryptBuffer* pDigest = pInput != NULL ? CryptDigest(eCryptDigestHas160, pInput, NULL) : NULL;
  FUZZ_CHECK(pDigest != NULL && pDigest->nLength == eCryptHas160Size);
  std::string file =
      Le32(ePolicyFormBinary) + Le32(eCryptHas160Size) + Le32(static_cast<uint32_t>(cipher.size()));
  file.append(reinterpret_cast<const char*>(pDigest->pbData), eCryptHas160Size);
  file += cipher;
  CryptFreeBuffer(pDigest);
  CryptFreeBuffer(pInput);
  return file;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  FUZZ_CHECK(fclose(f) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int nMode = data[0] % 3;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string file = bytes;
  if (nMode == 1) file = Hex(bytes);
  if (nMode == 2) file = BinaryForm(bytes);

  const std::string path = FuzzMachine() + "/vrtinfo.ui";
  WriteFile(path, file);
  CIniDocument doc;
  doc.SetKey(kPolicyKey);
  doc.SetText("[before]\nkept=1");
  const CString strBefore = doc.GetText();
  const int nLoaded = doc.Load(path.c_str(), FALSE);
  FUZZ_CHECK(nLoaded == (doc.GetLoadCheck() == ePolicyCheckOk ? 1 : 0));
  if (!nLoaded) {
    // A refused file leaves the document as it was.
    FUZZ_CHECK(doc.GetText() == strBefore);
    FUZZ_CHECK(doc.GetInt("before", "kept", 0) == 1);
    return 0;
  }
  FUZZ_CHECK(doc.GetForm() == ePolicyFormText || doc.GetForm() == ePolicyFormBinary);

  for (DWORD dwForm : {ePolicyFormText, ePolicyFormBinary}) {
    const std::string saved = FuzzMachine() + "/saved.ui";
    FUZZ_CHECK(doc.Save(saved.c_str(), dwForm) == 1);
    CIniDocument reread;
    reread.SetKey(kPolicyKey);
    FUZZ_CHECK(reread.Load(saved.c_str(), TRUE) == 1);
    FUZZ_CHECK(reread.GetForm() == dwForm);
    FUZZ_CHECK(reread.GetText() == doc.GetText());
  }
  return 0;
}
