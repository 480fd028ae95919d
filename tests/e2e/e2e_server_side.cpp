#include "tests/e2e/e2e_server_side.h"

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
