// The resource embedder as a process: what it makes of the .res files llvm-windres compiles from
// scripts, and its answers to damaged files.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Runs the resource embedder as a child process and checks what it prints, writes and returns. A
// test either has llvm-windres compile a script it has written, or builds a .res image byte by
// byte and damages it. It then passes the path to the tool through a shell command and compares
// exit code, stdout and stderr. The fixture gives each test its own temporary directory, where
// scripts, compiled files, captured output and generated sources lie side by side. Resources have
// to be compiled or written before the run that reads them, and the directory goes away when the
// test ends.
struct RunResult {
  int nExit = -1;
  std::string strOut;
  std::string strErr;
};

// A file that cannot be opened comes back as an empty string rather than as an error, so a test
// notices it only when it compares the content.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class RcToolTest : public testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable array and not a
  // pointer to a literal. m_dir is set only after success; after a failure it stays empty, and the
  // removal in TearDown then has no directory to act on.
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

  // The arguments go to the shell as they are, so callers put their own quotes around paths. Both
  // streams are captured in fixed files that the next run overwrites, which is why their content
  // is copied into the result at once.
  RunResult Run(const std::string& arguments) {
    const std::string out = m_dir + "/stdout";
    const std::string err = m_dir + "/stderr";
    const std::string command =
        std::string("'") + ZEROD_RC_TOOL + "' " + arguments + " >'" + out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    RunResult result;
    // A status that is not a normal exit becomes -1, which matches none of the codes 0, 1 and 2
    // the tests expect.
    result.nExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.strOut = Slurp(out);
    result.strErr = Slurp(err);
    return result;
  }

  // The script compiled by llvm-windres as the build does it; the .res file's path.
  std::string Compile(const std::string& script) {
    // The output lies beside the script with the extension swapped: s.rc becomes s.res. The search
    // for the dot runs from the end, so only the last one counts.
    const std::string res = script.substr(0, script.rfind('.')) + ".res";
    const std::string command = std::string("'") + ZEROD_WINDRES +
                                "' --codepage=65001 --include-dir='" + ZEROD_RC_INCLUDE +
                                "' --output-format=res -i '" + script + "' -o '" + res + "' 2>&1";
    const int status = std::system(command.c_str());
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. After a
    // failed compilation the path is still returned, and the tool's own run then fails too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    return res;
  }

  std::string m_dir;
};

// A .res file of the given entries (type and name identifiers), with the leading empty entry.
std::string ResFile(const std::vector<std::pair<int, std::string>>& entries) {
  // Writes the value with its low byte first, whatever the byte order of the machine: 32 becomes
  // 20 00 00 00 in hexadecimal.
  auto dword = [](uint32_t value) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
  };
  // Builds one entry with a fixed header of eight dwords, 32 bytes. That size holds only because
  // type and name are both numeric, four bytes each.
  auto entry = [&](uint16_t type, uint16_t name, const std::string& data) {
    std::string header = dword(static_cast<uint32_t>(data.size())) + dword(32);
    // A word of 0xFFFF announces a numeric identifier in the word after it. Type 10 gives the
    // bytes FF FF 0A 00.
    header += dword(0xFFFFu | (type << 16)) + dword(0xFFFFu | (name << 16));
    // The language is the upper half of the second dword here, behind two bytes of memory flags,
    // so each entry is filed under 0x0409.
    header += dword(0) + dword(0x0409u << 16) + dword(0) + dword(0);
    std::string out = header + data;
    // The next entry has to start on a multiple of four. The padding is not counted in the data
    // size: "abc" makes 32 + 3 = 35 bytes, filled up to 36.
    out.resize((out.size() + 3) & ~size_t{3}, '\0');
    return out;
  };
  std::string file = entry(0, 0, "");
  for (const auto& [id, data] : entries) file += entry(10, static_cast<uint16_t>(id), data);
  return file;
}

TEST_F(RcToolTest, HelpAndUsage) {
  const RunResult help = Run("--help");
  EXPECT_EQ(help.nExit, 0);
  EXPECT_NE(help.strOut.find("Usage: zerod25od-rc"), std::string::npos);
  const RunResult version = Run("--version");
  EXPECT_EQ(version.nExit, 0);
  // rfind with position 0 can match only at the very start, so this is a test for a prefix.
  EXPECT_EQ(version.strOut.rfind("zerod25od-rc ", 0), 0u) << version.strOut;

  // Mistakes on the command line end with code 2, a file that cannot be read with code 1. In both
  // cases stdout has to stay empty, so that a message is never taken for generated source.
  const struct {
    const char* arguments;
    int nExit;
    const char* message;
  } cases[] = {
      {"", 2, "no resource file given"},
      {"--bogus x.res", 2, "unknown option --bogus"},
      {"-o", 2, "-o needs a value"},
      {"--output", 2, "--output needs a value"},
      {"a.res b.res", 2, "more than one resource file"},
      {"--list -o out.cpp a.res", 2, "-o goes with the source only"},
      {"/nonexistent/none.res", 1, "/nonexistent/none.res: cannot be read"},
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
  // IDS_B works out to 5 + 16 = 21, so the script below defines strings 5, 21 and 20, in that
  // order. The tool lists them by rising number.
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
  const std::string res = Compile(script);
  const RunResult strings = Run("--strings '" + res + "'");
  EXPECT_EQ(strings.nExit, 0) << strings.strErr;
  // The doubled quotes of the script come out as single ones, and octal 101 is the letter A. The
  // line feed inside string 21 is printed as a backslash and an n, which keeps one string to one
  // line.
  EXPECT_EQ(strings.strOut,
            "0x0409 0 zero\n"
            "0x0412 5 가\n"
            "0x0412 20 ☺A\n"
            "0x0412 21 two \"words\"\\n\n");

  // Block 1 of 0x0409 holds "zero" and fifteen empty strings: 16 lengths and 4 characters.
  const RunResult list = Run("--list '" + res + "'");
  EXPECT_EQ(list.nExit, 0) << list.strErr;
  // A string lies in block id / 16 + 1, so 5 is in block 1, while 20 and 21 are in block 2. Korean
  // block 1 takes 16 lengths + 1 character = 17 units, 34 bytes; block 2 takes 16 + 2 + 12 = 30
  // units, 60 bytes.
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
  const std::string res = Compile(script);
  // Sorted by type, name (texts first) and language, whatever the script's order.
  const RunResult list = Run("--list '" + res + "'");
  EXPECT_EQ(list.nExit, 0) << list.strErr;
  // An empty version resource has 92 bytes: 6 of header and 32 of key with its terminator, padded
  // from 38 to 40, then 52 of fixed information.
  EXPECT_EQ(list.strOut.substr(0, list.strOut.find('\n') + 1), "16 NAMED 0x0409 92\n");
  EXPECT_NE(list.strOut.find("16 1 0x0409 92\n16 1 0x0412 92\n16 2 0x0409 "), std::string::npos)
      << list.strOut;
  // Only the first language of VS_VERSION_INFO goes into the section the file is read from.
  const RunResult source = Run("'" + res + "'");
  EXPECT_EQ(source.nExit, 0) << source.strErr;
  const std::string marked =
      "alignas(4) __attribute__((section(ZEROD_VERSION_SECTION), used))\n";
  const size_t at = source.strOut.find(marked);
  ASSERT_NE(at, std::string::npos) << source.strOut;
  // A second marked array would put two version resources into the section, so the marker may
  // occur just once.
  EXPECT_EQ(source.strOut.find(marked, at + 1), std::string::npos);
  // The comment naming the resource must stand directly before the marked array. The search runs
  // backwards from there, and the match has to end exactly where the marker begins. English is the
  // one chosen although the script gives Korean first, since 0x0409 sorts before 0x0412.
  EXPECT_EQ(source.strOut.rfind("// 16 1 0x0409\n", at),
            at - std::string("// 16 1 0x0409\n").size());
  // The named resource sorts first and therefore refers to array number 0.
  EXPECT_NE(source.strOut.find("{MAKEINTRESOURCEA(16), \"NAMED\", 0x0409, kData0, 92}"),
            std::string::npos);
}

TEST_F(RcToolTest, SourceIsWrittenWholeOrNotAtAll) {
  const std::string good = Compile(Write("good.rc", "STRINGTABLE BEGIN 1 \"one\" END\n"));
  const std::string output = m_dir + "/out.cpp";
  RunResult result = Run("-o '" + output + "' '" + good + "'");
  EXPECT_EQ(result.nExit, 0) << result.strErr;
  const std::string source = Slurp(output);
  EXPECT_NE(source.find("zerod_resource_directory = {1, kEntries}"), std::string::npos);
  // A script without LANGUAGE: llvm-windres, like rc.exe, files it under English (US).
  EXPECT_NE(source.find("{MAKEINTRESOURCEA(6), MAKEINTRESOURCEA(1), 0x0409, kData0, 38}"),
            std::string::npos)
      << source;

  // 40 bytes leave the empty first entry whole and only 8 bytes of the next header, so the tool
  // fails after a valid beginning.
  const std::string bad = Write("bad.res", ResFile({{1, "data"}}).substr(0, 40));
  const std::string other = m_dir + "/other.cpp";
  result = Run("-o '" + other + "' '" + bad + "'");
  EXPECT_EQ(result.nExit, 1);
  EXPECT_FALSE(std::ifstream(other).good());
  // Neither the output nor a file of that name with .tmp added may remain after the failure.
  EXPECT_FALSE(std::ifstream(other + ".tmp").good());
}

TEST_F(RcToolTest, DamagedFilesNameFileAndOffset) {
  const std::string good = ResFile({{1, "abc"}, {2, "defgh"}});
  // The offsets used below rest on these sizes: the entries start at 0, 32 and 68, and the file
  // ends at 108.
  ASSERT_EQ(good.size(), 32u + 36u + 40u);
  std::string hugeHeader = good;
  hugeHeader[36] = '\x7f';  // the second entry's header size
  std::string pastEnd = good;
  pastEnd[32 + 36] = '\x30';  // the third entry's data size
  std::string typeZero = good;
  typeZero[32 + 10] = '\0';  // the second entry's type identifier
  // Each case breaks one thing in an otherwise valid file. Cutting at 66, for example, leaves the
  // second entry its full header but two of its three data bytes. The last case drops the empty
  // first entry of the added file, so that just its duplicate of type 10, name 1 is appended.
  const struct {
    std::string bytes;
    const char* message;  // after "<file>: "
  } cases[] = {
      {"", "empty, not a resource file"},
      {good.substr(0, 6), "offset 0: a truncated entry header"},
      {good.substr(32), "offset 0: not a 32-bit resource file (no empty first entry)"},
      {good.substr(0, 66), "offset 32: a data size of 3 bytes past the end"},
      {hugeHeader, "offset 32: a header size of 127 bytes"},
      {pastEnd, "offset 68: a data size of 48 bytes past the end"},
      {typeZero, "offset 32: a resource of type 0"},
      {good + ResFile({{1, "again"}}).substr(32), "a resource twice in one language"},
  };
  for (const auto& c : cases) {
    const std::string file = Write("damaged.res", c.bytes);
    const RunResult result = Run("'" + file + "'");
    EXPECT_EQ(result.nExit, 1) << c.message;
    // The message has to begin with tool name, file and reason; more text may follow.
    EXPECT_EQ(result.strErr.rfind("zerod25od-rc: " + file + ": " + c.message, 0), 0u)
        << c.message << "\n"
        << result.strErr;
    EXPECT_TRUE(result.strOut.empty());
  }
  // The undamaged bytes are accepted, which shows that the refusals above come from the changes
  // and not from the way ResFile builds a file.
  const RunResult list = Run("--list '" + Write("good.res", good) + "'");
  EXPECT_EQ(list.nExit, 0) << list.strErr;
  EXPECT_EQ(list.strOut, "10 1 0x0409 3\n10 2 0x0409 5\n");
}

}  // namespace
