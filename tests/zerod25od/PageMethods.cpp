#include "tests/zerod25od/PageMethods.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

CParams KeyParams(const CTestKey& key, bool bMode) {
  CParams params = {
      {"e2e_publickey", key.strE}, {"e2e_modulus", key.strN}, {"e2e_maxdigits", key.MaxDigits()}};
  if (bMode) params.push_back({"mode", "e2e"});
  return params;
}

void DefineStartup(CPluginInstance& instance, const CParams& params, bool bStart) {
  CPluginInstance* pInstance = &instance;
  instance.Page().DefineFunction("_brk_start_onload", [pInstance, params, bStart](CPage&) {
    for (const auto& [name, value] : params) {
      EXPECT_EQ(pInstance->Invoke("SetParam", {name, value}), CValue(0)) << name;
    }
    if (bStart) {
      EXPECT_EQ(pInstance->Invoke("Start"), CValue(0));
    }
  });
}

::testing::AssertionResult DecryptTovel(const CTestKey& key, const std::string& output,
                                        std::string& text) {
  std::string base64;
  for (const std::string& block : SplitAtSpaces(output)) {
    if (block.empty() || block.size() % 4 != 0 ||
        block.find_first_not_of("0123456789abcdef") != std::string::npos) {
      return ::testing::AssertionFailure() << "not lowercase hexadecimal digits: '" << block << "'";
    }
    BIGNUM* c = nullptr;
    BN_hex2bn(&c, block.c_str());
    BnPtr cipher(c, BN_free);
    std::string piece;
    if (!key.Pkcs1Decrypt(cipher.get(), piece))
      return ::testing::AssertionFailure() << "OpenSSL refuses block '" << block << "'";
    base64 += piece;
  }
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
