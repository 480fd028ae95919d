// zerod25od-e2e's server side against Wycheproof's RSAES-PKCS1-v1_5 cases (2,048 to 4,096 bits)
// and what OpenSSL's implicit rejection answers for each (openssl_outputs.json): the block's
// message exactly where OpenSSL gives one (a valid case's own, or the synthetic message of a bad
// padding), and every invalid case refused as a Tovel text, by the program with its one message.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <openssl/pem.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tools/zerod25od-e2e/Decrypt.h"

namespace {

nlohmann::json ReadJson(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) hex += {kDigits[c >> 4], kDigits[c & 0xF]};
  return hex;
}

CKeyPtr PemKey(const std::string& pem) {
  std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  return CKeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
}

// The program's answer for a Tovel text of one line: its exit status and standard error.
std::pair<int, std::string> RunDecrypt(const std::string& dir, const std::string& pem, const std::string& text) {
  std::ofstream(dir + "/key.pem") << pem;
  std::ofstream(dir + "/text") << text << "\n";
  const std::string command = std::string(getenv("ZEROD_TEST_BIN")) + "/zerod25od-e2e decrypt --scheme tovel --key '" +
                              dir + "/key.pem' '" + dir + "/text' > '" + dir + "/out' 2> '" + dir + "/err'";
  const int status = std::system(command.c_str());
  std::stringstream err;
  err << std::ifstream(dir + "/err").rdbuf();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err.str()};
}

TEST(E2EWycheproofTest, EveryCaseAsOpenSslAnswersIt) {
  const std::string dir = ZEROD_WYCHEPROOF_DIR;
  const char* machine = getenv("ZEROD_TEST_MACHINE");
  ASSERT_TRUE(machine && getenv("ZEROD_TEST_BIN")) << "run through ctest";
  const std::string scratch = std::string(machine) + "/wycheproof";
  ASSERT_EQ(std::system(("rm -rf '" + scratch + "' && mkdir -p '" + scratch + "'").c_str()), 0);
  const nlohmann::json answers = ReadJson(dir + "/openssl_outputs.json")["files"];
  ASSERT_EQ(answers.size(), 3u);
  for (const auto& [file, fileAnswers] : answers.items()) {
    const nlohmann::json vectors = ReadJson(dir + "/" + file);
    size_t nCases = 0;
    for (const nlohmann::json& group : vectors["testGroups"]) {
      const std::string pem = group["privateKeyPem"];
      const CKeyPtr pkey = PemKey(pem);
      ASSERT_TRUE(pkey) << file;
      const CServerKey key(pkey.get());
      for (const nlohmann::json& t : group["tests"]) {
        ++nCases;
        const std::string ct = t["ct"], where = file + " tc" + std::to_string(t["tcId"].get<int>()) +
                                                 " (" + t["comment"].get<std::string>() + ")";
        const bool bValid = t["result"] == "valid";
        const nlohmann::json& expected = fileAnswers[std::to_string(t["tcId"].get<int>())];
        if (!expected.is_null()) {
          std::optional<std::vector<CBignumPtr>> blocks = key.ReadBlocks(ct, false, 1);
          ASSERT_TRUE(blocks && blocks->size() == 1) << where;
          const CServerKey::CBlock block = key.DecryptPkcs1Block((*blocks)[0].get());
          EXPECT_EQ(Hex(block.message), expected.get<std::string>()) << where;
          EXPECT_EQ(block.bGood, bValid) << where;
          if (bValid) {
            EXPECT_EQ(Hex(block.message), t["msg"].get<std::string>()) << where;
          }
        }
        if (!bValid) {
          EXPECT_EQ(DecryptTovelText(key, ct), std::nullopt) << where;
          // The program itself, for the cases of one key size.
          if (file == "rsa_pkcs1_2048_test.json" && !ct.empty()) {
            const auto [nStatus, err] = RunDecrypt(scratch, pem, ct);
            EXPECT_EQ(nStatus, 1) << where;
            EXPECT_EQ(err, "zerod25od-e2e: the text does not decrypt with this key\n") << where;
          }
        }
      }
    }
    EXPECT_EQ(nCases, fileAnswers.size()) << file;
  }
}

}  // namespace
