#include "testing/e2e/ServerSide.h"

#include <openssl/evp.h>

std::vector<std::string> SplitAtSpaces(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t space = text.find(' ', start);
    parts.push_back(text.substr(start, space - start));
    if (space == std::string::npos) return parts;
    start = space + 1;
  }
}

::testing::AssertionResult DecryptE2E(const CTestKey& key, const std::string& output,
                                      std::string& plain) {
  const size_t nChunk = 2 * (key.Digits() - 1);
  plain.clear();
  for (const std::string& block : SplitAtSpaces(output)) {
    if (block.empty() || block.find_first_not_of("0123456789") != std::string::npos ||
        (block.size() > 1 && block[0] == '0')) {
      return ::testing::AssertionFailure() << "not a plain decimal number: '" << block << "'";
    }
    BIGNUM* c = nullptr;
    BN_dec2bn(&c, block.c_str());
    BnPtr cipher(c, BN_free);
    if (BN_cmp(cipher.get(), key.n.get()) >= 0)
      return ::testing::AssertionFailure() << "block >= n";
    const std::vector<unsigned char> bytes = key.RawDecrypt(cipher.get(), nChunk);
    if (bytes.empty()) return ::testing::AssertionFailure() << "block holds more than S bytes";
    plain.append(bytes.rbegin(), bytes.rend());
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult DecryptTovel(const CTestKey& key, const std::string& output,
                                        std::vector<std::string>& data) {
  data.clear();
  for (const std::string& block : SplitAtSpaces(output)) {
    if (block.empty() || block.size() % 4 != 0 ||
        block.find_first_not_of("0123456789abcdef") != std::string::npos ||
        block.compare(0, 4, "0000") == 0) {
      return ::testing::AssertionFailure()
             << "not lowercase hexadecimal in whole 16-bit digits: '" << block << "'";
    }
    BIGNUM* c = nullptr;
    BN_hex2bn(&c, block.c_str());
    BnPtr cipher(c, BN_free);
    std::string piece;
    if (!key.Pkcs1Decrypt(cipher.get(), piece))
      return ::testing::AssertionFailure() << "OpenSSL refuses a block";
    data.push_back(piece);
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult DecryptTovel(const CTestKey& key, const std::string& output,
                                        std::string& text) {
  std::vector<std::string> pieces;
  ::testing::AssertionResult decrypted = DecryptTovel(key, output, pieces);
  if (!decrypted) return decrypted;
  std::string base64;
  for (const std::string& piece : pieces) base64 += piece;
  if (base64.size() % 4 != 0) return ::testing::AssertionFailure() << "Base64 of a wrong length";
  std::string decoded(base64.size() / 4 * 3 + 1, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                reinterpret_cast<const unsigned char*>(base64.data()),
                                static_cast<int>(base64.size()));
  if (n < 0) return ::testing::AssertionFailure() << "not Base64: " << base64;
  size_t nPadding = 0;
  while (nPadding < 2 && nPadding < base64.size() && base64[base64.size() - 1 - nPadding] == '=')
    ++nPadding;
  decoded.resize(static_cast<size_t>(n) - nPadding);
  text = decoded;
  return ::testing::AssertionSuccess();
}
