// FindResource, LoadResource, SizeofResource and LoadStringA over resources compiled into real
// modules: the fixture library (fixture.rc), a library without resources that depends on it,
// and this program (the plug-in's zerod25od.rc). windres, where installed, is the oracle for
// the compiled bytes.
#include <windows.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/platform/scoped_setting.h"

namespace {

// Looks up resources in loaded modules and compares what comes back with known texts and with the
// bytes windres produces. The fixture class loads two libraries once for its whole suite, and its
// tests share those handles; a null module handle stands for this program itself. Most string
// checks go from an id to a block, through find, load and lock, and then through BlockStrings,
// which splits the block into its strings. The settings ZEROD_LANGID and ZEROD_ACP steer the
// choice of language and the conversion of text while they are in scope. The comparison at the end
// compiles the same scripts afresh and searches the module for every entry found there.
const WORD kNeutral = 0x0000;
const WORD kGerman = 0x0407;
const WORD kEnglish = 0x0409;
const WORD kJapanese = 0x0411;
const WORD kKorean = 0x0412;

// The strings of a string block, as stored: length-prefixed UTF-16.
std::vector<std::u16string> BlockStrings(const void* data, DWORD size) {
  // The size is in bytes and the walk in 16-bit units. An empty string is a lone zero length, so
  // it still adds an element, and the position in the result equals the id modulo 16.
  std::vector<std::u16string> strings;
  const auto* units = static_cast<const char16_t*>(data);
  size_t at = 0;
  while (at < size / 2) {
    const size_t length = units[at];
    strings.emplace_back(units + at + 1, length);
    at += 1 + length;
  }
  return strings;
}

// Loading happens once for the suite, so resource handles of different tests refer to the same
// loaded modules. Tests must not free the handles themselves.
class FixtureModule : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_hFixture = LoadLibraryA(ZEROD_FIXTURE_MODULE);
    s_hDependent = LoadLibraryA(ZEROD_DEPENDENT_MODULE);
  }
  static void TearDownTestSuite() {
    // The dependent library goes first, since it needs the fixture.
    FreeLibrary(s_hDependent);
    FreeLibrary(s_hFixture);
  }
  // Checked before each test because a null handle would not simply fail later: it means this
  // program, and the lookups would search the wrong resources.
  void SetUp() override {
    ASSERT_NE(s_hFixture, nullptr) << ZEROD_FIXTURE_MODULE;
    ASSERT_NE(s_hDependent, nullptr) << ZEROD_DEPENDENT_MODULE;
  }

  // The text of string `id` in the block found for the language (neutral: the choice).
  static std::u16string Found(WORD language, UINT id) {
    // Block numbers start at 1 and hold 16 strings each: id 48 is in block 4 at index 0, id 33 in
    // block 3 at index 1, and id 65535 in block 4096 at index 15.
    HRSRC hResource =
        FindResourceExA(s_hFixture, RT_STRING, MAKEINTRESOURCE(id / 16 + 1), language);
    if (!hResource) return u"<none>";
    const void* data = LockResource(LoadResource(s_hFixture, hResource));
    const std::vector<std::u16string> strings =
        BlockStrings(data, SizeofResource(s_hFixture, hResource));
    // The two bracketed texts separate a block that was not found from one that does not split
    // into 16 strings. A string missing from a good block gives an empty text instead.
    return strings.size() == 16 ? strings[id % 16] : u"<bad block>";
  }

  static HMODULE s_hFixture;
  static HMODULE s_hDependent;
};

HMODULE FixtureModule::s_hFixture = nullptr;
HMODULE FixtureModule::s_hDependent = nullptr;

TEST_F(FixtureModule, ExactLanguages) {
  EXPECT_EQ(Found(kEnglish, 48), u"English");
  EXPECT_EQ(Found(kKorean, 48), u"한국어");
  EXPECT_EQ(Found(kGerman, 48), u"Deutsch");
  EXPECT_EQ(Found(kJapanese, 48), u"日本語 \u263A");
  EXPECT_EQ(Found(kEnglish, 17), u"tab\there \"quoted\" back\\slashA");
  EXPECT_EQ(Found(kEnglish, 0), u"zero");
  EXPECT_EQ(Found(kEnglish, 65535), u"last");
  EXPECT_EQ(Found(kEnglish, 2), u"");  // a missing string of a block is empty
  EXPECT_EQ(Found(kEnglish, 33), u"English next to neutral");

  SetLastError(0);
  // Block 4 exists, but not in 0x040c. A request for a definite language gets no substitute, and
  // the error names the language and not the resource as missing.
  EXPECT_EQ(FindResourceExA(s_hFixture, RT_STRING, MAKEINTRESOURCE(4), 0x040c), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
}

TEST_F(FixtureModule, NeutralRequestsChooseLikeWindows) {
  // Each case moves one step further down the order of choice: neutral, the user's language, the
  // same primary language with the default sublanguage, English, and last the first language the
  // module has. For 0x0c07 the primary language is 0x07, and with sublanguage 1 that gives 0x0407.
  const struct {
    const char* user;
    UINT id;
    std::u16string text;
  } cases[] = {
      {"0412", 48, u"한국어"},                   // the user's language
      {"0407", 48, u"Deutsch"},                  //
      {"0c07", 48, u"Deutsch"},                  // its primary language, default sublanguage
      {"040c", 48, u"English"},                  // English
      {"040c", 64, u"Deutsch oder Koreanisch"},  // the module's first language
      {"0412", 64, u"한국어 또는 독일어"},       //
      {"0412", 32, u"neutral"},                  // neutral before everything
      {"0409", 33, u""},  // the neutral block, chosen as a whole, lacks that string
  };
  for (const auto& c : cases) {
    ScopedSetting language("ZEROD_LANGID", c.user);
    EXPECT_EQ(Found(kNeutral, c.id), c.text) << c.user << " " << c.id;
    // FindResourceA makes the same choice.
    HRSRC hChosen = FindResourceA(s_hFixture, MAKEINTRESOURCE(c.id / 16 + 1), RT_STRING);
    // Equal handles mean the very same entry, which is stricter than comparing the texts.
    EXPECT_EQ(hChosen,
              FindResourceExA(s_hFixture, RT_STRING, MAKEINTRESOURCE(c.id / 16 + 1), kNeutral));
  }
}

TEST_F(FixtureModule, NamesTypesAndTheirErrors) {
  // A name or type written as "#" and a decimal number is the same as the numeric identifier; "#6"
  // stands for RT_STRING.
  EXPECT_EQ(FindResourceExA(s_hFixture, RT_STRING, "#4", kEnglish),
            FindResourceExA(s_hFixture, RT_STRING, MAKEINTRESOURCE(4), kEnglish));
  EXPECT_EQ(FindResourceExA(s_hFixture, "#6", MAKEINTRESOURCE(4), kEnglish),
            FindResourceExA(s_hFixture, RT_STRING, MAKEINTRESOURCE(4), kEnglish));
  // The type is looked up before the name. An unknown type therefore reports the type error even
  // with a name that exists under another type, and a known type with an unknown name reports the
  // name error.
  const struct {
    LPCSTR type;
    LPCSTR name;
    DWORD error;
  } cases[] = {
      {RT_STRING, MAKEINTRESOURCE(7), ERROR_RESOURCE_NAME_NOT_FOUND},
      {RT_STRING, "STRINGS", ERROR_RESOURCE_NAME_NOT_FOUND},
      {RT_STRING, "#x", ERROR_RESOURCE_NAME_NOT_FOUND},
      {RT_VERSION, MAKEINTRESOURCE(2), ERROR_RESOURCE_NAME_NOT_FOUND},
      {RT_RCDATA, MAKEINTRESOURCE(1), ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"MYTYPE", MAKEINTRESOURCE(1), ERROR_RESOURCE_TYPE_NOT_FOUND},
      {nullptr, MAKEINTRESOURCE(1), ERROR_RESOURCE_TYPE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    // The table lists type before name as FindResourceExA takes them, while FindResourceA takes
    // the name first.
    EXPECT_EQ(FindResourceA(s_hFixture, c.name, c.type), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(FixtureModule, ModulesWithoutResourcesAndNoModules) {
  // A library that needs the fixture does not own the fixture's resources.
  SetLastError(0);
  EXPECT_EQ(FindResourceA(s_hDependent, MAKEINTRESOURCE(1), RT_STRING), nullptr);
  // A module with no resources at all has an error of its own, different from a missing type or
  // name.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));

  HMODULE hShell = LoadLibraryA("shell32.dll");
  ASSERT_NE(hShell, nullptr);
  SetLastError(0);
  EXPECT_EQ(FindResourceA(hShell, MAKEINTRESOURCE(1), RT_STRING), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));

  // The address of a local variable is a readable pointer but no module, so the call has to
  // recognise its handles and answer with an error.
  int notAModule = 0;
  SetLastError(0);
  EXPECT_EQ(FindResourceA(reinterpret_cast<HMODULE>(&notAModule), MAKEINTRESOURCE(1), RT_STRING),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FixtureModule, DataBelongsToTheModuleThatFoundIt) {
  HRSRC hResource = FindResourceExA(s_hFixture, RT_STRING, MAKEINTRESOURCE(1), kEnglish);
  ASSERT_NE(hResource, nullptr);
  // That makes 16 + 4 + 3 + 7 = 30 units of two bytes.
  EXPECT_EQ(SizeofResource(s_hFixture, hResource), 60u);  // 16 lengths, "zero", "one", "fifteen"
  HGLOBAL hData = LoadResource(s_hFixture, hResource);
  ASSERT_NE(hData, nullptr);
  // Locking gives back the loaded handle unchanged, so the handle is itself the address of the
  // data.
  EXPECT_EQ(LockResource(hData), hData);
  EXPECT_EQ(LockResource(nullptr), nullptr);

  // A handle of another module, or none.
  SetLastError(0);
  // Null stands for this program here, and the resource belongs to the fixture, so the pair does
  // not match and is refused.
  EXPECT_EQ(LoadResource(nullptr, hResource), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(0);
  EXPECT_EQ(SizeofResource(nullptr, hResource), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(LoadResource(s_hFixture, nullptr), nullptr);
  // A handle one byte away from a real one must be refused too; lying close to a valid entry is
  // not enough.
  EXPECT_EQ(
      SizeofResource(s_hFixture, reinterpret_cast<HRSRC>(reinterpret_cast<char*>(hResource) + 1)),
      0u);
}

TEST_F(FixtureModule, OwnHandleFromAddressAlsoInAConstructor) {
  using HandleFunction = HMODULE (*)();
  using FlagFunction = BOOL (*)();
  // The detour through void (*)() is the usual way to convert between function pointer types
  // without a compiler warning about incompatible signatures.
  auto ownHandle = reinterpret_cast<HandleFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(s_hFixture, "FixtureHandleFromConstructor")));
  auto foundInConstructor = reinterpret_cast<FlagFunction>(reinterpret_cast<void (*)()>(
      GetProcAddress(s_hFixture, "FixtureFoundResourceInConstructor")));
  ASSERT_NE(ownHandle, nullptr);
  ASSERT_NE(foundInConstructor, nullptr);
  // The fixture's answer about itself has to be the same handle LoadLibraryA returned to this
  // program.
  EXPECT_EQ(ownHandle(), s_hFixture);
  EXPECT_TRUE(foundInConstructor());

  EXPECT_EQ(ZerodModuleFromAddress(reinterpret_cast<const void*>(ownHandle)), s_hFixture);
  char szPath[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(ownHandle(), szPath, sizeof szPath), 0u);
  EXPECT_NE(std::string(szPath).find("resource_fixture"), std::string::npos) << szPath;

  // This program's own code: the main program's handle, whose resources are the plug-in's.
  HMODULE hProgram = ZerodModuleFromAddress(reinterpret_cast<const void*>(&BlockStrings));
  ASSERT_NE(hProgram, nullptr);
  // The handle found from an address and the null handle have to lead to the same entry, so both
  // name the main program.
  EXPECT_EQ(FindResourceA(hProgram, MAKEINTRESOURCE(1), RT_STRING),
            FindResourceA(nullptr, MAKEINTRESOURCE(1), RT_STRING));

  // A stack address belongs to no loaded module.
  int onTheStack = 0;
  SetLastError(0);
  EXPECT_EQ(ZerodModuleFromAddress(&onTheStack), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(ProgramResources, ThePlugInStringsInBothLanguages) {
  // Block 1 covers ids 0 to 15, so the index into the strings is the id itself. Only 1, 3 and 4
  // have text; the other thirteen are checked as empty, so a string added to the script makes this
  // test fail.
  for (WORD language : {kEnglish, kKorean}) {
    HRSRC hResource = FindResourceExA(nullptr, RT_STRING, MAKEINTRESOURCE(1), language);
    ASSERT_NE(hResource, nullptr) << language;
    const std::vector<std::u16string> strings = BlockStrings(
        LockResource(LoadResource(nullptr, hResource)), SizeofResource(nullptr, hResource));
    ASSERT_EQ(strings.size(), 16u);
    EXPECT_EQ(strings[1], u"zerod25od");
    EXPECT_EQ(strings[3], u"Paxwell Anti-KeyLogger SP");
    EXPECT_EQ(strings[4], language == kEnglish
                              ? u"[Error: %08X] The program was installed incorrectly. Please "
                                u"restart it."
                              : u"[Error: %08X] 프로그램이 올바르게 설치되지 않았습니다. "
                                u"프로그램을 다시 실행하십시오.");
    for (int id : {0, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}) EXPECT_EQ(strings[id], u"") << id;
  }
}

TEST_F(FixtureModule, LoadStringConvertsAndCutsWholeCharacters) {
  ScopedSetting language("ZEROD_LANGID", "0412");
  ScopedSetting codePage("ZEROD_ACP", "949");
  char szText[64];
  // "하나" in code page 949.
  EXPECT_EQ(LoadStringA(s_hFixture, 1, szText, sizeof szText), 4);
  EXPECT_STREQ(szText, "\xc7\xcf\xb3\xaa");
  // Room for one character and a half: only the whole one.
  EXPECT_EQ(LoadStringA(s_hFixture, 1, szText, 4), 2);
  EXPECT_STREQ(szText, "\xc7\xcf");
  // A buffer of one byte has room for the terminator alone.
  EXPECT_EQ(LoadStringA(s_hFixture, 1, szText, 1), 0);
  EXPECT_STREQ(szText, "");

  // From here on the user's language is English, so the same fixture blocks give their English
  // texts.
  ScopedSetting english("ZEROD_LANGID", "0409");
  EXPECT_EQ(LoadStringA(s_hFixture, 15, szText, sizeof szText), 7);
  EXPECT_STREQ(szText, "fifteen");
  EXPECT_EQ(LoadStringA(s_hFixture, 65535, szText, sizeof szText), 4);
  EXPECT_STREQ(szText, "last");
  EXPECT_EQ(LoadStringA(s_hFixture, 48, szText, 4), 3);  // cut
  EXPECT_STREQ(szText, "Eng");

  // The old content shows that an empty string still writes its terminator and does not leave the
  // buffer as it was.
  strcpy(szText, "old");
  EXPECT_EQ(LoadStringA(s_hFixture, 2, szText, sizeof szText), 0);  // empty
  EXPECT_STREQ(szText, "");
  SetLastError(0);
  // Cut to 16 bits this id would be 0, and string 0 exists in English as "zero". The failure shows
  // that the id does not wrap around.
  EXPECT_EQ(LoadStringA(s_hFixture, 0x10000, szText, sizeof szText), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  SetLastError(0);
  // 1000 / 16 + 1 = 63, and the fixture has no such block.
  EXPECT_EQ(LoadStringA(s_hFixture, 1000, szText, sizeof szText), 0);  // no such block
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(LoadStringA(s_hFixture, 1, nullptr, 10), 0);
}

// --- windres as the oracle ------------------------------------------------------------------

struct ResEntry {
  std::u16string type;  // "#<id>" for identifiers
  std::u16string name;
  WORD language;
  std::string data;
};

// The resources of a .res file (32-bit Windows resource format).
std::vector<ResEntry> ReadRes(const std::string& path) {
  // Walks the file entry by entry: two sizes, type, name, padding, fixed fields, data, padding. It
  // reads without checks for damage, as its input comes straight from windres.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string file = bytes.str();
  auto word = [&](size_t at) {
    return static_cast<WORD>(static_cast<unsigned char>(file[at]) |
                             (static_cast<unsigned char>(file[at + 1]) << 8));
  };
  auto dword = [&](size_t at) { return static_cast<DWORD>(word(at) | (word(at + 2) << 16)); };
  std::vector<ResEntry> entries;
  size_t at = 0;
  while (at + 8 <= file.size()) {
    const DWORD dataSize = dword(at);
    const DWORD headerSize = dword(at + 4);
    size_t field = at + 8;
    // Reads a type or a name at field and moves field past it. The two calls below must therefore
    // stay in this order, because the type comes first in the file.
    auto readName = [&]() {
      std::u16string name;
      if (word(field) == 0xFFFF) {
        // The number becomes a single 16-bit unit after the "#" and not decimal digits, so type 6
        // is "#\x0006", and the caller gets the number back from index 1.
        name = u"#" + std::u16string(1, static_cast<char16_t>(word(field + 2)));
        field += 4;
      } else {
        for (; word(field) != 0; field += 2) name += static_cast<char16_t>(word(field));
        field += 2;
      }
      return name;
    };
    ResEntry entry;
    entry.type = readName();
    entry.name = readName();
    // Names given as text can end off a four-byte boundary, and the fixed fields start at the next
    // one.
    field = (field + 3) & ~size_t{3};
    // Four bytes of data version and two of memory flags come before the language.
    entry.language = word(field + 6);
    entry.data = file.substr(at + headerSize, dataSize);
    // This leaves out the empty entry that opens each 32-bit .res file.
    if (dataSize > 0) entries.push_back(entry);
    at = (at + headerSize + dataSize + 3) & ~size_t{3};
  }
  return entries;
}

bool RunWindres(const std::string& script, const std::string& output) {
  const std::string command =
      std::string("'") + ZEROD_WINDRES + "' --codepage=65001 --include-dir='" + ZEROD_RC_INCLUDE +
      "' --output-format=res -i '" + script + "' -o '" + output + "' 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ExpectSameAsWindres(HMODULE hModule, const std::string& script, size_t expectedCount) {
  char szDir[] = "/tmp/zerod-windres-XXXXXX";
  ASSERT_NE(mkdtemp(szDir), nullptr);
  const std::string res = std::string(szDir) + "/out.res";
  ASSERT_TRUE(RunWindres(script, res)) << script;
  const std::vector<ResEntry> entries = ReadRes(res);
  // Everything needed is in memory by now. Removing the directory before the loop means that a
  // fatal assertion in there cannot leave it behind.
  std::system(("rm -rf '" + std::string(szDir) + "'").c_str());
  // Without the count, an empty list would pass, because the loop would have nothing to compare.
  EXPECT_EQ(entries.size(), expectedCount);
  for (const ResEntry& entry : entries) {
    // String tables and version resources, all with identifiers.
    ASSERT_TRUE(entry.type == u"#\x0006" || entry.type == u"#\x0010");
    ASSERT_EQ(entry.name[0], u'#');
    const WORD type = entry.type[1];
    const WORD name = entry.name[1];
    // A neutral entry is found this way as well, since a neutral request prefers the neutral
    // block.
    HRSRC hResource =
        FindResourceExA(hModule, MAKEINTRESOURCE(type), MAKEINTRESOURCE(name), entry.language);
    ASSERT_NE(hResource, nullptr) << "type " << type << " name " << name << " language "
                                  << entry.language;
    const DWORD size = SizeofResource(hModule, hResource);
    const auto* data = static_cast<const char*>(LockResource(LoadResource(hModule, hResource)));
    // Both strings carry their length, so zero bytes inside the data are compared too.
    EXPECT_EQ(std::string(data, size), entry.data)
        << "type " << type << " name " << name << " language " << entry.language;
  }
}

TEST_F(FixtureModule, CompiledLikeWindres) {
  ExpectSameAsWindres(s_hFixture, std::string(ZEROD_RC_FIXTURES) + "/fixture.rc", 14);
}

TEST(ProgramResources, CompiledLikeWindres) {
  // The three entries are string block 1 in two languages and the version resource.
  ExpectSameAsWindres(nullptr, ZEROD_PRODUCT_SCRIPT, 3);
}

}  // namespace
