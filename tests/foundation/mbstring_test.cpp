#include <mbstring.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/foundation/AcpScope.h"

namespace {

const unsigned char* U(const char* psz) { return reinterpret_cast<const unsigned char*>(psz); }

TEST(MbString, LeadBytesFollowTheAnsiCodePage) {
  {
    CAcpScope acp("932");
    EXPECT_TRUE(_ismbblead(0x95));
    EXPECT_TRUE(_ismbblead(0xE0));
    EXPECT_FALSE(_ismbblead(0xA5));  // half-width katakana: one byte
    EXPECT_FALSE(_ismbblead('A'));
  }
  {
    CAcpScope acp("949");
    EXPECT_TRUE(_ismbblead(0x81));
    EXPECT_TRUE(_ismbblead(0xB0));
  }
  {
    CAcpScope acp("1252");
    EXPECT_FALSE(_ismbblead(0x95));
    EXPECT_FALSE(_ismbblead(0x81));
  }
}

TEST(MbString, StepsOverDoubleByteCharactersBothWays) {
  CAcpScope acp("932");
  // x, two characters whose trail bytes are lead bytes too (0x95 0x95 is not one), y
  const char* psz = "x\x95\x5C\x88\x9F\x88\x9Fy";
  const unsigned char* p = U(psz);
  EXPECT_EQ(_mbsinc(p), p + 1);
  EXPECT_EQ(_mbsinc(p + 1), p + 3);
  EXPECT_EQ(_mbsinc(p + 3), p + 5);
  EXPECT_EQ(_mbsnextc(p + 1), 0x955Cu);
  EXPECT_EQ(_mbclen(p + 3), 2u);
  EXPECT_EQ(_mbclen(p + 8), 0u);
  EXPECT_EQ(_mbslen(p), 5u);
  EXPECT_EQ(_mbsdec(p, p + 8), p + 7);
  EXPECT_EQ(_mbsdec(p, p + 7), p + 5);
  EXPECT_EQ(_mbsdec(p, p + 5), p + 3);
  EXPECT_EQ(_mbsdec(p, p + 3), p + 1);
  EXPECT_EQ(_mbsdec(p, p + 1), p);
  EXPECT_EQ(_mbsdec(p, p), nullptr);
}

TEST(MbString, LoneLeadByteBeforeTheEndIsOneCharacter) {
  CAcpScope acp("949");
  const unsigned char* p = U("a\x81");
  EXPECT_EQ(_mbsinc(p + 1), p + 2);
  EXPECT_EQ(_mbslen(p), 2u);
  unsigned char sz[] = "a\x81";
  _mbsrev(sz);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(sz)),
            "\x81"
            "a");
}

TEST(MbString, SearchesMatchWholeCharactersOnly) {
  CAcpScope acp("932");
  const unsigned char* p = U("\x95\x5Cz\\\x95\x5C");
  EXPECT_EQ(_mbschr(p, '\\'), p + 3);
  EXPECT_EQ(_mbschr(p, 0x955C), p);
  EXPECT_EQ(_mbschr(p, 0), p + 6);
  EXPECT_EQ(_mbsrchr(p, '\\'), p + 3);
  EXPECT_EQ(_mbsrchr(p, 0x955C), p + 4);
  EXPECT_EQ(_mbsstr(p, U("\\")), p + 3);
  EXPECT_EQ(_mbsstr(p, U("\x5Cz")), nullptr);
  EXPECT_EQ(_mbsstr(p, U("")), p);
  EXPECT_EQ(_mbspbrk(p, U("\\")), p + 3);
  EXPECT_EQ(_mbspbrk(p, U("\x95\x5C")), p);
  EXPECT_EQ(_mbsspn(p, U("\x95\x5Cz")), 3u);
  EXPECT_EQ(_mbscspn(p, U("\\")), 3u);
  EXPECT_EQ(_mbsspnp(p, U("\x95\x5C")), p + 2);
  EXPECT_EQ(_mbsspnp(U("zz"), U("z")), nullptr);
}

TEST(MbString, CaseAndComparison) {
  CAcpScope acp("949");
  unsigned char sz[] =
      "Ab\x81\x41"
      "c\xB0\x61";
  _mbsupr(sz);
  EXPECT_STREQ(reinterpret_cast<char*>(sz),
               "AB\x81\x41"
               "C\xB0\x61");
  _mbslwr(sz);
  EXPECT_STREQ(reinterpret_cast<char*>(sz),
               "ab\x81\x41"
               "c\xB0\x61");
  _mbsrev(sz);
  EXPECT_STREQ(reinterpret_cast<char*>(sz),
               "\xB0\x61"
               "c\x81\x41"
               "ba");
  EXPECT_EQ(_mbsicmp(U("ABC\x81\x41"), U("abc\x81\x41")), 0);
  EXPECT_NE(_mbsicmp(U("\x81\x41"), U("\x81\x61")), 0);  // trail bytes are not letters
  EXPECT_LT(_mbscmp(U("a"), U("b")), 0);
  EXPECT_GT(_mbscmp(U("\x81\x41"), U("z")), 0);
  EXPECT_LT(_mbscmp(U("ab"), U("abc")), 0);
  EXPECT_EQ(_mbscoll(U("same"), U("same")), 0);
  EXPECT_EQ(_mbsicoll(U("SAME"), U("same")), 0);
}

}  // namespace
