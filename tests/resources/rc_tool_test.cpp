// The resource compiler as a process: its output for good scripts, its errors for bad ones.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct RunResult {
  int nExit = -1;
  std::string strOut;
  std::string strErr;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class RcToolTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zerod-rc-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = m_dir + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  RunResult Run(const std::string& arguments) {
    const std::string out = m_dir + "/stdout";
    const std::string err = m_dir + "/stderr";
    const std::string command =
        std::string("'") + ZEROD_RC_TOOL + "' " + arguments + " >'" + out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    RunResult result;
    result.nExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.strOut = Slurp(out);
    result.strErr = Slurp(err);
    return result;
  }

  std::string m_dir;
};

TEST_F(RcToolTest, HelpAndUsage) {
  const RunResult help = Run("--help");
  EXPECT_EQ(help.nExit, 0);
  EXPECT_NE(help.strOut.find("Usage: zerod25od-rc"), std::string::npos);

  const struct {
    const char* arguments;
    int nExit;
    const char* message;
  } cases[] = {
      {"", 2, "no script given"},
      {"--bogus x.rc", 2, "unknown option --bogus"},
      {"-o", 2, "-o needs a file name"},
      {"a.rc b.rc", 2, "more than one script"},
      {"--list -o out.cpp a.rc", 2, "-o goes with the source only"},
      {"/nonexistent/none.rc", 1, "/nonexistent/none.rc: cannot read the file"},
  };
  for (const auto& c : cases) {
    const RunResult result = Run(c.arguments);
    EXPECT_EQ(result.nExit, c.nExit) << c.arguments;
    EXPECT_NE(result.strErr.find(c.message), std::string::npos) << c.arguments << "\n"
                                                                << result.strErr;
    EXPECT_TRUE(result.strOut.empty()) << c.arguments;
  }
}

TEST_F(RcToolTest, StringsOfAScript) {
  Write("ids.h", "#pragma once\n#define IDS_A 5 // five\n#define IDS_B (IDS_A + 0x10)\n");
  const std::string script = Write("s.rc",
                                   "#pragma code_page(65001)\n"
                                   "#include <windows.h>\n"
                                   "#include \"ids.h\"\n"
                                   "/* a comment\n over lines */\n"
                                   "LANGUAGE LANG_KOREAN, SUBLANG_KOREAN\n"
                                   "STRINGTABLE DISCARDABLE\n"
                                   "{\n"
                                   "  IDS_A, \"가\"\n"
                                   "  IDS_B \"two \"\"words\"\"\\n\"\n"
                                   "  IDS_B - 1 L\"\\x263a\\101\"\n"
                                   "}\n"
                                   "STRINGTABLE LANGUAGE 9, 1 BEGIN 0 \"zero\" END\n");
  const RunResult strings = Run("--strings '" + script + "'");
  EXPECT_EQ(strings.nExit, 0) << strings.strErr;
  EXPECT_EQ(strings.strOut,
            "0x0409 0 zero\n"
            "0x0412 5 가\n"
            "0x0412 20 ☺A\n"
            "0x0412 21 two \"words\"\\n\n");

  // Block 1 of 0x0409 holds "zero" and fifteen empty strings: 16 lengths and 4 characters.
  const RunResult list = Run("--list '" + script + "'");
  EXPECT_EQ(list.nExit, 0) << list.strErr;
  EXPECT_EQ(list.strOut, "6 1 0x0409 40\n6 1 0x0412 34\n6 2 0x0412 60\n");
}

TEST_F(RcToolTest, VersionResourcesAreListedAndLieInTheirSection) {
  const std::string script = Write("v.rc",
                                   "#include <windows.h>\n"
                                   "LANGUAGE LANG_KOREAN, SUBLANG_KOREAN\n"
                                   "VS_VERSION_INFO VERSIONINFO BEGIN END\n"
                                   "LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US\n"
                                   "VS_VERSION_INFO VERSIONINFO FILEVERSION 1 BEGIN END\n"
                                   "2 VERSIONINFO BEGIN BLOCK \"x\" BEGIN END END\n"
                                   "NAMED VERSIONINFO BEGIN END\n"
                                   "3 VERSIONINFO BEGIN VALUE \"N\", 1, 0x12345678L END\n"
                                   "4 VERSIONINFO BEGIN VALUE \"T\", \"a\" \"b\", \"c\" END\n");
  // The root alone: its header, "VS_VERSION_INFO" and VS_FIXEDFILEINFO (6 + 32 + 52 bytes);
  // a child: its header and key, aligned, and its value (a 16-bit and a 32-bit number; "ab"
  // and "c" with their zeros).
  const RunResult list = Run("--list '" + script + "'");
  EXPECT_EQ(list.nExit, 0) << list.strErr;
  EXPECT_EQ(list.strOut, "16 NAMED 0x0409 92\n16 1 0x0409 92\n16 1 0x0412 92\n16 2 0x0409 104\n"
            "16 3 0x0409 110\n16 4 0x0409 114\n");
  // Only the first language of VS_VERSION_INFO goes into the section the file is read from.
  const RunResult source = Run("'" + script + "'");
  EXPECT_EQ(source.nExit, 0) << source.strErr;
  const std::string marked =
      "alignas(4) __attribute__((section(ZEROD_VERSION_SECTION), used))\n";
  const size_t at = source.strOut.find(marked);
  ASSERT_NE(at, std::string::npos) << source.strOut;
  EXPECT_EQ(source.strOut.find(marked, at + 1), std::string::npos);
  EXPECT_EQ(source.strOut.rfind("// 16 1 0x0409\n", at),
            at - std::string("// 16 1 0x0409\n").size());
}

TEST_F(RcToolTest, SourceIsWrittenWholeOrNotAtAll) {
  const std::string good = Write("good.rc", "STRINGTABLE BEGIN 1 \"one\" END\n");
  const std::string output = m_dir + "/out.cpp";
  RunResult result = Run("-o '" + output + "' '" + good + "'");
  EXPECT_EQ(result.nExit, 0) << result.strErr;
  const std::string source = Slurp(output);
  EXPECT_NE(source.find("zerod_resource_directory = {1, kEntries}"), std::string::npos);
  EXPECT_NE(source.find("{MAKEINTRESOURCEA(6), MAKEINTRESOURCEA(1), 0x0000, kData0, 38}"),
            std::string::npos)
      << source;

  const std::string bad = Write("bad.rc", "STRINGTABLE BEGIN 1 \"one\"\n");
  const std::string other = m_dir + "/other.cpp";
  result = Run("-o '" + other + "' '" + bad + "'");
  EXPECT_EQ(result.nExit, 1);
  EXPECT_FALSE(std::ifstream(other).good());
  EXPECT_FALSE(std::ifstream(other + ".tmp").good());
}

TEST_F(RcToolTest, ErrorsNameFileAndLine) {
  const struct {
    const char* script;
    const char* message;  // after "<file>:"
  } cases[] = {
      {"STRINGTABLE\nBEGIN\n 1 \"a\"\n 1 \"b\"\nEND\n",
       "4: string 1 defined twice for language 0x0000"},
      {"STRINGTABLE\nBEGIN\n 1 \"\xea\xb0\x80\"\nEND\n",
       "3: text beyond ASCII needs #pragma code_page(65001)"},
      {"#pragma code_page(65001)\nSTRINGTABLE BEGIN 1 \"\xff\" END\n", "2: text is not UTF-8"},
      {"#pragma code_page(65001)\nSTRINGTABLE BEGIN 1 \"\xc0\x80\" END\n", "2: text is not UTF-8"},
      {"STRINGTABLE BEGIN IDS_X \"a\" END\n", "1: unknown name IDS_X"},
      {"STRINGTABLE BEGIN\n1 \"abc\nEND\n", "2: string without its end"},
      {"STRINGTABLE BEGIN 1 \"a\"\n", "2: STRINGTABLE without END"},
      {"STRINGTABLE BEGIN 65536 \"a\" END\n", "1: string identifier out of range"},
      {"STRINGTABLE BEGIN 1 2 END\n", "1: expected a string, found number 2"},
      {"STRINGTABLE BEGIN 1 \"a\\q\" END\n", "1: unknown escape \\q"},
      {"\n1 ICON \"a.ico\"\n", "2: resource type ICON is not supported"},
      {"1 VERSIONINFO\nFILEVERSION 1, 65536\nBEGIN END\n", "2: version number out of range"},
      {"1 VERSIONINFO\nFILEDATE 1\n", "2: expected BEGIN, found 'FILEDATE'"},
      {"1 VERSIONINFO BEGIN\n VALUE \"A\", \"x\", 1\nEND\n",
       "2: a VALUE holds texts or numbers, not both"},
      {"1 VERSIONINFO BEGIN\n VALUE \"A\"\nEND\n", "2: VALUE takes a key and values"},
      {"1 VERSIONINFO BEGIN\n BLOCK A BEGIN END\nEND\n", "2: expected a key text, found 'A'"},
      {"1 VERSIONINFO BEGIN\n STRING \"A\"\nEND\n",
       "2: expected BLOCK, VALUE or END, found 'STRING'"},
      {"1 VERSIONINFO BEGIN\n BLOCK \"A\" BEGIN\nEND\n", "4: VERSIONINFO without END"},
      {"1 VERSIONINFO BEGIN END\n1 VERSIONINFO BEGIN END\n",
       "2: VERSIONINFO defined twice for one language"},
      {"70000 VERSIONINFO BEGIN END\n", "1: resource identifier out of range"},
      {"LANGUAGE 0x400, 1\n", "1: language out of range"},
      {"#if 1\n#endif\n", "1: unsupported directive #if"},
      {"#pragma code_page(1252)\n", "1: only code_page(65001) (UTF-8) is read"},
      {"#include <stdio.h>\n", "1: unknown system header <stdio.h>"},
      {"\n#include \"missing.h\"\n", "2: cannot read"},
      {"#define BROKEN 1 +\n", "1: expected a number, found end of file"},
      {"/* open\n\n", "1: comment without its end"},
      {"STRINGTABLE BEGIN 1 @ END\n", "1: unexpected character '@'"},
  };
  for (const auto& c : cases) {
    const std::string script = Write("bad.rc", c.script);
    const RunResult result = Run("'" + script + "'");
    EXPECT_EQ(result.nExit, 1) << c.script;
    EXPECT_EQ(result.strErr.rfind("zerod25od-rc: " + script + ":" + c.message, 0), 0u)
        << c.script << "\n"
        << result.strErr;
    EXPECT_TRUE(result.strOut.empty());
  }
}

}  // namespace
