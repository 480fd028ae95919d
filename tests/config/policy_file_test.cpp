#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <ctime>

#include "config/IniDocument.h"
#include "config/PolicyKey.h"
#include "tests/config/policy_oracle.h"
#include "tests/foundation/AcpScope.h"

namespace {

using namespace policy_test;

const char kPolicy[] =
    "[glxcommon]\r\n"
    "langid=412\r\n"
    "glxnoti_skinurl=https://skin.example.org/noti\r\n"
    "faq_url=https://example.org/faq\r\n"
    "[kesvrt]\r\n"
    "allowstop=1\r\n"
    "allowed=example.org;test.local\r\n";

// Each test gets a registry store of its own, so that the key setting is what it sets.
class PolicyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    m_registry = m_dir.Path() + "/registry";
    std::filesystem::create_directory(m_registry);
    setenv("ZEROD_REGISTRY_DIR", m_registry.c_str(), 1);
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = m_dir.File(name);
    WriteBytes(path, bytes);
    return path;
  }

  TempDir m_dir;
  std::string m_registry;
};

TEST_F(PolicyFile, ReadsTextFormMadeByOpenSsl) {
  const std::string path = Write("vrtinfo.ui", MakeTextForm(m_dir.Path(), kPolicy));
  CIniDocument doc;
  ASSERT_EQ(doc.Load(path.c_str(), FALSE), 1);
  EXPECT_STREQ(doc.GetText(), kPolicy);
  EXPECT_EQ(doc.GetForm(), static_cast<DWORD>(ePolicyFormText));
  EXPECT_EQ(doc.GetLoadCheck(), ePolicyCheckOk);
  EXPECT_EQ(doc.GetString("KesVrt", "Allowed", ""), CString("example.org;test.local"));
  EXPECT_TRUE(Exists(path));
}

TEST_F(PolicyFile, ReadsBinaryFormMadeBySeedAndHas160) {
  const std::string path = Write("vrtinfo.ui", MakeBinaryForm(m_dir.Path(), kPolicy));
  CIniDocument doc;
  ASSERT_EQ(doc.Load(path.c_str(), FALSE), 1);
  EXPECT_STREQ(doc.GetText(), kPolicy);
  EXPECT_EQ(doc.GetForm(), static_cast<DWORD>(ePolicyFormBinary));
  EXPECT_EQ(doc.GetInt("glxcommon", "langid", 0), 412);
}

TEST_F(PolicyFile, SavedFilesAreReadByOpenSslAndRhash) {
  // Lengths around the block sizes, and an empty text.
  for (size_t length : {0, 1, 7, 8, 15, 16, 17, 100}) {
    std::string text = std::string(kPolicy).substr(0, length);
    if (length == 100) text = std::string(kPolicy) + "[x]\nfill=" + std::string(length, 'z');
    CIniDocument doc;
    doc.SetText(text.c_str());
    const std::string textPath = m_dir.File("text.ui"), binaryPath = m_dir.File("binary.ui");
    ASSERT_EQ(doc.Save(textPath.c_str(), ePolicyFormText), 1);
    ASSERT_EQ(doc.Save(binaryPath.c_str(), ePolicyFormBinary), 1);

    const std::string textFile = ReadBytes(textPath);
    EXPECT_EQ(textFile.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(OpenTextForm(m_dir.Path(), textFile), text) << length;
    EXPECT_EQ(OpenBinaryForm(m_dir.Path(), ReadBytes(binaryPath)), text) << length;

    for (const std::string& path : {textPath, binaryPath}) {
      CIniDocument reread;
      ASSERT_EQ(reread.Load(path.c_str(), FALSE), 1) << path;
      EXPECT_EQ(std::string(reread.GetText()), text);
    }
  }
}

TEST_F(PolicyFile, RefusesDamagedAndForeignFiles) {
  const std::string dir = m_dir.Path();
  const std::string text = MakeTextForm(dir, kPolicy);
  const std::string binary = MakeBinaryForm(dir, kPolicy);
  std::string lowered = text;
  for (char& c : lowered) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  std::string flipped = binary;
  flipped[flipped.size() - 5] ^= 0x01;
  std::string shortDigest = binary;
  shortDigest.replace(4, 4, PutLe32(19));
  std::string hugeCipher = binary;
  hugeCipher.replace(8, 4, PutLe32(0xFFFFFFF0));
  // The right digest over cipher text that is not a whole number of blocks.
  const std::string oddCipher = binary.substr(32, 17);
  const std::string oddBlocks =
      PutLe32(0xAAA00001) + PutLe32(20) + PutLe32(17) + Has160(dir, oddCipher) + oddCipher;

  struct {
    const char* name;
    std::string bytes;
    EPolicyCheck check;
  } cases[] = {
      {"plain INI", kPolicy, ePolicyCheckForm},
      {"text form ending in CR LF", text + "\r\n", ePolicyCheckForm},
      {"text form ending in LF", text + "\n", ePolicyCheckForm},
      {"lower-case digits", lowered, ePolicyCheckForm},
      {"14 digits", text.substr(0, 14), ePolicyCheckForm},
      {"empty file", "", ePolicyCheckForm},
      {"magic alone", binary.substr(0, 11), ePolicyCheckForm},
      {"odd length", text.substr(0, 17), ePolicyCheckHexDigits},
      {"letter after F", "G" + text.substr(1), ePolicyCheckHexDigits},
      {"12 bytes", text.substr(0, 24), ePolicyCheckBlockLength},
      {"padding of 9", MakeTextForm(dir, "abcdefg\x09", kProductKey, "-nopad"),
       ePolicyCheckPadding},
      // A wrong DES key passes the padding check 9 times in 256; this one does not.
      {"text form, other key", MakeTextForm(dir, kPolicy, "Other!K1%Key9"), ePolicyCheckPadding},
      {"truncated binary", binary.substr(0, binary.size() - 1), ePolicyCheckLengthFields},
      {"digest length 19", shortDigest, ePolicyCheckLengthFields},
      {"cipher length beyond the file", hugeCipher, ePolicyCheckLengthFields},
      {"cipher byte changed", flipped, ePolicyCheckDigest},
      {"binary, other key", MakeBinaryForm(dir, kPolicy, "q8!Lx5#T%sPn+"), ePolicyCheckDecryption},
      {"cipher text of 17 bytes", oddBlocks, ePolicyCheckDecryption},
  };
  for (const auto& c : cases) {
    const std::string path = Write("refused.ui", c.bytes);
    CIniDocument doc;
    doc.SetText("[keep]\nme=1\n");
    EXPECT_EQ(doc.Load(path.c_str(), FALSE), 0) << c.name;
    EXPECT_EQ(doc.GetLoadCheck(), c.check) << c.name;
    EXPECT_STREQ(doc.GetText(), "[keep]\nme=1\n") << c.name;
    EXPECT_EQ(doc.GetInt("keep", "me", 0), 1) << c.name;
    EXPECT_EQ(ReadBytes(path), c.bytes) << c.name;
  }

  CIniDocument doc;
  EXPECT_EQ(doc.Load(m_dir.File("missing.ui").c_str(), FALSE), 0);
  EXPECT_EQ(doc.GetLoadCheck(), ePolicyCheckOpen);
  EXPECT_EQ(doc.Load(nullptr, FALSE), 0);
}

TEST_F(PolicyFile, AcceptsWhatTheFormsAllow) {
  const std::string dir = m_dir.Path();
  const std::string binary = MakeBinaryForm(dir, kPolicy);
  // A longer digest field whose first 20 bytes are the digest.
  std::string longDigest = binary;
  longDigest.replace(4, 4, PutLe32(24));
  longDigest.insert(32, "pad!");
  struct {
    const char* name;
    std::string bytes;
    const char* text;
  } cases[] = {
      {"one block of 16 digits", MakeTextForm(dir, "[a]\nb=1"), "[a]\nb=1"},
      {"padding byte 0 keeps the block",
       MakeTextForm(dir, std::string("[a]\nb=1\0", 8), kProductKey, "-nopad"), "[a]\nb=1"},
      {"text up to a zero byte", MakeTextForm(dir, std::string("[a]\nb=1\0junk", 12)), "[a]\nb=1"},
      {"digest field of 24 bytes", longDigest, kPolicy},
  };
  for (const auto& c : cases) {
    const std::string path = Write("accepted.ui", c.bytes);
    CIniDocument doc;
    EXPECT_EQ(doc.Load(path.c_str(), FALSE), 1) << c.name;
    EXPECT_STREQ(doc.GetText(), c.text) << c.name;
  }
}

TEST_F(PolicyFile, RefusedLoadRecordsTheForm) {
  CIniDocument doc;
  const std::string binary = Write("b.ui", MakeBinaryForm(m_dir.Path(), kPolicy));
  ASSERT_EQ(doc.Load(binary.c_str(), FALSE), 1);
  const std::string odd = Write("odd.ui", std::string(17, 'A'));
  EXPECT_EQ(doc.Load(odd.c_str(), FALSE), 0);
  EXPECT_EQ(doc.GetForm(), static_cast<DWORD>(ePolicyFormText));
  const std::string plain = Write("plain.ui", kPolicy);
  EXPECT_EQ(doc.Load(plain.c_str(), FALSE), 0);
  EXPECT_EQ(doc.GetForm(), static_cast<DWORD>(ePolicyFormNone));
  EXPECT_STREQ(doc.GetText(), kPolicy);
}

TEST_F(PolicyFile, DeleteAfterReadWhateverTheOutcome) {
  const std::string good = Write("good.ui", MakeTextForm(m_dir.Path(), kPolicy));
  const std::string bad = Write("bad.ui", kPolicy);
  chmod(bad.c_str(), 0444);
  CIniDocument doc;
  EXPECT_EQ(doc.Load(good.c_str(), TRUE), 1);
  EXPECT_FALSE(Exists(good));
  EXPECT_EQ(doc.Load(bad.c_str(), TRUE), 0);
  EXPECT_FALSE(Exists(bad));
  EXPECT_STREQ(doc.GetText(), kPolicy);
}

TEST_F(PolicyFile, SaveKeepsTheFormOfTheLastLoad) {
  for (bool binary : {false, true}) {
    const std::string path = Write("in.ui", binary ? MakeBinaryForm(m_dir.Path(), kPolicy)
                                                   : MakeTextForm(m_dir.Path(), kPolicy));
    CIniDocument doc;
    ASSERT_EQ(doc.Load(path.c_str(), FALSE), 1);
    ASSERT_TRUE(doc.SetString("kesvrt", "allowstop", "0"));
    const std::string out = m_dir.File("out.ui");
    ASSERT_EQ(doc.Save(out.c_str(), ePolicyFormNone), 1);
    const std::string bytes = ReadBytes(out);
    const std::string reread =
        binary ? OpenBinaryForm(m_dir.Path(), bytes) : OpenTextForm(m_dir.Path(), bytes);
    EXPECT_EQ(reread, std::string(doc.GetText())) << binary;
    EXPECT_NE(reread.find("allowstop=0\r\n"), std::string::npos);
  }
  // Any other form value writes the text form.
  CIniDocument doc;
  doc.SetText(kPolicy);
  const std::string other = m_dir.File("other.ui");
  ASSERT_EQ(doc.Save(other.c_str(), 12345), 1);
  EXPECT_EQ(OpenTextForm(m_dir.Path(), ReadBytes(other)), kPolicy);
}

TEST_F(PolicyFile, SaveCreatesTheDirectoryChainAndReplacesReadOnlyFiles) {
  CIniDocument doc;
  doc.SetText(kPolicy);
  const std::string path = m_dir.Path() + "\\Kestor\\VRT\\Brennick 2.5\\vrtinfo.ui";
  ASSERT_EQ(doc.Save(path.c_str(), ePolicyFormBinary), 1);
  const std::string mapped = m_dir.Path() + "/Kestor/VRT/Brennick 2.5/vrtinfo.ui";
  EXPECT_EQ(OpenBinaryForm(m_dir.Path(), ReadBytes(mapped)), kPolicy);

  chmod(mapped.c_str(), 0444);
  doc.SetString("kesvrt", "allowstop", "2");
  ASSERT_EQ(doc.Save(path.c_str(), ePolicyFormText), 1);
  EXPECT_EQ(OpenTextForm(m_dir.Path(), ReadBytes(mapped)), std::string(doc.GetText()));

  // A file where the directory should be.
  WriteBytes(m_dir.File("blocker"), "x");
  const std::string blocked = m_dir.Path() + "\\blocker\\sub\\vrtinfo.ui";
  EXPECT_EQ(doc.Save(blocked.c_str(), ePolicyFormText), 0);
}

// A directory whose name ends in a double-byte character with the trail byte 0x5C is made
// whole (not cut at that byte), and a path written with slashes gets its folders too.
TEST_F(PolicyFile, SaveCreatesDoubleByteAndSlashedDirectories) {
  struct Case {
    const char* codePage;
    const char* name;  // ends in a character whose trail byte is 0x5C
  } cases[] = {{"932", "\x95\x5C"}, {"936", "\x81\x5C"}, {"950", "\xB3\x5C"}};
  CIniDocument doc;
  doc.SetText(kPolicy);
  for (const Case& c : cases) {
    CAcpScope acp(c.codePage);
    const std::string top = std::string("cp") + c.codePage;
    const std::string path = m_dir.Path() + "\\" + top + "\\" + c.name + "\\sub\\vrtinfo.ui";
    ASSERT_EQ(doc.Save(path.c_str(), ePolicyFormText), 1) << c.codePage;
    const std::string mapped = m_dir.Path() + "/" + top + "/" + c.name + "/sub/vrtinfo.ui";
    EXPECT_EQ(OpenTextForm(m_dir.Path(), ReadBytes(mapped)), kPolicy) << c.codePage;
    const std::string cut = m_dir.Path() + "/" + top + "/" + std::string(c.name, 1);
    EXPECT_FALSE(std::filesystem::exists(cut)) << c.codePage << ": a folder named by the lead byte";
  }
  const std::string slashed = m_dir.Path() + "/slashed/a/vrtinfo.ui";
  ASSERT_EQ(doc.Save(slashed.c_str(), ePolicyFormBinary), 1);
  EXPECT_EQ(OpenBinaryForm(m_dir.Path(), ReadBytes(slashed)), kPolicy);
}

std::string Stamp(time_t when) {
  char text[64];
  struct tm local;
  localtime_r(&when, &local);
  strftime(text, sizeof(text), "%Y.%m.%d.%H.%M.%S", &local);
  return text;
}

TEST_F(PolicyFile, LoadFreshChecksTheStamp) {
  const time_t now = time(nullptr);
  struct {
    std::string stamp;
    int maxAge;
    int expected;
  } cases[] = {
      {Stamp(now - 3600), 7200, 1},
      {Stamp(now - 3600), 1800, -1},
      {Stamp(now + 3600), 0, 1},
      {"..2010..03.07.14.05.09", 60, -1},
      {"2010.03.07.14.05", 1 << 30, -1},
      {"garbage", 60, -1},
      {"", 60, 0},
  };
  for (const auto& c : cases) {
    CIniDocument doc;
    doc.SetText(("[Common]\nWriteTime=" + c.stamp + "\n").c_str());
    const std::string path = m_dir.File("fresh.ui");
    ASSERT_EQ(doc.Save(path.c_str(), ePolicyFormBinary), 1);
    CIniDocument reader;
    EXPECT_EQ(reader.LoadFresh(path.c_str(), FALSE, c.maxAge), c.expected) << c.stamp;
  }
  CIniDocument unstamped;
  unstamped.SetText(kPolicy);
  const std::string path = m_dir.File("unstamped.ui");
  ASSERT_EQ(unstamped.Save(path.c_str(), ePolicyFormText), 1);
  CIniDocument reader;
  EXPECT_EQ(reader.LoadFresh(path.c_str(), FALSE, 60), 0);
  EXPECT_EQ(reader.LoadFresh(m_dir.File("missing.ui").c_str(), FALSE, 60), 0);
  EXPECT_EQ(reader.LoadFresh(path.c_str(), TRUE, 60), 0);
  EXPECT_FALSE(Exists(path));
}

TEST_F(PolicyFile, SaveStampedWritesTheLocalTime) {
  CIniDocument doc;
  doc.SetText(kPolicy);
  const std::string path = m_dir.File("stamped.ui");
  const time_t before = time(nullptr);
  ASSERT_EQ(doc.SaveStamped(path.c_str(), TRUE, ePolicyFormText), 1);
  const time_t after = time(nullptr);
  const std::string stamp = static_cast<LPCSTR>(doc.GetString("common", "writetime", ""));
  EXPECT_TRUE(stamp == Stamp(before) || stamp == Stamp(after)) << stamp;
  EXPECT_NE(OpenTextForm(m_dir.Path(), ReadBytes(path)).find("writetime=" + stamp + "\r\n"),
            std::string::npos);
  CIniDocument reader;
  EXPECT_EQ(reader.LoadFresh(path.c_str(), FALSE, 60), 1);

  CIniDocument plain;
  plain.SetText(kPolicy);
  ASSERT_EQ(plain.SaveStamped(path.c_str(), FALSE, ePolicyFormText), 1);
  EXPECT_EQ(OpenTextForm(m_dir.Path(), ReadBytes(path)), kPolicy);
}

void SetRegistryKey(const char* value) {
  HKEY hKey = NULL;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, POLICY_KEY_REG_PATH, 0, NULL, 0, KEY_WRITE, NULL,
                            &hKey, NULL),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(hKey, POLICY_KEY_REG_VALUE, 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(value), strlen(value) + 1),
            ERROR_SUCCESS);
  RegCloseKey(hKey);
}

TEST_F(PolicyFile, KeyComesFromTheSettingOrTheDocument) {
  const std::string installKey = "Inst4ll#Key%d";
  const std::string text = Write("text.ui", MakeTextForm(m_dir.Path(), kPolicy, installKey));
  const std::string binary = Write("binary.ui", MakeBinaryForm(m_dir.Path(), kPolicy, installKey));
  const std::string product = Write("product.ui", MakeBinaryForm(m_dir.Path(), kPolicy));

  EXPECT_STREQ(GetPolicyKey(), kProductKey);
  {
    CIniDocument doc;
    EXPECT_EQ(doc.Load(product.c_str(), FALSE), 1);
    EXPECT_EQ(doc.Load(binary.c_str(), FALSE), 0);
  }
  SetRegistryKey("");
  EXPECT_STREQ(GetPolicyKey(), kProductKey);

  SetRegistryKey(installKey.c_str());
  EXPECT_EQ(std::string(GetPolicyKey()), installKey);
  for (const std::string& path : {text, binary}) {
    CIniDocument doc;
    EXPECT_EQ(doc.Load(path.c_str(), FALSE), 1) << path;
  }
  CIniDocument doc;
  EXPECT_EQ(doc.Load(product.c_str(), FALSE), 0);
  doc.SetKey(kProductKey);
  EXPECT_EQ(doc.Load(product.c_str(), FALSE), 1);

  // Saving uses the setting too.
  CIniDocument writer;
  writer.SetText(kPolicy);
  const std::string out = m_dir.File("out.ui");
  ASSERT_EQ(writer.Save(out.c_str(), ePolicyFormBinary), 1);
  EXPECT_EQ(OpenBinaryForm(m_dir.Path(), ReadBytes(out), installKey), kPolicy);
}

}  // namespace
