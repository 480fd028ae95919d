// GetFileVersionInfoSizeA, GetFileVersionInfoA and VerQueryValueA over real files: this program
// (the plug-in's zerod25od.rc), the fixture library (fixture.rc), a library without a version
// resource, a damaged copy, files that are no modules.
#include <windows.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform/scoped_setting.h"

namespace {

// Reads version information out of files on disk and checks the answers to queries on it, for good
// files, unsuitable ones and damaged ones. VersionBuffer does the usual pair of calls, first the
// size and then the content, and Text puts one query to the resulting buffer. The queries need no
// file any more, so a test can change the buffer or the code page between two of them. Tests that
// need files of their own write them into a temporary directory that lasts for one test.
std::string OwnFile() {
  char szPath[MAX_PATH] = {0};
  EXPECT_GT(GetModuleFileNameA(nullptr, szPath, sizeof szPath), 0u);
  return szPath;
}

// The whole buffer GetFileVersionInfoA fills; empty when the file has none.
std::vector<BYTE> VersionBuffer(const std::string& file) {
  // Starts at 1 so that the check for 0 proves the call has written it.
  DWORD dwHandle = 1;
  const DWORD dwSize = GetFileVersionInfoSizeA(file.c_str(), &dwHandle);
  EXPECT_EQ(dwHandle, 0u);
  // Callers have to check for an empty buffer before they query it, because its data pointer may
  // be null.
  if (dwSize == 0) return {};
  std::vector<BYTE> buffer(dwSize, 0xCC);
  EXPECT_TRUE(GetFileVersionInfoA(file.c_str(), 0, dwSize, buffer.data())) << file;
  return buffer;
}

// The text of a query, or "<none>" with the last error kept in *pError.
std::string Text(const std::vector<BYTE>& buffer, const char* subBlock, DWORD* pError = nullptr,
                 UINT* pLength = nullptr) {
  // Both outputs start with values no query would return, so the checks on failure show that they
  // were reset to null and 0 and not merely left alone.
  LPVOID pValue = reinterpret_cast<LPVOID>(1);
  UINT nLength = 99;
  SetLastError(0);
  const BOOL bFound = VerQueryValueA(buffer.data(), subBlock, &pValue, &nLength);
  // Read straight after the query, before another call can change the last error.
  if (pError) *pError = GetLastError();
  if (pLength) *pLength = nLength;
  if (!bFound) {
    EXPECT_EQ(nLength, 0u) << subBlock;
    EXPECT_EQ(pValue, nullptr) << subBlock;
    return "<none>";
  }
  // The value is copied up to its first zero byte, so this helper suits texts only. Binary values
  // such as the translation table are queried directly.
  return static_cast<const char*>(pValue);
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Gives each test a fresh directory for text files, truncated files and altered copies of a
// module.
class VersionFiles : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zerod-version-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = m_dir + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::string m_dir;
};

TEST(ProductVersion, EveryStringOfTheProgramFile) {
  const std::vector<BYTE> buffer = VersionBuffer(OwnFile());
  ASSERT_FALSE(buffer.empty());
  const struct {
    const char* name;
    const char* value;
  } cases[] = {
      {"CompanyName", "Kestor, Inc."},
      {"FileDescription", "Paxwell"},
      {"FileVersion", "2, 5, 0, 41"},
      {"InternalName", "Paxwell"},
      {"MIMEType", "application/kestor/vrt/zerod25od"},
      {"OriginalFilename", "zerod25od.dll"},
      {"ProductName", "Paxwell Anti-keylogger"},
      {"ProductVersion", "2, 5, 0, 41"},
      {"Comments", ""},
      {"LegalTrademarks", ""},
      {"PrivateBuild", ""},
      {"SpecialBuild", ""},
  };
  for (const auto& c : cases) {
    UINT nLength = 0;
    // The block name is the language and code page in hexadecimal: 0409 and 04E4, which is 1252.
    const std::string subBlock = std::string("\\StringFileInfo\\040904E4\\") + c.name;
    EXPECT_EQ(Text(buffer, subBlock.c_str(), nullptr, &nLength), c.value) << c.name;
    // The length includes the terminator, so an empty value such as Comments reports 1 and not 0.
    EXPECT_EQ(nLength, std::strlen(c.value) + 1) << c.name;
  }
  // A string that is absent differs from one that is present but empty, like those at the end of
  // the table.
  EXPECT_EQ(Text(buffer, "\\StringFileInfo\\040904E4\\LegalCopyright"), "<none>");

  LPVOID pValue = nullptr;
  UINT nLength = 0;
  // A lone backslash asks for the root block, whose value is the fixed, binary part of the version
  // information.
  ASSERT_TRUE(VerQueryValueA(buffer.data(), "\\", &pValue, &nLength));
  ASSERT_EQ(nLength, sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, pValue, sizeof fixed);
  EXPECT_EQ(fixed.dwSignature, static_cast<DWORD>(VS_FFI_SIGNATURE));
  EXPECT_EQ(fixed.dwStrucVersion, static_cast<DWORD>(VS_FFI_STRUCVERSION));
  // Each dword packs two parts of the version, the first in its upper half. For 2, 5, 0, 41 the
  // upper dword is 2 * 65536 + 5 = 0x00020005 and the lower one 0 * 65536 + 41 = 0x00000029.
  EXPECT_EQ(fixed.dwFileVersionMS, 0x00020005u);
  EXPECT_EQ(fixed.dwFileVersionLS, 0x00000029u);
  EXPECT_EQ(fixed.dwProductVersionMS, 0x00020005u);
  EXPECT_EQ(fixed.dwProductVersionLS, 0x00000029u);
  EXPECT_EQ(fixed.dwFileFlagsMask, static_cast<DWORD>(VS_FFI_FILEFLAGSMASK));
  EXPECT_EQ(fixed.dwFileFlags, 0u);
  EXPECT_EQ(fixed.dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_DLL));

  ASSERT_TRUE(VerQueryValueA(buffer.data(), "\\VarFileInfo\\Translation", &pValue, &nLength));
  // One pair of language and code page takes four bytes.
  ASSERT_EQ(nLength, 4u);
  DWORD dwTranslation = 0;
  std::memcpy(&dwTranslation, pValue, sizeof dwTranslation);
  EXPECT_EQ(dwTranslation, 0x04E40409u);  // language 0x0409 low, code page 1252 high
}

TEST(ProductVersion, TheFileHoldsTheResourceOfTheModule) {
  // What the file gives is the block FindResource finds in the loaded module.
  const std::vector<BYTE> buffer = VersionBuffer(OwnFile());
  HRSRC hResource = FindResourceA(nullptr, MAKEINTRESOURCE(1), RT_VERSION);
  ASSERT_NE(hResource, nullptr);
  const DWORD dwSize = SizeofResource(nullptr, hResource);
  // The buffer may be longer than the resource; only the part they share is compared. The size
  // check keeps memcmp inside the buffer.
  ASSERT_GE(buffer.size(), dwSize);
  EXPECT_EQ(std::memcmp(buffer.data(), LockResource(LoadResource(nullptr, hResource)), dwSize), 0);
}

TEST(ProductVersion, NamesCompareWithoutCaseAndMissingOnesFail) {
  const std::vector<BYTE> buffer = VersionBuffer(OwnFile());
  ASSERT_FALSE(buffer.empty());
  // Leading backslashes may be missing, doubled or trailing ones do no harm, and case does not
  // matter. A name must match whole, however: both the shorter Company and the longer CompanyNameX
  // fail. A different code page in the block name is not replaced by the one that exists, and a
  // string has nothing below it.
  const struct {
    const char* subBlock;
    const char* text;  // "<none>": not found
  } cases[] = {
      {"\\stringfileinfo\\040904e4\\companyname", "Kestor, Inc."},
      {"StringFileInfo\\040904E4\\CompanyName", "Kestor, Inc."},
      {"\\\\StringFileInfo\\\\040904E4\\CompanyName\\", "Kestor, Inc."},
      {"\\StringFileInfo\\040904B0\\CompanyName", "<none>"},
      {"\\StringFileInfo\\040904E4\\Company", "<none>"},
      {"\\StringFileInfo\\040904E4\\CompanyNameX", "<none>"},
      {"\\StringFileInfo\\040904E4\\CompanyName\\More", "<none>"},
      {"\\NoSuchBlock", "<none>"},
  };
  for (const auto& c : cases) {
    DWORD dwError = 0;
    EXPECT_EQ(Text(buffer, c.subBlock, &dwError), c.text) << c.subBlock;
    if (std::string(c.text) == "<none>") {
      EXPECT_EQ(dwError, static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND)) << c.subBlock;
    }
  }
}

TEST(FixtureVersion, TextsInTheAnsiCodePageAndBinaryValues) {
  const std::vector<BYTE> buffer = VersionBuffer(ZEROD_FIXTURE_MODULE);
  ASSERT_FALSE(buffer.empty());
  {
    // The buffer was filled before either setting took effect, and the two scopes get different
    // bytes from it. The conversion to the code page therefore happens in the query and not when
    // the file is read.
    ScopedSetting codePage("ZEROD_ACP", "949");
    UINT nLength = 0;
    EXPECT_EQ(Text(buffer, "\\StringFileInfo\\041203B5\\ProductName", nullptr, &nLength),
              "\xb0\xa1\xb3\xaa\xb4\xd9 fixture");
    // Three Korean characters of two bytes, eight more for " fixture" and the terminator: 6 + 8 +
    // 1 = 15.
    EXPECT_EQ(nLength, 15u);
  }
  {
    ScopedSetting codePage("ZEROD_ACP", "1252");  // no such characters: replaced
    // Each character that code page 1252 lacks becomes one question mark, not one for each of its
    // bytes.
    EXPECT_EQ(Text(buffer, "\\StringFileInfo\\041203B5\\ProductName"), "??? fixture");
  }
  EXPECT_EQ(Text(buffer, "\\StringFileInfo\\040904B0\\ProductName"), "fixture");
  EXPECT_EQ(Text(buffer, "\\StringFileInfo\\041203B5\\Comments"), "");

  LPVOID pValue = nullptr;
  UINT nLength = 0;
  ASSERT_TRUE(VerQueryValueA(buffer.data(), "\\VarFileInfo\\Translation", &pValue, &nLength));
  // Two pairs of four bytes, in file order 0x0412 with 0x03B5 (949) and 0x0409 with 0x04B0 (1200),
  // the low byte of each word first.
  ASSERT_EQ(nLength, 8u);
  EXPECT_EQ(std::memcmp(pValue, "\x12\x04\xb5\x03\x09\x04\xb0\x04", 8), 0);
  ASSERT_TRUE(VerQueryValueA(buffer.data(), "\\", &pValue, &nLength));
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, pValue, sizeof fixed);
  // The file version is 1, 2, 3, 4 and the product version 5, 6, 0, 0, packed two to a dword.
  EXPECT_EQ(fixed.dwFileVersionMS, 0x00010002u);
  EXPECT_EQ(fixed.dwFileVersionLS, 0x00030004u);
  EXPECT_EQ(fixed.dwProductVersionMS, 0x00050006u);
  EXPECT_EQ(fixed.dwProductVersionLS, 0u);
  EXPECT_EQ(fixed.dwFileFlags, static_cast<DWORD>(VS_FF_PRERELEASE | VS_FF_PRIVATEBUILD));

  // Blocks have no value of their own.
  EXPECT_EQ(Text(buffer, "\\StringFileInfo"), "");
}

TEST_F(VersionFiles, FilesWithoutAVersionResource) {
  const std::string text = Write("notes.txt", "not a module\n");
  // The literal is split because E is a hexadecimal digit and would otherwise be taken into the
  // \x7f escape.
  const std::string tiny = Write("tiny",
                                 "\x7f"
                                 "EL");
  // 7 + 57 = 64 bytes, the full size of a 64-bit ELF header. The magic number is right, so it is
  // the second 02, marking big-endian data, that sets this file apart from a usable one.
  const std::string bigEndian = Write("big", std::string("\x7f"
                                                         "ELF\x02\x02\x01",
                                                         7) +
                                                 std::string(57, '\0'));
  // A missing file and a missing directory give different errors. Anything that exists but is no
  // usable module, the directory itself included, is a bad format. The dependent library is a
  // proper module and merely lacks the resource, hence the other error.
  const struct {
    std::string file;
    DWORD error;
  } cases[] = {
      {m_dir + "/missing.dll", ERROR_FILE_NOT_FOUND},
      {m_dir + "/nowhere/missing.dll", ERROR_PATH_NOT_FOUND},
      {text, ERROR_BAD_EXE_FORMAT},
      {tiny, ERROR_BAD_EXE_FORMAT},
      {bigEndian, ERROR_BAD_EXE_FORMAT},
      {m_dir, ERROR_BAD_EXE_FORMAT},
      {ZEROD_DEPENDENT_MODULE, ERROR_RESOURCE_TYPE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    // Set to 7 so that the check below shows the handle is cleared on failure as well.
    DWORD dwHandle = 7;
    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSizeA(c.file.c_str(), &dwHandle), 0u) << c.file;
    EXPECT_EQ(GetLastError(), c.error) << c.file;
    EXPECT_EQ(dwHandle, 0u);
    BYTE buffer[64];
    SetLastError(0);
    // The second function has to find the same error by itself, without relying on an earlier call
    // for the size.
    EXPECT_FALSE(GetFileVersionInfoA(c.file.c_str(), 0, sizeof buffer, buffer)) << c.file;
    EXPECT_EQ(GetLastError(), c.error) << c.file;
  }
}

TEST_F(VersionFiles, ADamagedBlockIsRefused) {
  // The fixture with its root claiming more bytes than its section holds.
  std::string bytes = Slurp(ZEROD_FIXTURE_MODULE);
  // The key is 15 UTF-16 characters, 30 bytes, without the terminator. The explicit length is
  // needed because every second byte is zero.
  const std::string key(reinterpret_cast<const char*>(u"VS_VERSION_INFO"), 30);
  const size_t at = bytes.find(key);
  ASSERT_NE(at, std::string::npos);
  ASSERT_GE(at, 6u);
  // Three words stand before the key: block length, value length and type. The length is the first
  // of them, six bytes back, and now reads 0xFFFF, or 65535.
  bytes[at - 6] = '\xff';
  bytes[at - 5] = '\xff';
  const std::string damaged = Write("damaged.so", bytes);
  SetLastError(0);
  // The damage is already refused when the size is asked for, so no caller gets as far as
  // allocating a buffer for it.
  EXPECT_EQ(GetFileVersionInfoSizeA(damaged.c_str(), nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
}

TEST(VersionQueries, ShortBuffersAndDamagedChildren) {
  const std::string file = ZEROD_FIXTURE_MODULE;
  const DWORD dwSize = GetFileVersionInfoSizeA(file.c_str(), nullptr);
  ASSERT_GT(dwSize, 0u);
  std::vector<BYTE> buffer(dwSize, 0xCC);
  SetLastError(0);
  // One byte too few is refused outright instead of being filled with a shortened block.
  EXPECT_FALSE(GetFileVersionInfoA(file.c_str(), 0, dwSize - 1, buffer.data()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(buffer[0], 0xCC);  // nothing written
  SetLastError(0);
  EXPECT_FALSE(GetFileVersionInfoA(file.c_str(), 0, dwSize, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  ASSERT_TRUE(GetFileVersionInfoA(file.c_str(), 0, dwSize, buffer.data()));
  LPVOID pValue = nullptr;
  UINT nLength = 0;
  SetLastError(0);
  EXPECT_FALSE(VerQueryValueA(buffer.data(), nullptr, &pValue, &nLength));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(VerQueryValueA(nullptr, "\\", &pValue, &nLength));

  // A child claiming to reach beyond its parent ends the search there.
  const std::string key(reinterpret_cast<const char*>(u"StringFileInfo"), 28);
  const auto found = std::search(buffer.begin(), buffer.end(), key.begin(), key.end());
  ASSERT_NE(found, buffer.end());
  // Steps back over the same three header words to the child's own length.
  const size_t child = static_cast<size_t>(found - buffer.begin()) - 6;
  // With the low byte first this makes 0x7FF0, or 32752, more than the parent holds.
  buffer[child] = 0xF0;
  buffer[child + 1] = 0x7F;
  SetLastError(0);
  EXPECT_FALSE(
      VerQueryValueA(buffer.data(), "\\StringFileInfo\\040904B0\\ProductName", &pValue, &nLength));
  // The root is still intact, so this counts as a name not found and not as invalid data, although
  // ProductName lies unchanged in the buffer.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
  // A block that is no version resource at all.
  std::vector<BYTE> other(64, 0);
  // The length of 40 fits into the 64 bytes, so it is not what gives the block away: the key that
  // a version resource begins with is missing.
  other[0] = 40;
  SetLastError(0);
  EXPECT_FALSE(VerQueryValueA(other.data(), "\\", &pValue, &nLength));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
}

}  // namespace
