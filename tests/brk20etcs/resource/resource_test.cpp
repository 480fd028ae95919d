// CBrk20Exception, FindResourceLang and LoadStringLang over the plug-in's string tables, which
// are linked into this program.
#include <iconv.h>

#include <gtest/gtest.h>

#include <string>

#include "brk20etcs/brk20_exception.h"
#include "brk20etcs/brk20_resource.h"
#include "resources/resource.h"
#include "testing/log/LogCapture.h"
#include "tests/platform/scoped_setting.h"

namespace {

const char kEnglishError[] =
    "[Error: %08X] The program was installed incorrectly. Please restart it.";
const char kKoreanError[] =
    "[Error: %08X] 프로그램이 올바르게 설치되지 않았습니다. 프로그램을 다시 실행하십시오.";
const char kTitle[] = "Paxwell Anti-KeyLogger SP";

// UTF-8 text in another character set, converted by the C library (the oracle).
std::string Convert(const std::string& utf8, const char* charset) {
  iconv_t converter = iconv_open(charset, "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) return "<no converter>";
  std::string out(utf8.size() * 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char* to = out.data();
  size_t outLeft = out.size();
  const size_t done = iconv(converter, &in, &inLeft, &to, &outLeft);
  iconv_close(converter);
  if (done == static_cast<size_t>(-1)) return "<not convertible>";
  out.resize(out.size() - outLeft);
  return out;
}

HMODULE ThisProgram() {
  return ZerodModuleFromAddress(reinterpret_cast<const void*>(&ThisProgram));
}

TEST(LoadStringLang, LanguagesAndTheirFallbacks) {
  const struct {
    const char* user;  // the user's default language
    WORD wLanguage;    // asked for
    UINT uID;
    const char* utf8;  // expected, before conversion to code page 949
  } cases[] = {
      {"0409", 1042, IDS_INSTALL_ERROR, kKoreanError},
      {"0412", 1033, IDS_INSTALL_ERROR, kEnglishError},
      {"0412", 1034, IDS_INSTALL_ERROR, kKoreanError},   // no Spanish: the user's language
      {"0407", 1034, IDS_INSTALL_ERROR, kEnglishError},  // neither has a table: English
      {"0412", BRK20_LANG_USER_DEFAULT, IDS_INSTALL_ERROR, kKoreanError},
      {"0409", BRK20_LANG_USER_DEFAULT, IDS_INSTALL_ERROR, kEnglishError},
      {"0412", 1042, IDS_PRODUCT_TITLE, kTitle},
      {"0409", 1033, IDS_PRODUCT_SHORT_NAME, "zerod25od"},
  };
  ScopedSetting codePage("ZEROD_ACP", "949");
  for (const auto& c : cases) {
    ScopedSetting language("ZEROD_LANGID", c.user);
    CLogCapture log;
    const std::string expected = Convert(c.utf8, "CP949");
    CString strText;
    EXPECT_EQ(LoadStringLang(ThisProgram(), c.uID, c.wLanguage, strText),
              static_cast<int>(expected.size()))
        << c.user << " " << c.wLanguage << " " << c.uID;
    EXPECT_EQ(std::string(strText), expected) << c.user << " " << c.wLanguage << " " << c.uID;
    EXPECT_TRUE(log.Lines().empty());
  }
}

TEST(LoadStringLang, MissingAndEmptyStringsLeaveTheTextAlone) {
  ScopedSetting language("ZEROD_LANGID", "0409");
  CString strText("kept");

  CLogCapture quiet;
  EXPECT_EQ(LoadStringLang(ThisProgram(), 2, 1033, strText), 0);  // empty
  EXPECT_EQ(LoadStringLang(ThisProgram(), 15, 1042, strText), 0);
  EXPECT_TRUE(quiet.Lines().empty());

  // Identifiers whose block number does not fit in 16 bits.
  for (UINT uID : {0x100000u, 0xFFFF0u, 0xFFFFFFF5u}) {
    SetLastError(0);
    EXPECT_EQ(LoadStringLang(ThisProgram(), uID, 1033, strText), 0) << std::hex << uID;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  }
  EXPECT_TRUE(quiet.Lines().empty());

  // A block the module does not have, and a module without resources: reported.
  for (HMODULE hModule : {ThisProgram(), GetModuleHandleA("shell32.dll")}) {
    CLogCapture log;
    EXPECT_EQ(LoadStringLang(hModule, 0xFFFEF, 1033, strText), 0);
    EXPECT_EQ(log.Messages("ASS"), std::vector<std::string>{"hrsrc"});
  }
  EXPECT_STREQ(strText, "kept");
}

TEST(LoadStringLang, TheInstallErrorFormatsWithItsCode) {
  CString strFormat;
  ASSERT_GT(LoadStringLang(ThisProgram(), IDS_INSTALL_ERROR, 1033, strFormat), 0);
  CString strMessage;
  strMessage.Format(strFormat, 5);
  EXPECT_EQ(std::string(strMessage).rfind("[Error: 00000005] ", 0), 0u) << strMessage;
  strMessage.Format(strFormat, 0x22A41005);
  EXPECT_STREQ(strMessage,
               "[Error: 22A41005] The program was installed incorrectly. Please restart it.");
}

TEST(FindResourceLang, GivesTheLockedDataAndTheHandle) {
  ScopedSetting language("ZEROD_LANGID", "0412");
  HRSRC hResInfo = nullptr;
  LPVOID pData = FindResourceLang(ThisProgram(), RT_STRING, MAKEINTRESOURCE(1),
                                  BRK20_LANG_USER_DEFAULT, &hResInfo);
  ASSERT_NE(pData, nullptr);
  EXPECT_EQ(hResInfo, FindResourceExA(ThisProgram(), RT_STRING, MAKEINTRESOURCE(1), 1042));
  EXPECT_EQ(pData, LockResource(LoadResource(ThisProgram(), hResInfo)));
  EXPECT_EQ(FindResourceLang(ThisProgram(), RT_STRING, MAKEINTRESOURCE(1), 1042, nullptr), pData);

  CLogCapture log;
  hResInfo = nullptr;
  EXPECT_EQ(FindResourceLang(ThisProgram(), RT_RCDATA, MAKEINTRESOURCE(1), 1033, &hResInfo),
            nullptr);
  EXPECT_EQ(hResInfo, nullptr);
  EXPECT_EQ(log.Messages("ASS"), std::vector<std::string>{"hrsrc"});
}

TEST(Brk20Exception, CarriesTheThrowSiteAndReportsIt) {
  int nLine = 0;
  CLogCapture log;
  try {
    SetLastError(0x22A41005);
    nLine = __LINE__ + 1;
    throw BRK20_EXCEPTION();
  } catch (CBrk20Exception e) {
    const CBrk20Exception copy = e;
    EXPECT_EQ(copy.GetError(), 0x22A41005u);
    EXPECT_EQ(copy.GetLine(), nLine);
    EXPECT_STREQ(copy.GetFile(), __FILE__);
    copy.Report();
  }
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[ERR]"), std::string::npos) << lines[0];
  const std::string message =
      std::string("[BRK20 Error] ") + __FILE__ + "(" + std::to_string(nLine) + ") : 0x22a41005";
  EXPECT_EQ(lines[0].size() >= message.size() &&
                lines[0].compare(lines[0].size() - message.size(), message.size(), message) == 0,
            true)
      << lines[0];
}

}  // namespace
