// The text form of the policy file is the same bytes on Windows (CryptoAPI's DES) as on POSIX
// (OpenSSL's): files made by OpenSSL load to their INI text, and saving that text gives the
// same file byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "config/IniDocument.h"
#include "tests/windows/WinTestPaths.h"

namespace {

using win_test::ReadBytes;
using win_test::WinPath;

struct PolicyFixture {
  std::string name;
  std::string key;
};

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

std::vector<PolicyFixture> Fixtures() {
  std::vector<PolicyFixture> fixtures;
  std::istringstream list(ReadBytes(WinPath(ZEROD_WIN_POLICY_FIXTURES) + "\\list.txt"));
  std::string name, keyHex;
  while (list >> name >> keyHex) fixtures.push_back({name, FromHex(keyHex)});
  return fixtures;
}

std::string FixtureFile(const std::string& name) {
  return WinPath(ZEROD_WIN_POLICY_FIXTURES) + "\\" + name;
}

TEST(PolicyTextForm, OpenSslFilesLoadAndSaveByteForByte) {
  const std::vector<PolicyFixture> fixtures = Fixtures();
  ASSERT_GE(fixtures.size(), 6u);
  win_test::CScratchDir scratch;
  for (const PolicyFixture& fixture : fixtures) {
    SCOPED_TRACE(fixture.name);
    const std::string text = ReadBytes(FixtureFile(fixture.name + ".ini"));
    const std::string file = ReadBytes(FixtureFile(fixture.name + ".ui"));
    ASSERT_FALSE(file.empty());

    CIniDocument loaded;
    loaded.SetKey(fixture.key.c_str());
    ASSERT_NE(loaded.Load(FixtureFile(fixture.name + ".ui").c_str(), FALSE), 0)
        << GetPolicyCheckText(loaded.GetLoadCheck());
    EXPECT_EQ(loaded.GetForm(), ePolicyFormText);
    EXPECT_EQ(std::string(static_cast<LPCSTR>(loaded.GetText())), text);

    CIniDocument saved;
    saved.SetKey(fixture.key.c_str());
    saved.SetText(text.c_str());
    const std::string path = scratch.File(fixture.name + ".ui");
    ASSERT_NE(saved.Save(path.c_str(), ePolicyFormText), 0);
    EXPECT_EQ(ReadBytes(path), file);
  }
}

TEST(PolicyTextForm, WrongKeyOrDamagedFileIsRefused) {
  const std::vector<PolicyFixture> fixtures = Fixtures();
  ASSERT_FALSE(fixtures.empty());
  win_test::CScratchDir scratch;
  const std::string file = ReadBytes(FixtureFile("policy.ui"));
  ASSERT_GE(file.size(), 32u);

  // Under another key the file never gives the INI text back (loaded or not).
  CIniDocument wrongKey;
  wrongKey.SetKey("not the key");
  wrongKey.Load(FixtureFile("policy.ui").c_str(), FALSE);
  EXPECT_NE(std::string(static_cast<LPCSTR>(wrongKey.GetText())),
            ReadBytes(FixtureFile("policy.ini")));

  struct Damage {
    const char* name;
    std::string bytes;
    EPolicyCheck check;
  } damages[] = {
      {"letter after F", "G" + file.substr(1), ePolicyCheckHexDigits},
      {"lower-case digit", "a" + file.substr(1), ePolicyCheckForm},
      {"odd length", file.substr(0, file.size() - 1), ePolicyCheckHexDigits},
      {"partial block", file.substr(0, file.size() - 2), ePolicyCheckBlockLength},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    const std::string path = scratch.File("damaged.ui");
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << damage.bytes;
    }
    CIniDocument document;
    document.SetKey(fixtures.front().key.c_str());
    document.SetText("[kept]\nx=1");
    EXPECT_EQ(document.Load(path.c_str(), FALSE), 0);
    EXPECT_EQ(document.GetLoadCheck(), damage.check) << GetPolicyCheckText(document.GetLoadCheck());
    EXPECT_EQ(std::string(static_cast<LPCSTR>(document.GetText())), "[kept]\nx=1");
  }
}

}  // namespace
