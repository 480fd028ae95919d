// zerod25od-e2e as a person or a script runs it: its own process, real files, real keys.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <random>
#include <sstream>
#include <string>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "e2e/TextEncryption.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Quote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct CRun {
  int nStatus;
  std::string out, err;
};

class E2EToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = getenv("ZEROD_TEST_BIN");
    const char* machine = getenv("ZEROD_TEST_MACHINE");
    ASSERT_TRUE(bin && machine) << "run through ctest";
    m_tool = std::string(bin) + "/zerod25od-e2e";
    m_dir = std::string(machine) + "/tool-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::system(("rm -rf " + Quote(m_dir) + " && mkdir -p " + Quote(m_dir)).c_str());
  }

  CRun Run(const std::vector<std::string>& args, const std::string& input = "") {
    WriteFile(m_dir + "/stdin", input);
    std::string command = Quote(m_tool);
    for (const std::string& arg : args) command += " " + Quote(arg);
    command += " < " + Quote(m_dir + "/stdin") + " > " + Quote(m_dir + "/stdout") + " 2> " +
               Quote(m_dir + "/stderr");
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(m_dir + "/stdout"),
            ReadFile(m_dir + "/stderr")};
  }

  // keygen's page parameters by name.
  std::map<std::string, std::string> Keygen(int nBits, const std::string& path) {
    const CRun run = Run({"keygen", "--bits", std::to_string(nBits), "--out", path});
    EXPECT_EQ(run.nStatus, 0) << run.err;
    std::map<std::string, std::string> params;
    std::istringstream lines(run.out);
    std::string name, value;
    while (lines >> name >> value) params[name] = value;
    return params;
  }

  std::vector<std::string> EncryptArgs(const std::map<std::string, std::string>& params,
                                       const char* scheme) {
    return {"encrypt",
            "--scheme",
            scheme,
            "--exponent",
            params.at("e2e_publickey"),
            "--modulus",
            params.at("e2e_modulus"),
            "--maxdigits",
            params.at("e2e_maxdigits")};
  }

  std::string m_tool, m_dir;
};

TEST_F(E2EToolTest, HelpAndUsageErrors) {
  for (const char* command : {"--help", "keygen", "params", "encrypt", "decrypt", "bench", "vectors"}) {
    const CRun run = command[0] == '-' ? Run({command}) : Run({command, "--help"});
    EXPECT_EQ(run.nStatus, 0) << command;
    EXPECT_EQ(run.out.rfind("usage: zerod25od-e2e", 0), 0u) << command;
  }
  EXPECT_NE(Run({"encrypt", "--help"}).out.find("HEXADECIMAL"), std::string::npos);
  const CRun version = Run({"--version"});
  EXPECT_EQ(version.nStatus, 0);
  EXPECT_TRUE(std::regex_match(version.out, std::regex("zerod25od-e2e [0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.out;
  const std::vector<std::string> key = {"encrypt", "--scheme", "e2e", "--maxdigits", "130"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = key;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } const cases[] = {
      {{}, "a command is required"},
      {{"frobnicate"}, "unknown command frobnicate"},
      {{"keygen", "--bits", "512", "--out", "k.pem"}, "--bits must be between 1024 and 16384"},
      {{"keygen", "--bits", "2048x", "--out", "k.pem"}, "--bits is not a decimal integer: 2048x"},
      {{"keygen", "--bits", "1024"}, "--out is required"},
      {{"encrypt", "--scheme", "rot13", "--exponent", "3", "--modulus", "ff", "--maxdigits", "4"},
       "--scheme must be e2e or tovel"},
      {{"encrypt", "--scheme", "e2e", "--exponent", "3", "--maxdigits", "4"},
       "--modulus is required"},
      {{"encrypt", "--scheme", "e2e", "--exponent", "3", "--modulus", "ff", "--maxdigits", "x"},
       "--maxdigits is not a decimal integer: x"},
      {with({"--exponent", "0x10001", "--modulus", "ff"}),
       "--exponent 0x10001: write the hexadecimal digits without 0x"},
      {with({"--exponent", "10001", "--modulus", "c0ffeeg1"}),
       "--modulus c0ffeeg1 is not hexadecimal (character 7 is 'g')"},
      {with({"--exponent", "65537", "--modulus", "ff"}),
       "--exponent 65537 is hexadecimal, that is 415031; the exponent 65537 is written 10001"},
      {with({"--exponent", "10001", "--modulus", "", "abc"}), "--modulus is empty"},
      {with({"--exponent", "10001", "--modulus", "ff", "--order", "3", "abc"}),
       "--order must be 1 (the first 12 bytes) or 2 (the rest), not 3"},
      {with({"--exponent", "10001", "--modulus", "ff", "--maxdigits", "130.5"}),
       "--maxdigits given twice"},
      {{"encrypt", "--scheme", "e2e", "--exponent", "3", "--modulus", "ff", "--maxdigits", "13.5"},
       "--maxdigits is not a decimal integer: 13.5"},
      {{"encrypt", "--scheme", "e2e", "--key", "k.pem", "--modulus", "ff"},
       "--key gives the exponent and the modulus"},
      {{"decrypt", "--scheme", "e2e", "--key", "k.pem", "--passin", "pass:secret"},
       "--passin pass: would show the passphrase to every user of this machine"},
      {{"decrypt", "--scheme", "e2e", "--key", "k.pem", "--passin", "secret"},
       "--passin must be env:VAR, file:PATH, fd:N or stdin"},
      {{"decrypt", "--scheme", "tovel", "--key", "k.pem", "1", "2"},
       "two parts are E2E's; a Tovel text is one"},
      {{"encrypt", "--scheme", "tovel", "--exponent", "3", "--modulus", "ff", "--maxdigits", "4",
        "--order", "2"},
       "--order applies to --scheme e2e only"},
      {{"decrypt", "--scheme", "e2e", "--key"}, "--key needs a value"},
      {{"decrypt", "--scheme", "e2e", "--key", "k", "--colour", "red"}, "unknown option --colour"},
      {{"decrypt", "--scheme", "e2e", "--key", "k", "a", "b", "c"}, "unexpected argument c"},
  };
  for (const Case& c : cases) {
    const CRun run = Run(c.args);
    EXPECT_EQ(run.nStatus, 2) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Try 'zerod25od-e2e --help' for more information."), std::string::npos);
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(E2EToolTest, KeygenWritesAPrivateKeyAndThePageParameters) {
  const std::string path = m_dir + "/key.pem";
  const std::map<std::string, std::string> params = Keygen(1024, path);
  EXPECT_EQ(params.at("e2e_publickey"), "10001");
  // params reads them back from the key, also as JSON.
  EXPECT_EQ(Run({"params", "--key", path}).out,
            "e2e_publickey 10001\ne2e_modulus " + params.at("e2e_modulus") + "\ne2e_maxdigits 130\n");
  EXPECT_EQ(Run({"params", "--key", path, "--json"}).out,
            "{\"e2e_publickey\": \"10001\", \"e2e_modulus\": \"" + params.at("e2e_modulus") +
                "\", \"e2e_maxdigits\": 130}\n");
  EXPECT_EQ(params.at("e2e_modulus").size(), 256u);
  EXPECT_EQ(params.at("e2e_maxdigits"), "130");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(path).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);

  // An existing key is never replaced.
  const std::string before = ReadFile(path);
  const CRun again = Run({"keygen", "--bits", "1024", "--out", path});
  EXPECT_EQ(again.nStatus, 1);
  EXPECT_NE(again.err.find("File exists"), std::string::npos);
  EXPECT_EQ(ReadFile(path), before);
}

TEST_F(E2EToolTest, EncryptThenDecryptGivesTheTextBack) {
  const std::string key = m_dir + "/key.pem";
  const std::map<std::string, std::string> params = Keygen(1024, key);  // blocks of 126 bytes
  std::mt19937 rng(11);
  std::string high;
  for (int i = 0; i < 400; ++i) high += static_cast<char>(1 + rng() % 255);

  // E2E: the selection comes back; texts around the 12-byte split and the marker rule.
  for (const size_t nLength : {1u, 12u, 13u, 137u, 138u, 139u, 264u, 400u}) {
    const std::string text = high.substr(0, nLength);
    for (const char* order : {"1", "2"}) {
      SCOPED_TRACE(std::to_string(nLength) + " bytes, order " + order);
      std::vector<std::string> args = EncryptArgs(params, "e2e");
      args.insert(args.end(), {"--order", order, "-"});
      const CRun encrypted = Run(args, text);
      ASSERT_EQ(encrypted.nStatus, 0) << encrypted.err;
      ASSERT_EQ(encrypted.out.back(), '\n');

      // Exactly what the library gives the page.
      CE2EKeyParams keyParams;
      keyParams.strPublicKey = CString(params.at("e2e_publickey").c_str());
      keyParams.strModulus = CString(params.at("e2e_modulus").c_str());
      keyParams.nMaxDigits = std::stoi(params.at("e2e_maxdigits"));
      const CString strExpected = EncryptE2E(CString(text.data(), static_cast<int>(text.size())),
                                             order[0] - '0', keyParams);
      EXPECT_EQ(encrypted.out, std::string(strExpected) + "\n");

      WriteFile(m_dir + "/cipher", encrypted.out);
      const CRun decrypted = Run({"decrypt", "--scheme", "e2e", "--key", key, m_dir + "/cipher"});
      ASSERT_EQ(decrypted.nStatus, 0) << decrypted.err;
      const bool bWhole = nLength <= 12 || order[0] == '1';
      EXPECT_EQ(decrypted.out, bWhole ? text.substr(0, 12) : text.substr(12));
    }
  }

  // Tovel: the whole text, every byte value.
  std::string bytes;
  for (int i = 0; i < 400; ++i) bytes += static_cast<char>(i & 0xFF);
  std::vector<std::string> args = EncryptArgs(params, "tovel");
  const CRun encrypted = Run(args, bytes);
  ASSERT_EQ(encrypted.nStatus, 0) << encrypted.err;
  const CRun decrypted = Run({"decrypt", "--scheme", "tovel", "--key", key, "-"}, encrypted.out);
  ASSERT_EQ(decrypted.nStatus, 0) << decrypted.err;
  EXPECT_EQ(decrypted.out, bytes);

  // The text as an argument.
  args.push_back("hello, world");
  const CRun fromArgument = Run(args);
  ASSERT_EQ(fromArgument.nStatus, 0);
  EXPECT_EQ(Run({"decrypt", "--scheme", "tovel", "--key", key}, fromArgument.out).out,
            "hello, world");
}

TEST_F(E2EToolTest, FailuresSayWhy) {
  const std::string key = m_dir + "/key.pem";
  const std::map<std::string, std::string> params = Keygen(1024, key);

  std::vector<std::string> args = EncryptArgs(params, "e2e");
  args[8] = "100";  // --maxdigits below 2k + 2
  args.push_back("secret");
  CRun run = Run(args);
  EXPECT_EQ(run.nStatus, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("encryption failed: e2e_maxdigits 100 is below 130"), std::string::npos)
      << run.err;

  // The key rule of GetText4: an exponent of 3 is refused by both schemes.
  for (const char* scheme : {"e2e", "tovel"}) {
    args = EncryptArgs(params, scheme);
    args[4] = "3";
    args.push_back("secret");
    run = Run(args);
    EXPECT_EQ(run.nStatus, 1) << scheme;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("encryption failed: e2e_publickey 3 is below 65537"), std::string::npos)
        << run.err;
  }

  run = Run(EncryptArgs(params, "e2e"), "");
  EXPECT_EQ(run.nStatus, 1);
  EXPECT_NE(run.err.find("the text is empty: GetText4 gives a page nothing for an empty field"),
            std::string::npos)
      << run.err;

  // With --lenient, a short text with an order other than 1 or 2 is still encrypted, as the
  // plug-in does; the report is a note.
  args = EncryptArgs(params, "e2e");
  args.insert(args.end(), {"--lenient", "--order", "3", "abc"});
  run = Run(args);
  EXPECT_EQ(run.nStatus, 0);
  EXPECT_NE(run.err.find("note: nOrder == 1 || nOrder == 2"), std::string::npos) << run.err;

  // Whatever is wrong with the text, the answer is the same message: a server that passes it on
  // tells a sender nothing about which check failed.
  struct Case {
    const char* scheme;
    std::string input;
    const char* what;
  } const cases[] = {
      {"e2e", "", "no blocks"},
      {"e2e", "123  456\n", "an empty block"},
      {"e2e", "123 4x5", "not a decimal number"},
      {"e2e", params.at("e2e_modulus"), "hexadecimal for decimal"},
      {"e2e", "0123", "a leading zero"},
      {"e2e", "1" + std::string(400, '0'), "not below the modulus"},
      {"e2e", "1\n2\n3\n", "more than two parts"},
      {"e2e", "12345", "not a marked selection"},
      {"tovel", "00010001 xyz", "not a hexadecimal number"},
      {"tovel", "0001ABCD", "uppercase hexadecimal"},
      {"tovel", std::string(260, '0'), "more digits than the modulus has"},
      {"tovel", "0001", "no PKCS #1 v1.5 block"},
      {"tovel", "1\n2\n", "two lines"},
      {"tovel", [] {
         std::string text = "0001";
         for (int i = 0; i < 747; ++i) text += " 0001";
         return text;
       }(), "more blocks than a text of 64 KiB has"},
  };
  for (const Case& c : cases) {
    run = Run({"decrypt", "--scheme", c.scheme, "--key", key}, c.input);
    EXPECT_EQ(run.nStatus, 1) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(run.err, "zerod25od-e2e: the text does not decrypt with this key\n") << c.what;
  }

  WriteFile(m_dir + "/not-a-key.pem", "hello\n");
  run = Run({"decrypt", "--scheme", "e2e", "--key", m_dir + "/not-a-key.pem"}, "123");
  EXPECT_EQ(run.nStatus, 1);
  EXPECT_NE(run.err.find("holds no RSA private key"), std::string::npos) << run.err;
  run = Run({"decrypt", "--scheme", "e2e", "--key", m_dir + "/missing.pem"}, "123");
  EXPECT_EQ(run.nStatus, 1);
  EXPECT_NE(run.err.find("cannot open"), std::string::npos) << run.err;
}

// A modulus of an odd byte length (1,030 bits: 129 bytes): blocks of exactly 129 bytes go
// both ways, and decrypt refuses a block one byte longer (00 02 ... in 130 bytes) as OpenSSL
// does, though its number is below the modulus.
TEST_F(E2EToolTest, TovelBlocksHaveTheModulusByteLength) {
  const std::string keyPath = m_dir + "/key.pem";
  const std::map<std::string, std::string> params = Keygen(1030, keyPath);
  FILE* file = fopen(keyPath.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_PrivateKey(file, nullptr, nullptr, nullptr), EVP_PKEY_free);
  fclose(file);
  ASSERT_TRUE(key);
  BIGNUM *n = nullptr, *e = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n), 1);
  ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e), 1);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> nHolder(n, BN_free), eHolder(e, BN_free);
  ASSERT_EQ(BN_num_bytes(n), 129);

  const std::string text(300, 'z');
  const CRun encrypted = Run(EncryptArgs(params, "tovel"), text);
  ASSERT_EQ(encrypted.nStatus, 0) << encrypted.err;
  EXPECT_EQ(Run({"decrypt", "--scheme", "tovel", "--key", keyPath}, encrypted.out).out, text);

  // OpenSSL decrypts every block the tool made.
  std::istringstream blocks(encrypted.out);
  for (std::string block; blocks >> block;) {
    BIGNUM* c = nullptr;
    ASSERT_GT(BN_hex2bn(&c, block.c_str()), 0);
    std::vector<unsigned char> in(129), out(129);
    BN_bn2binpad(c, in.data(), 129);
    BN_free(c);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    size_t nOut = out.size();
    ASSERT_EQ(EVP_PKEY_decrypt_init(context.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING), 1);
    EXPECT_EQ(EVP_PKEY_decrypt(context.get(), out.data(), &nOut, in.data(), in.size()), 1);
  }

  // 00 02, 11 non-zero bytes, 00 and 116 bytes of Base64 data: 130 bytes, one too many.
  std::vector<unsigned char> longBlock(130, 0);
  longBlock[1] = 2;
  for (int i = 2; i < 13; ++i) longBlock[i] = 0x5A;
  const std::string data = "YWJj" + std::string(112, 'A');
  std::copy(data.begin(), data.end(), longBlock.begin() + 14);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> m(BN_bin2bn(longBlock.data(), 130, nullptr), BN_free),
      c(BN_new(), BN_free);
  ASSERT_LT(BN_cmp(m.get(), n), 0);
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> bnContext(BN_CTX_new(), BN_CTX_free);
  BN_mod_exp(c.get(), m.get(), e, n, bnContext.get());
  char* hex = BN_bn2hex(c.get());
  const std::string cipher(hex);
  OPENSSL_free(hex);
  const CRun refused = Run({"decrypt", "--scheme", "tovel", "--key", keyPath}, cipher);
  EXPECT_EQ(refused.nStatus, 1);
  EXPECT_EQ(refused.err, "zerod25od-e2e: the text does not decrypt with this key\n");
}

TEST_F(E2EToolTest, BothPartsKeyFilesAndWrongKeys) {
  const std::string key = m_dir + "/key.pem", other = m_dir + "/other.pem";
  const std::map<std::string, std::string> params = Keygen(1024, key);
  Keygen(1024, other);
  auto encrypt = [&](const std::string& text, const char* order) {
    const CRun run = Run({"encrypt", "--scheme", "e2e", "--key", key, "--order", order, text});
    EXPECT_EQ(run.nStatus, 0) << run.err;
    return run.out.substr(0, run.out.size() - 1);
  };
  // --key gives what the page parameters give.
  std::vector<std::string> args = EncryptArgs(params, "e2e");
  args.push_back("s3cret");
  EXPECT_EQ(Run(args).out, encrypt("s3cret", "1") + "\n");

  // Both parts in one call: two arguments, or a file of two lines.
  struct Case {
    std::string text, expected;
  } const cases[] = {
      {"s3cret", "s3cret"},
      {"correct horse battery staple", "correct horse battery staple"},
      {"123456789012", "123456789012"},
      // Equal halves give equal parts: the server reads the first 12 bytes.
      {"hunter2hunt!hunter2hunt!", "hunter2hunt!"},
  };
  for (const Case& c : cases) {
    const std::string part1 = encrypt(c.text, "1"), part2 = encrypt(c.text, "2");
    EXPECT_EQ(Run({"decrypt", "--scheme", "e2e", "--key", key, part1, part2}).out, c.expected);
    WriteFile(m_dir + "/parts", part1 + "\n" + part2 + "\n");
    EXPECT_EQ(Run({"decrypt", "--scheme", "e2e", "--key", key, m_dir + "/parts"}).out, c.expected);
    const CRun wrong = Run({"decrypt", "--scheme", "e2e", "--key", other, part1, part2});
    EXPECT_EQ(wrong.nStatus, 1);
    EXPECT_EQ(wrong.out, "");
    EXPECT_NE(wrong.err.find("does not decrypt with this key"), std::string::npos) << wrong.err;
  }
  // A second part of a short text is no first part.
  const CRun swapped = Run({"decrypt", "--scheme", "e2e", "--key", key,
                            encrypt("correct horse", "2"), encrypt("correct horse", "1")});
  EXPECT_EQ(swapped.nStatus, 1);
  EXPECT_EQ(swapped.err, "zerod25od-e2e: the text does not decrypt with this key\n");

  const CRun tovel = Run({"encrypt", "--scheme", "tovel", "--key", key, "card 4111"});
  const CRun wrongTovel = Run({"decrypt", "--scheme", "tovel", "--key", other}, tovel.out);
  EXPECT_EQ(wrongTovel.nStatus, 1);
  EXPECT_NE(wrongTovel.err.find("does not decrypt with this key"), std::string::npos)
      << wrongTovel.err;

  // An encrypted key: --passin env:, file:, stdin; none, or a wrong one, says so.
  const std::string locked = m_dir + "/locked.pem";
  ASSERT_EQ(std::system(("openssl pkey -in " + Quote(key) + " -aes256 -passout pass:open-sesame -out " +
                         Quote(locked)).c_str()),
            0);
  WriteFile(m_dir + "/pass", "open-sesame\n");
  setenv("ZEROD_TEST_PASS", "open-sesame", 1);
  for (const std::vector<std::string>& passin :
       std::vector<std::vector<std::string>>{{"--passin", "env:ZEROD_TEST_PASS"},
                                             {"--passin", "file:" + m_dir + "/pass"}}) {
    std::vector<std::string> decrypt = {"decrypt", "--scheme", "tovel", "--key", locked, "-"};
    decrypt.insert(decrypt.end(), passin.begin(), passin.end());
    EXPECT_EQ(Run(decrypt, tovel.out).out, "card 4111") << passin[1];
  }
  WriteFile(m_dir + "/cipher", tovel.out);
  EXPECT_EQ(Run({"decrypt", "--scheme", "tovel", "--key", locked, "--passin", "stdin", m_dir + "/cipher"},
                "open-sesame\n")
                .out,
            "card 4111");
  CRun run = Run({"decrypt", "--scheme", "tovel", "--key", locked}, tovel.out);
  EXPECT_EQ(run.nStatus, 1);
  EXPECT_NE(run.err.find("is encrypted: give its passphrase with --passin"), std::string::npos) << run.err;
  WriteFile(m_dir + "/wrong", "open sesame\n");
  run = Run({"decrypt", "--scheme", "tovel", "--key", locked, "--passin", "file:" + m_dir + "/wrong"},
            tovel.out);
  EXPECT_EQ(run.nStatus, 1);
  EXPECT_NE(run.err.find("does not decrypt with this passphrase"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("sesame"), std::string::npos) << "the passphrase is never shown";
  run = Run({"params", "--key", locked, "--passin", "env:ZEROD_TEST_PASS"});
  EXPECT_NE(run.out.find("e2e_modulus " + params.at("e2e_modulus") + "\n"), std::string::npos)
      << run.out;

  // --lenient reads parameters as the plug-in reads a page's: 0x is then two more digits.
  args = EncryptArgs(params, "e2e");
  args[4] = "0x10001";
  args.insert(args.end(), {"--lenient", "abc"});
  run = Run(args);
  EXPECT_EQ(run.nStatus, 0) << run.err;
  CE2EKeyParams lenient;
  lenient.strPublicKey = CString("0x10001");
  lenient.strModulus = CString(params.at("e2e_modulus").c_str());
  lenient.nMaxDigits = 130;
  EXPECT_EQ(run.out, std::string(EncryptE2E(CString("abc"), 1, lenient)) + "\n");
}

TEST_F(E2EToolTest, KeygenShowsProgressForLargeKeys) {
  const CRun large = Run({"keygen", "--bits", "4096", "--out", m_dir + "/large.pem"});
  ASSERT_EQ(large.nStatus, 0) << large.err;
  EXPECT_NE(large.err.find("generating a 4096-bit key"), std::string::npos) << large.err;
  EXPECT_NE(large.err.find('.'), std::string::npos);
  EXPECT_EQ(Run({"keygen", "--bits", "4096", "--quiet", "--out", m_dir + "/quiet.pem"}).err, "");
  EXPECT_EQ(Run({"keygen", "--bits", "1024", "--out", m_dir + "/small.pem"}).err, "");
}

// The figures' format only (no timing is judged here); bench also checks that both sides
// agree on every block before it times them.
TEST_F(E2EToolTest, BenchPrintsOneLinePerFigureAndTheRatioLast) {
  const CRun run = Run({"bench"});
  ASSERT_EQ(run.nStatus, 0) << run.err;
  std::istringstream lines(run.out);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  ASSERT_EQ(all.size(), 7u) << run.out;
  const std::regex figure(
      "(e2e|tovel)-(1024|2048|4096) ours [0-9.]+ us openssl [0-9.]+ us ratio [0-9]+\\.[0-9]{2}");
  for (size_t i = 0; i + 1 < all.size(); ++i)
    EXPECT_TRUE(std::regex_match(all[i], figure)) << all[i];
  EXPECT_TRUE(std::regex_match(all.back(), std::regex("e2e-2048 ratio [0-9]+\\.[0-9]{2}")))
      << all.back();
}

}  // namespace
