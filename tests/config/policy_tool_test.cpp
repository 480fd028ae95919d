#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <windows.h>

#include "tests/config/policy_oracle.h"

namespace {

using namespace policy_test;

const char kPolicy[] =
    "; written by hand\n"
    "[GlxCommon]\n"
    "langid = 412\n"
    "glxnoti_skinurl = \"https://skin.example.org/noti\"\n"
    "allow_vm =   7abc\n"
    "[kesvrt]\n"
    "allowstop=1\n"
    "allowed=example.org;test.local\n";

class PolicyTool : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string registry = m_dir.Path() + "/registry";
    std::filesystem::create_directory(registry);
    setenv("ZEROD_REGISTRY_DIR", registry.c_str(), 1);
    const char* bin = getenv("ZEROD_TEST_BIN");
    m_tool = std::string(bin != nullptr ? bin : ".") + "/zerod25od-policy";
  }

  // Runs the tool; its exit status, standard output and standard error.
  int Tool(const std::string& args, std::string* out = nullptr, std::string* err = nullptr,
           const std::string& input = "") {
    const std::string errPath = m_dir.File("stderr");
    std::string command = Quote(m_tool) + " " + args + " 2>" + Quote(errPath);
    if (!input.empty()) {
      WriteBytes(m_dir.File("stdin"), input);
      command += " <" + Quote(m_dir.File("stdin"));
    }
    const int status = RunShell(command, out);
    if (err != nullptr) *err = ReadBytes(errPath);
    return status;
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = m_dir.File(name);
    WriteBytes(path, bytes);
    return path;
  }

  TempDir m_dir;
  std::string m_tool;
};

TEST_F(PolicyTool, EncodeThenDecodeKeepsTheTextExactly) {
  for (const char* form : {"text", "binary"}) {
    const std::string out = m_dir.File(std::string(form) + ".ui");
    std::string stdoutText, err;
    ASSERT_EQ(
        Tool(std::string("encode --force --form ") + form + " - " + Quote(out), &stdoutText, &err,
             kPolicy),
        0)
        << err;
    EXPECT_EQ(stdoutText, "");
    const std::string bytes = ReadBytes(out);
    EXPECT_EQ(std::string(form) == "text" ? OpenTextForm(m_dir.Path(), bytes)
                                          : OpenBinaryForm(m_dir.Path(), bytes),
              kPolicy);
    std::string decoded;
    EXPECT_EQ(Tool("decode " + Quote(out), &decoded), 0);
    EXPECT_EQ(decoded, kPolicy);
  }
  // From a file, into a directory chain that does not exist yet.
  const std::string in = Write("in.ini", "[kesvrt]\r\nallowstop=1");
  const std::string out = m_dir.Path() + "\\new\\dir\\out.ui";
  ASSERT_EQ(Tool("encode " + Quote(in) + " " + Quote(out) + " --form=text"), 0);
  EXPECT_EQ(OpenTextForm(m_dir.Path(), ReadBytes(m_dir.Path() + "/new/dir/out.ui")),
            "[kesvrt]\r\nallowstop=1");
}

TEST_F(PolicyTool, ShowGetAndSet) {
  const std::string path = Write("vrtinfo.ui", MakeBinaryForm(m_dir.Path(), kPolicy));
  std::string out;
  ASSERT_EQ(Tool("show " + Quote(path), &out), 0);
  EXPECT_EQ(out,
            "glxcommon.langid=0x0412\n"
            "glxcommon.glxnoti_skinurl=https://skin.example.org/noti\n"
            "glxcommon.glxak_antidebug=0\n"
            "glxcommon.faq_url=\n"
            "kesvrt.allowstop=1\n"
            "kesvrt.allowed=example.org;test.local\n"
            "glxcommon.allow_vm=7\n"
            "glxcommon.allow_remote=0\n"
            "glxcommon.allow_notsupport_os=0\n"
            "glxcommon.allow_notsupport_board=0\n");

  ASSERT_EQ(Tool("get " + Quote(path) + " GLXCOMMON Allow_VM", &out), 0);
  EXPECT_EQ(out, "7abc\n");
  std::string err;
  EXPECT_EQ(Tool("get " + Quote(path) + " kesvrt missing", &out, &err), 1);
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("no key missing in section kesvrt"), std::string::npos) << err;

  // set keeps the binary form; the text is rebuilt from the values.
  ASSERT_EQ(Tool("set " + Quote(path) + " kesvrt allowstop 0"), 0);
  const std::string reread = OpenBinaryForm(m_dir.Path(), ReadBytes(path));
  EXPECT_NE(reread.find("allowstop=0\r\n"), std::string::npos) << reread;
  EXPECT_EQ(reread.find("written by hand"), std::string::npos);
  ASSERT_EQ(Tool("get " + Quote(path) + " kesvrt allowstop", &out), 0);
  EXPECT_EQ(out, "0\n");

  const std::string text = Write("text.ui", MakeTextForm(m_dir.Path(), kPolicy));
  ASSERT_EQ(Tool("set --force " + Quote(text) + " common -- --new-- 'a value'"), 0);
  EXPECT_NE(OpenTextForm(m_dir.Path(), ReadBytes(text)).find("--new--=a value\r\n"),
            std::string::npos);
}

TEST_F(PolicyTool, RefusedFilesNameTheCheckAndStayUntouched) {
  const std::string text = MakeTextForm(m_dir.Path(), kPolicy);
  std::string flipped = MakeBinaryForm(m_dir.Path(), kPolicy);
  flipped.back() ^= 0x40;
  struct {
    std::string bytes;
    const char* check;
  } cases[] = {
      {kPolicy, "neither form"},
      {text + "\r\n", "neither form"},
      {text.substr(1), "odd length or a character that is not an upper-case hexadecimal digit"},
      {text.substr(0, 24), "length not a multiple of 8"},
      {MakeTextForm(m_dir.Path(), "abcdefg\x09", kProductKey, "-nopad"), "bad padding"},
      {flipped.substr(0, 40), "length fields beyond the file or a digest shorter than 20"},
      {flipped, "digest mismatch"},
      {MakeBinaryForm(m_dir.Path(), kPolicy, "another key!!"), "decryption failure"},
  };
  for (const auto& c : cases) {
    const std::string path = Write("refused.ui", c.bytes);
    for (const std::string& command :
         {"decode " + Quote(path), "show " + Quote(path), "get " + Quote(path) + " kesvrt allowed",
          "set " + Quote(path) + " kesvrt allowstop 1"}) {
      std::string out, err;
      EXPECT_EQ(Tool(command, &out, &err), 1) << command;
      EXPECT_EQ(out, "") << command;
      EXPECT_NE(err.find(c.check), std::string::npos) << command << ": " << err;
      EXPECT_EQ(ReadBytes(path), c.bytes) << command;
    }
  }
  std::string err;
  EXPECT_EQ(Tool("decode " + Quote(m_dir.File("missing.ui")), nullptr, &err), 1);
  EXPECT_NE(err.find("cannot open"), std::string::npos) << err;
}

TEST_F(PolicyTool, KeyOptionAndTheKeyIsNeverShown) {
  const std::string key = "Secr3t!Key#42";
  const std::string path = Write("keyed.ui", MakeTextForm(m_dir.Path(), kPolicy, key));
  std::string out, err;
  EXPECT_EQ(Tool("decode " + Quote(path), &out, &err), 1);
  EXPECT_NE(err.find("bad padding"), std::string::npos) << err;
  ASSERT_EQ(Tool("--key " + Quote(key) + " decode " + Quote(path), &out), 0);
  EXPECT_EQ(out, kPolicy);
  ASSERT_EQ(Tool("set " + Quote(path) + " kesvrt allowstop 5 --key=" + Quote(key)), 0);
  ASSERT_EQ(Tool("get --key " + Quote(key) + " " + Quote(path) + " kesvrt allowstop", &out), 0);
  EXPECT_EQ(out, "5\n");
  const std::string binary = m_dir.File("keyed-binary.ui");
  ASSERT_EQ(Tool("encode -f --key " + Quote(key) + " --form binary - " + Quote(binary), nullptr,
                 nullptr, kPolicy),
            0);
  EXPECT_EQ(OpenBinaryForm(m_dir.Path(), ReadBytes(binary), key), kPolicy);

  // Neither the given key nor the product's default appears in any output.
  const std::string commands[] = {
      "--help", "--key " + Quote(key) + " decode " + Quote(m_dir.File("missing.ui")),
      "--key " + Quote(key) + " show " + Quote(path), "--key " + Quote(key) + " bogus",
      "decode " + Quote(path)};
  for (const std::string& command : commands) {
    Tool(command, &out, &err);
    for (const std::string& secret : {key, std::string(kProductKey)}) {
      EXPECT_EQ(out.find(secret), std::string::npos) << command;
      EXPECT_EQ(err.find(secret), std::string::npos) << command;
    }
  }
}

TEST_F(PolicyTool, UsageErrors) {
  std::string out, err;
  ASSERT_EQ(Tool("--help", &out), 0);
  for (const char* word : {"decode", "encode", "show", "get", "set", "--key", "--form"}) {
    EXPECT_NE(out.find(word), std::string::npos) << word;
  }
  const std::string in = Write("in.ini", "[a]\nb=1\n");
  const std::string cases[] = {
      "",
      "bogus",
      "decode",
      "decode a b",
      "--frobnicate decode x",
      "encode " + Quote(in) + " " + Quote(m_dir.File("o.ui")),
      "encode --form rot13 " + Quote(in) + " " + Quote(m_dir.File("o.ui")),
      "--form text decode x",
      "get x y",
      "set x y z",
      "--key '' decode x",
      "decode x --key",
  };
  for (const std::string& args : cases) {
    EXPECT_EQ(Tool(args, &out, &err), 2) << args;
    EXPECT_NE(err.find("zerod25od-policy: "), std::string::npos) << args;
  }
  EXPECT_FALSE(Exists(m_dir.File("o.ui")));

  // A text with a zero byte cannot be stored.
  EXPECT_EQ(Tool("encode --form text - " + Quote(m_dir.File("z.ui")), &out, &err,
                 std::string("[a]\nb=1\0x", 9)),
            1);
  EXPECT_NE(err.find("zero byte"), std::string::npos) << err;
  EXPECT_FALSE(Exists(m_dir.File("z.ui")));
}

const char kMinimalPolicy[] =
    "[glxcommon]\n"
    "langid=412\n"
    "glxnoti_skinurl=https://skin.example.org/noti\n"
    "faq_url=https://example.org/faq\n"
    "glxak_antidebug=0\n"
    "allow_vm=0\n"
    "allow_remote=0\n"
    "allow_notsupport_os=0\n"
    "allow_notsupport_board=0\n"
    "[kesvrt]\n"
    "allowstop=1\n"
    "allowed=example.org;test.local\n";

// encode and set store only what the plug-in reads, unless --force; nothing is written
// for a refusal, and the message names the line and what is wrong.
TEST_F(PolicyTool, EncodeAndSetRefuseWhatThePluginDoesNotRead) {
  const std::string out = m_dir.File("out.ui");
  std::string err;
  ASSERT_EQ(Tool("encode --form text - " + Quote(out), nullptr, &err, kMinimalPolicy), 0) << err;
  const struct {
    std::string text;
    const char* problem;
  } cases[] = {
      {"[Option]\nAllowStop=1\n", "line 1: the plug-in reads no section [option]"},
      {"[kesvrt]\nallow_stop=1\n", "line 2: the plug-in reads no key allow_stop in section [kesvrt]"},
      {"[glxcommon]\nlangid=zz\n", "langid is not hexadecimal"},
      {"[glxcommon]\nlangid=10412\n", "wider than 16 bits"},
      {"[glxcommon]\nallow_vm=  7abc\n", "allow_vm is not a decimal integer"},
      {"[kesvrt]\nallowstop=99999999999\n", "out of the integer range"},
      {"[glxcommon]\nfaq_url=\n", "faq_url is empty"},
      {"allowstop=1\n[kesvrt]\n", "line 1: a key before the first section"},
      {"[kesvrt]\nallowstop\n", "line 2: no section header"},
  };
  for (const auto& c : cases) {
    const std::string refused = m_dir.File("refused.ui");
    EXPECT_EQ(Tool("encode --form binary - " + Quote(refused), nullptr, &err, c.text), 1) << c.text;
    EXPECT_NE(err.find(c.problem), std::string::npos) << c.text << ": " << err;
    EXPECT_NE(err.find("--force"), std::string::npos) << err;
    EXPECT_FALSE(Exists(refused)) << c.text;
    EXPECT_EQ(Tool("encode --force --form binary - " + Quote(refused), nullptr, &err, c.text), 0)
        << c.text;
    EXPECT_EQ(OpenBinaryForm(m_dir.Path(), ReadBytes(refused)), c.text);
    std::filesystem::remove(refused);
  }

  const std::string before = ReadBytes(out);
  const struct {
    const char* args;
    const char* problem;
  } sets[] = {
      {"Option AllowStop 1", "the plug-in reads no section [option]"},
      {"kesvrt allow 1", "no key allow in section [kesvrt]"},
      {"KESVRT AllowStop yes", "kesvrt.allowstop is not a decimal integer"},
      {"glxcommon langid 0x10000", "wider than 16 bits"},
      {"kesvrt allowed ' a;b'", "would not read back as given"},
  };
  for (const auto& c : sets) {
    EXPECT_EQ(Tool("set " + Quote(out) + " " + c.args, nullptr, &err), 1) << c.args;
    EXPECT_NE(err.find(c.problem), std::string::npos) << c.args << ": " << err;
    EXPECT_EQ(ReadBytes(out), before) << c.args;
  }
  std::string value;
  ASSERT_EQ(Tool("set " + Quote(out) + " GLXCOMMON LangID 0x0409"), 0);
  ASSERT_EQ(Tool("get " + Quote(out) + " glxcommon langid", &value), 0);
  EXPECT_EQ(value, "0x0409\n");
  ASSERT_EQ(Tool("set --force " + Quote(out) + " Option AllowStop 1"), 0);
  ASSERT_EQ(Tool("get " + Quote(out) + " option allowstop", &value), 0);
  EXPECT_EQ(value, "1\n");
}

// A refused file says which key was tried and where it came from, never the key itself.
TEST_F(PolicyTool, RefusalNamesTheKeyTriedAndKeyFilesKeepItOffTheCommandLine) {
  const std::string key = "Fil3Key!#%xyz";
  const std::string path = Write("keyed.ui", MakeBinaryForm(m_dir.Path(), kMinimalPolicy, key));
  const std::string keyFile = Write("policy.key", key + "\n");
  const std::string wrongFile = Write("wrong.key", "Wr0ngKey!#%xy\r\n");
  std::string out, err;
  EXPECT_EQ(Tool("decode " + Quote(path), &out, &err), 1);
  EXPECT_NE(err.find("tried the product's key"), std::string::npos) << err;
  EXPECT_EQ(Tool("--key Wr0ngKey!#%xy decode " + Quote(path), &out, &err), 1);
  EXPECT_NE(err.find("tried the key given with --key"), std::string::npos) << err;
  EXPECT_EQ(Tool("--key-file " + Quote(wrongFile) + " decode " + Quote(path), &out, &err), 1);
  EXPECT_NE(err.find("tried the key of --key-file " + wrongFile), std::string::npos) << err;
  EXPECT_EQ(err.find("Wr0ngKey"), std::string::npos) << err;

  ASSERT_EQ(Tool("--key-file " + Quote(keyFile) + " decode " + Quote(path), &out, &err), 0) << err;
  EXPECT_EQ(out, kMinimalPolicy);
  EXPECT_EQ(Tool("--key-file " + Quote(m_dir.File("none.key")) + " decode " + Quote(path), &out, &err), 1);
  EXPECT_NE(err.find("cannot read the key file"), std::string::npos) << err;
  EXPECT_EQ(Tool("--key x --key-file " + Quote(keyFile) + " decode " + Quote(path), &out, &err), 2);

  // The installation's key (the PolicyKey setting) is tried without any option.
  HKEY hKey = NULL;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kestor\\VRT\\Brennick 2.5", 0, NULL, 0,
                            KEY_WRITE, NULL, &hKey, NULL),
            ERROR_SUCCESS);
  const std::string other = "Inst4llKey!#%";
  ASSERT_EQ(RegSetValueExA(hKey, "PolicyKey", 0, REG_SZ, reinterpret_cast<const BYTE*>(other.c_str()),
                           static_cast<DWORD>(other.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(hKey);
  EXPECT_EQ(Tool("show " + Quote(path), &out, &err), 1);
  EXPECT_NE(err.find("tried the installation's key (PolicyKey"), std::string::npos) << err;
  EXPECT_EQ(err.find(other), std::string::npos) << err;
}

// A writer that dies in the middle of writing (here: killed at the file size limit) leaves
// the old file whole: the new one is written beside it and renamed over it only when done.
TEST_F(PolicyTool, RewritesAreWholeOrNotAtAll) {
  const std::string path = Write("vrtinfo.ui", MakeTextForm(m_dir.Path(), kMinimalPolicy));
  const std::string before = ReadBytes(path);
  const std::string longValue(3000, 'u');
  RunShell("ulimit -f 1; " + Quote(m_tool) + " set " + Quote(path) +
           " glxcommon faq_url https://example.org/" + longValue + " 2>/dev/null");
  EXPECT_EQ(ReadBytes(path), before);
  RunShell("ulimit -f 1; " + Quote(m_tool) + " encode --form text - " + Quote(path) + " <" +
           Quote(Write("long.ini", "[glxcommon]\nfaq_url=" + longValue + "\n")) + " 2>/dev/null");
  EXPECT_EQ(ReadBytes(path), before);

  // A read-only policy file is replaced all the same, as before.
  chmod(path.c_str(), 0444);
  ASSERT_EQ(Tool("set " + Quote(path) + " kesvrt allowstop 0"), 0);
  EXPECT_NE(OpenTextForm(m_dir.Path(), ReadBytes(path)).find("allowstop=0\r\n"), std::string::npos);
}

TEST_F(PolicyTool, VersionAndTheMinimalPolicyInTheHelp) {
  std::string out;
  ASSERT_EQ(Tool("--version", &out), 0);
  EXPECT_EQ(out.rfind("zerod25od-policy 2.", 0), 0u) << out;
  ASSERT_EQ(Tool("--help", &out), 0);
  std::string indented;
  for (size_t start = 0; start < sizeof(kMinimalPolicy) - 1;) {
    const size_t end = std::string(kMinimalPolicy).find('\n', start);
    indented += "  " + std::string(kMinimalPolicy).substr(start, end + 1 - start);
    start = end + 1;
  }
  EXPECT_NE(out.find(indented), std::string::npos) << out;
}

}  // namespace
