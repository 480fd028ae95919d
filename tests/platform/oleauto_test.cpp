#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

uint32_t LengthPrefix(BSTR text) {
  uint32_t length;
  std::memcpy(&length, reinterpret_cast<const char*>(text) - 4, sizeof(length));
  return length;
}

TEST(Bstr, LayoutHasByteLengthPrefixAndTerminator) {
  BSTR text = SysAllocString(u"\uD55C\uAE00 ok");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(LengthPrefix(text), 10u);
  EXPECT_EQ(SysStringLen(text), 5u);
  EXPECT_EQ(SysStringByteLen(text), 10u);
  EXPECT_EQ(text[5], u'\0');
  EXPECT_EQ(std::u16string(text), u"\uD55C\uAE00 ok");
  SysFreeString(text);
}

TEST(Bstr, AllocateByLength) {
  BSTR part = SysAllocStringLen(u"abcdef", 3);
  EXPECT_EQ(std::u16string(part), u"abc");
  EXPECT_EQ(SysStringLen(part), 3u);
  SysFreeString(part);

  BSTR withNul = SysAllocStringLen(u"a\0b", 3);  // embedded zero counts
  EXPECT_EQ(SysStringLen(withNul), 3u);
  EXPECT_EQ(withNul[2], u'b');
  SysFreeString(withNul);

  BSTR blank = SysAllocStringLen(nullptr, 4);  // room to fill, terminated
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(SysStringLen(blank), 4u);
  EXPECT_EQ(blank[4], u'\0');
  blank[0] = u'x';
  SysFreeString(blank);

  BSTR empty = SysAllocStringLen(u"", 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  EXPECT_EQ(empty[0], u'\0');
  SysFreeString(empty);
}

TEST(Bstr, AllocateByBytes) {
  BSTR odd = SysAllocStringByteLen("abc", 3);
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(SysStringByteLen(odd), 3u);
  EXPECT_EQ(SysStringLen(odd), 1u);
  EXPECT_EQ(std::memcmp(odd, "abc\0\0", 5), 0);
  SysFreeString(odd);
  BSTR blank = SysAllocStringByteLen(nullptr, 6);
  EXPECT_EQ(SysStringLen(blank), 3u);
  SysFreeString(blank);
}

TEST(Bstr, NullStrings) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);  // too long: no allocation
}

TEST(Variant, InitAndClear) {
  VARIANT value;
  std::memset(&value, 0xAB, sizeof(value));
  VariantInit(&value);
  EXPECT_EQ(V_VT(&value), VT_EMPTY);

  V_VT(&value) = VT_BSTR;
  V_BSTR(&value) = SysAllocString(u"owned");  // freed by VariantClear (ASan reports a leak)
  EXPECT_EQ(VariantClear(&value), S_OK);
  EXPECT_EQ(V_VT(&value), VT_EMPTY);

  V_VT(&value) = VT_I4;
  V_I4(&value) = 42;
  EXPECT_EQ(VariantClear(&value), S_OK);
  EXPECT_EQ(V_VT(&value), VT_EMPTY);

  V_VT(&value) = 0x7777;
  EXPECT_EQ(VariantClear(&value), DISP_E_BADVARTYPE);
  EXPECT_EQ(V_VT(&value), 0x7777);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(Variant, CopyDuplicatesStrings) {
  VARIANT source, dest;
  VariantInit(&source);
  VariantInit(&dest);
  V_VT(&source) = VT_BSTR;
  V_BSTR(&source) = SysAllocString(u"text");
  V_VT(&dest) = VT_BSTR;
  V_BSTR(&dest) = SysAllocString(u"old");  // cleared by the copy
  ASSERT_EQ(VariantCopy(&dest, &source), S_OK);
  EXPECT_EQ(V_VT(&dest), VT_BSTR);
  EXPECT_NE(V_BSTR(&dest), V_BSTR(&source));
  EXPECT_EQ(std::u16string(V_BSTR(&dest)), u"text");
  VariantClear(&source);
  EXPECT_EQ(std::u16string(V_BSTR(&dest)), u"text");

  V_VT(&source) = VT_R8;
  V_R8(&source) = 2.5;
  ASSERT_EQ(VariantCopy(&dest, &source), S_OK);
  EXPECT_EQ(V_VT(&dest), VT_R8);
  EXPECT_EQ(V_R8(&dest), 2.5);
}

}  // namespace
