#include <gtest/gtest.h>
#include <stdlib.h>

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
        Tool(std::string("encode --form ") + form + " - " + Quote(out), &stdoutText, &err, kPolicy),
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
  const std::string in = Write("in.ini", "[a]\r\nb=1");
  const std::string out = m_dir.Path() + "\\new\\dir\\out.ui";
  ASSERT_EQ(Tool("encode " + Quote(in) + " " + Quote(out) + " --form=text"), 0);
  EXPECT_EQ(OpenTextForm(m_dir.Path(), ReadBytes(m_dir.Path() + "/new/dir/out.ui")), "[a]\r\nb=1");
}

TEST_F(PolicyTool, ShowGetAndSet) {
  const std::string path = Write("vrtinfo.ui", MakeBinaryForm(m_dir.Path(), kPolicy));
  std::string out;
  ASSERT_EQ(Tool("show " + Quote(path), &out), 0);
  EXPECT_EQ(out,
            "langid=0x0412\n"
            "glxnoti_skinurl=https://skin.example.org/noti\n"
            "glxak_antidebug=0\n"
            "faq_url=\n"
            "allowstop=1\n"
            "allowed=example.org;test.local\n"
            "allow_vm=7\n"
            "allow_remote=0\n"
            "allow_notsupport_os=0\n"
            "allow_notsupport_board=0\n");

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
  ASSERT_EQ(Tool("set " + Quote(text) + " common -- --new-- 'a value'"), 0);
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
  ASSERT_EQ(Tool("encode --key " + Quote(key) + " --form binary - " + Quote(binary), nullptr,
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

}  // namespace
