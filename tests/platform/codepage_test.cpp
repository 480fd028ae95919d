#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "scoped_setting.h"

namespace {

std::u16string ToWide(UINT codePage, const std::string& bytes, DWORD flags = 0) {
  const int needed = MultiByteToWideChar(codePage, flags, bytes.data(),
                                         static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string wide(needed, u'\0');
  if (needed > 0) {
    EXPECT_EQ(MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()),
                                  wide.data(), needed),
              needed);
  }
  return wide;
}

std::string ToMultiByte(UINT codePage, const std::u16string& wide, BOOL* usedDefault = nullptr,
                        const char* defaultChar = nullptr) {
  const int needed = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, defaultChar, usedDefault);
  std::string bytes(needed, '\0');
  if (needed > 0) {
    EXPECT_EQ(WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()),
                                  bytes.data(), needed, defaultChar, usedDefault),
              needed);
  }
  return bytes;
}

struct RoundTripCase {
  const char* name;
  UINT codePage;
  std::string bytes;
  std::u16string wide;
};

std::string CaseName(const ::testing::TestParamInfo<RoundTripCase>& info) {
  return info.param.name;
}

class CodePageRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(CodePageRoundTrip, ConvertsBothWays) {
  const RoundTripCase& c = GetParam();
  EXPECT_EQ(ToWide(c.codePage, c.bytes), c.wide);
  BOOL usedDefault = TRUE;
  EXPECT_EQ(ToMultiByte(c.codePage, c.wide, c.codePage == CP_UTF8 ? nullptr : &usedDefault),
            c.bytes);
  if (c.codePage != CP_UTF8) {
    EXPECT_FALSE(usedDefault);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CodePageRoundTrip,
    ::testing::Values(
        RoundTripCase{"Cp949Hangul", 949, "\xC7\xD1\xB1\xDB", u"\uD55C\uAE00"},  // 한글
        RoundTripCase{"Cp949BetweenAscii", 949, "a\xB0\xA1z", u"a\uAC00z"},  // 가 between ASCII
        RoundTripCase{"Cp949Extended", 949, "\x81\x41", u"\uAC02"},          // extended hangul
        RoundTripCase{"Cp932TrailBackslash", 932, "\x95\x5C", u"\u8868"},    // 表: trail byte '\'
        RoundTripCase{"Cp932TrailThenBackslash", 932, "\x83\x5C\\",
                      u"\u30BD\\"},  // ソ then a real '\'
        RoundTripCase{"Cp932HalfWidthKana", 932, "\xB1\xDF", u"\uFF71\uFF9F"},  // half-width kana
        RoundTripCase{"Cp932WindowsExtraBytes", 932, "\x80\xA0\xFD",
                      u"\u0080\uF8F0\uF8F1"},  // Windows' extra bytes
        RoundTripCase{"Cp936HanziAndEuro", 936, "\xD6\xD0\xCE\xC4\x80",
                      u"\u4E2D\u6587\u20AC"},                                   // 中文€
        RoundTripCase{"Cp950Hanzi", 950, "\xA4\xA4\xA4\xE5", u"\u4E2D\u6587"},  // 中文
        RoundTripCase{"Cp1252HighBytes", 1252, "\x80\x81\x8D\x9F\xE9\xFF",
                      u"\u20AC\u0081\u008D\u0178\u00E9\u00FF"},
        RoundTripCase{"Cp1252EmbeddedNul", 1252, std::string("a\0b", 3),
                      std::u16string(u"a\0b", 3)},
        RoundTripCase{"Utf8BasicPlane", CP_UTF8, "\xED\x95\x9C\xC3\xA9", u"\uD55C\u00E9"},
        RoundTripCase{"Utf8SurrogatePair", CP_UTF8, "\xF0\x9F\x98\x80", u"\U0001F600"}),
    CaseName);

// Every double-byte character a code page defines converts back to bytes that mean the same.
TEST(CodePageTables, EveryDefinedPairRoundTrips) {
  for (UINT codePage : {932u, 936u, 949u, 950u}) {
    int defined = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      if (!IsDBCSLeadByteEx(codePage, static_cast<BYTE>(lead))) continue;
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        WCHAR unit = 0;
        if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes, 2, &unit, 1) != 1) continue;
        ++defined;
        char back[2] = {};
        BOOL usedDefault = TRUE;
        ASSERT_EQ(WideCharToMultiByte(codePage, 0, &unit, 1, back, 2, nullptr, &usedDefault), 2)
            << codePage << " " << std::hex << lead << trail;
        EXPECT_FALSE(usedDefault);
        WCHAR again = 0;
        ASSERT_EQ(MultiByteToWideChar(codePage, 0, back, 2, &again, 1), 1);
        EXPECT_EQ(again, unit) << codePage << " " << std::hex << lead << trail;
      }
    }
    EXPECT_GT(defined, 7000) << codePage;  // every one of them holds thousands
  }
}

TEST(LeadBytes, FollowEachCodePage) {
  struct Case {
    UINT codePage;
    BYTE byte;
    BOOL lead;
  };
  const Case cases[] = {
      {932, 0x80, FALSE},  {932, 0x81, TRUE},   {932, 0x9F, TRUE},      {932, 0xA0, FALSE},
      {932, 0xB1, FALSE},  {932, 0xE0, TRUE},   {932, 0xFC, TRUE},      {932, 0xFD, FALSE},
      {949, 0x80, FALSE},  {949, 0x81, TRUE},   {949, 0xC7, TRUE},      {949, 0xFE, TRUE},
      {949, 0xFF, FALSE},  {936, 0x81, TRUE},   {950, 0xA4, TRUE},      {950, 0x7F, FALSE},
      {1252, 0x81, FALSE}, {1252, 0xE9, FALSE}, {CP_UTF8, 0xE9, FALSE}, {932, 0x5C, FALSE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsDBCSLeadByteEx(c.codePage, c.byte), c.lead)
        << c.codePage << " " << std::hex << int(c.byte);
}

TEST(LeadBytes, AnsiFollowsTheSetting) {
  ScopedSetting acp("ZEROD_ACP", "949");
  EXPECT_TRUE(IsDBCSLeadByte(0xC7));
  EXPECT_TRUE(IsDBCSLeadByteEx(CP_ACP, 0xC7));
  ScopedSetting western("ZEROD_ACP", "1252");
  EXPECT_FALSE(IsDBCSLeadByte(0xC7));
}

TEST(GetACP, SettingWinsThenLang) {
  struct Case {
    const char* acp;
    const char* lang;
    UINT expected;
  };
  const Case cases[] = {
      {"932", "ko_KR.UTF-8", 932},   {nullptr, "ko_KR.UTF-8", 949}, {nullptr, "ja_JP.UTF-8", 932},
      {nullptr, "zh_CN.UTF-8", 936}, {nullptr, "zh_TW.UTF-8", 950}, {nullptr, "en_US.UTF-8", 1252},
      {nullptr, nullptr, 1252},      {"437", "ko_KR", 949},  // a code page the layer lacks
  };
  for (const Case& c : cases) {
    ScopedSetting acp("ZEROD_ACP", c.acp);
    ScopedSetting lang("LANG", c.lang);
    EXPECT_EQ(GetACP(), c.expected) << (c.acp ? c.acp : "-") << " " << (c.lang ? c.lang : "-");
  }
}

TEST(MultiByteToWideChar, AnsiUsesTheConfiguredCodePage) {
  {
    ScopedSetting acp("ZEROD_ACP", "949");
    EXPECT_EQ(ToWide(CP_ACP, "\xC7\xD1"), u"\uD55C");
  }
  ScopedSetting acp("ZEROD_ACP", "1252");
  EXPECT_EQ(ToWide(CP_ACP, "\xC7\xD1"), u"\u00C7\u00D1");
}

TEST(MultiByteToWideChar, MinusOneLengthIncludesTheTerminator) {
  EXPECT_EQ(MultiByteToWideChar(949, 0,
                                "\xC7\xD1"
                                "a",
                                -1, nullptr, 0),
            3);
  WCHAR buffer[8];
  ASSERT_EQ(MultiByteToWideChar(949, 0,
                                "\xC7\xD1"
                                "a",
                                -1, buffer, 8),
            3);
  EXPECT_EQ(std::u16string(buffer, 3), std::u16string(u"\uD55Ca\0", 3));
  // An explicit length converts exactly that much and adds no terminator.
  EXPECT_EQ(MultiByteToWideChar(949, 0,
                                "\xC7\xD1"
                                "a",
                                2, nullptr, 0),
            1);
}

TEST(MultiByteToWideChar, TooSmallBufferFails) {
  WCHAR buffer[4] = {u'x', u'x', u'x', u'x'};
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, buffer, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // A supplementary character needs both halves of its pair.
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x98\x80", 4, buffer, 1), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, buffer, 4), 4);
}

TEST(MultiByteToWideChar, BadArgumentsAndFlags) {
  WCHAR buffer[4];
  struct Case {
    UINT codePage;
    DWORD flags;
    const char* text;
    int length;
    WCHAR* out;
    int outLength;
    DWORD error;
  };
  const Case cases[] = {
      {CP_UTF8, 0, nullptr, -1, buffer, 4, ERROR_INVALID_PARAMETER},
      {CP_UTF8, 0, "a", 0, buffer, 4, ERROR_INVALID_PARAMETER},
      {CP_UTF8, 0, "a", -2, buffer, 4, ERROR_INVALID_PARAMETER},
      {CP_UTF8, 0, "a", 1, buffer, -1, ERROR_INVALID_PARAMETER},
      {CP_UTF8, 0, "a", 1, nullptr, 4, ERROR_INVALID_PARAMETER},
      {12345, 0, "a", 1, buffer, 4, ERROR_INVALID_PARAMETER},
      {CP_UTF8, MB_PRECOMPOSED, "a", 1, buffer, 4, ERROR_INVALID_FLAGS},
      {1252, MB_PRECOMPOSED | MB_COMPOSITE, "a", 1, buffer, 4, ERROR_INVALID_FLAGS},
      {1252, 0x1000, "a", 1, buffer, 4, ERROR_INVALID_FLAGS},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(c.codePage, c.flags, c.text, c.length, c.out, c.outLength), 0);
    EXPECT_EQ(GetLastError(), c.error) << c.codePage << " " << c.flags << " " << c.length;
  }
  EXPECT_EQ(MultiByteToWideChar(1252, MB_PRECOMPOSED, "a", 1, buffer, 4), 1);
}

TEST(MultiByteToWideChar, InvalidSequences) {
  struct Case {
    UINT codePage;
    std::string bytes;
    std::u16string lenient;
  };
  const Case cases[] = {
      {CP_UTF8, "\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong: two bad bytes
      {CP_UTF8, "a\xE2\x82z", u"a\uFFFDz"},                        // truncated: one replacement
      {CP_UTF8, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
      {CP_UTF8, "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {CP_UTF8, "\xE2\x82", u"\uFFFD"},                            // cut at the end
      {CP_UTF8, "\xFF", u"\uFFFD"},
      {932, "\x95", u"\u30FB"},  // lead byte at the end
      {932,
       "\x95"
       "1",
       u"\u30FB"
       "1"},  // lead byte before a digit
      {949, "\xC7\x20", u"? "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToWide(c.codePage, c.bytes), c.lenient) << c.codePage;
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(c.codePage, MB_ERR_INVALID_CHARS, c.bytes.data(),
                                  static_cast<int>(c.bytes.size()), nullptr, 0),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  }
  // 1252 defines every byte.
  EXPECT_EQ(ToWide(1252, "\x81\x90", MB_ERR_INVALID_CHARS), u"\u0081\u0090");
}

TEST(WideCharToMultiByte, UnmappableCharactersBecomeTheDefault) {
  struct Case {
    UINT codePage;
    std::u16string wide;
    const char* defaultChar;
    std::string expected;
  };
  const Case cases[] = {
      {1252, u"a\uD55Cb", nullptr, "a?b"},
      {1252, u"\uD55C", "*", "*"},
      {949, u"\u0E01\uD55C", nullptr, "?\xC7\xD1"},  // Thai has no place in 949
      {932, u"\uD55C", nullptr, "?"},
      {932, u"\uD55C", "\x81\x45", "\x81\x45"},  // a double-byte default character
      {949, u"\U0001F600", nullptr, "??"},       // each half of the pair
      {1252, u"\u0100", nullptr, "?"},           // no best fit
  };
  for (const Case& c : cases) {
    BOOL usedDefault = FALSE;
    EXPECT_EQ(ToMultiByte(c.codePage, c.wide, &usedDefault, c.defaultChar), c.expected)
        << c.codePage;
    EXPECT_TRUE(usedDefault);
  }
  // The caller need not ask whether the default was used.
  EXPECT_EQ(ToMultiByte(1252, u"\uD55C"), "?");
}

TEST(WideCharToMultiByte, SizesAndBuffers) {
  EXPECT_EQ(WideCharToMultiByte(949, 0, u"\uD55Ca", -1, nullptr, 0, nullptr, nullptr), 4);
  char buffer[8];
  ASSERT_EQ(WideCharToMultiByte(949, 0, u"\uD55Ca", -1, buffer, 8, nullptr, nullptr), 4);
  EXPECT_EQ(std::string(buffer, 4), std::string("\xC7\xD1"
                                                "a\0",
                                                4));
  // A double-byte character is never split.
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(949, 0, u"\uD55C", 1, buffer, 1, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\uD55C", 1, buffer, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\uD55C", 1, buffer, 3, nullptr, nullptr), 3);
}

TEST(WideCharToMultiByte, BadArgumentsAndFlags) {
  char buffer[8];
  BOOL used = FALSE;
  struct Case {
    UINT codePage;
    DWORD flags;
    const WCHAR* text;
    int length;
    int outLength;
    const char* defaultChar;
    BOOL* usedDefault;
    DWORD error;
  };
  const Case cases[] = {
      {1252, 0, nullptr, -1, 8, nullptr, nullptr, ERROR_INVALID_PARAMETER},
      {1252, 0, u"a", 0, 8, nullptr, nullptr, ERROR_INVALID_PARAMETER},
      {1252, 0, u"a", 1, -1, nullptr, nullptr, ERROR_INVALID_PARAMETER},
      {777, 0, u"a", 1, 8, nullptr, nullptr, ERROR_INVALID_PARAMETER},
      {CP_UTF8, 0, u"a", 1, 8, "?", nullptr, ERROR_INVALID_PARAMETER},
      {CP_UTF8, 0, u"a", 1, 8, nullptr, &used, ERROR_INVALID_PARAMETER},
      {CP_UTF8, WC_NO_BEST_FIT_CHARS, u"a", 1, 8, nullptr, nullptr, ERROR_INVALID_FLAGS},
      {1252, WC_ERR_INVALID_CHARS, u"a", 1, 8, nullptr, nullptr, ERROR_INVALID_FLAGS},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(c.codePage, c.flags, c.text, c.length, buffer, c.outLength,
                                  c.defaultChar, c.usedDefault),
              0);
    EXPECT_EQ(GetLastError(), c.error) << c.codePage << " " << c.flags;
  }
  EXPECT_EQ(WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, u"a", 1, buffer, 8, nullptr, nullptr),
            1);
}

TEST(WideCharToMultiByte, LoneSurrogatesInUtf8) {
  EXPECT_EQ(ToMultiByte(CP_UTF8,
                        u"a\xD800"
                        "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(ToMultiByte(CP_UTF8, std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"a\xD800", 2, nullptr, 0, nullptr,
                                nullptr),
            0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST(CharNextPrev, StepOverDoubleByteCharacters) {
  ScopedSetting acp("ZEROD_ACP", "932");
  const char text[] = "a\x95\x5C\\";  // a, 表 (trail byte '\'), '\'
  EXPECT_EQ(CharNextA(text), text + 1);
  EXPECT_EQ(CharNextA(text + 1), text + 3);
  EXPECT_EQ(CharNextA(text + 4), text + 4);  // stays on the terminator
  EXPECT_EQ(CharPrevA(text, text + 4), text + 3);
  EXPECT_EQ(CharPrevA(text, text + 3), text + 1);
  EXPECT_EQ(CharPrevA(text, text + 1), text);
  EXPECT_EQ(CharPrevA(text, text), text);
  const char cut[] = "\x95";  // lead byte before the terminator
  EXPECT_EQ(CharNextA(cut), cut + 1);
  ScopedSetting western("ZEROD_ACP", "1252");
  EXPECT_EQ(CharNextA(text + 1), text + 2);
}

TEST(LstrFunctions, LengthsCopiesAndComparisons) {
  EXPECT_EQ(lstrlenA("abc"), 3);
  EXPECT_EQ(lstrlenA(nullptr), 0);
  EXPECT_EQ(lstrlenW(u"\uD55C\uAE00"), 2);
  EXPECT_EQ(lstrlenW(nullptr), 0);

  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(lstrcpynA(buffer, "abcdef", 4), buffer);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(lstrcpynA(buffer, "z", 4), buffer);
  EXPECT_STREQ(buffer, "z");
  EXPECT_EQ(lstrcpynA(buffer, nullptr, 4), nullptr);

  EXPECT_EQ(lstrcmpiA("Hello", "hELLO"), 0);
  EXPECT_LT(lstrcmpiA("apple", "Banana"), 0);
  EXPECT_GT(lstrcmpiA("abc", "AB"), 0);
  EXPECT_LT(lstrcmpiA(nullptr, "a"), 0);
  EXPECT_EQ(lstrcmpiA(nullptr, nullptr), 0);

  EXPECT_TRUE(IsBadStringPtrA(nullptr, MAX_PATH));
  EXPECT_FALSE(IsBadStringPtrA("C:\\dir", MAX_PATH));
}

}  // namespace
