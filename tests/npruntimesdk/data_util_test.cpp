// Reading, converting and copying script values; strings handed back to the browser.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "npruntimesdk/NPDataUtil.h"
#include "npruntimesdk/npngate.h"
#include "testing/browser/ScriptedBrowser.h"
#include "testing/log/LogCapture.h"

namespace {

NPVariant Void() {
  NPVariant v;
  VOID_TO_NPVARIANT(v);
  return v;
}
NPVariant Null() {
  NPVariant v;
  NULL_TO_NPVARIANT(v);
  return v;
}
NPVariant Bool(bool b) {
  NPVariant v;
  BOOLEAN_TO_NPVARIANT(b, v);
  return v;
}
NPVariant Int(int32_t n) {
  NPVariant v;
  INT32_TO_NPVARIANT(n, v);
  return v;
}
NPVariant Double(double d) {
  NPVariant v;
  DOUBLE_TO_NPVARIANT(d, v);
  return v;
}
NPVariant String(const char* bytes, uint32_t length) {
  NPVariant v;
  STRINGN_TO_NPVARIANT(bytes, length, v);
  return v;
}
NPVariant Object(NPObject* p) {
  NPVariant v;
  OBJECT_TO_NPVARIANT(p, v);
  return v;
}

class DataUtilTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitNpnGate(m_browser.Table()), NPERR_NO_ERROR); }
  CScriptedBrowser m_browser;
};

TEST_F(DataUtilTest, AStringIsCutAtItsFirstZeroByte) {
  CString text("unchanged");
  EXPECT_TRUE(NPVariantToCString(String("ab\0cd", 5), text));
  EXPECT_STREQ(text, "ab");
  EXPECT_EQ(text.GetLength(), 2);
  EXPECT_TRUE(TryNPVariantToCString(String("\xED\x95\x9C", 3), text));  // UTF-8 bytes kept
  EXPECT_STREQ(text, "\xED\x95\x9C");
  EXPECT_TRUE(NPVariantToCString(String(nullptr, 0), text));
  EXPECT_STREQ(text, "");
}

struct CNumberCase {
  NPVariant value;
  BOOL ok;
  int number;
};

TEST_F(DataUtilTest, NumbersAreInt32OrDoublesTruncatedTowardZero) {
  const CNumberCase cases[] = {
      {Int(7), TRUE, 7},
      {Double(-2.9), TRUE, -2},
      {Double(3.99), TRUE, 3},
      {Double(4294967296.0 + 5), TRUE, 5},  // low 32 bits of the 64-bit integer
      {Double(-4294967297.0), TRUE, -1},
      {Double(2147483648.0), TRUE, INT32_MIN},
      {Double(NAN), TRUE, 0},
      {Double(1e300), TRUE, 0},
      {Bool(true), FALSE, 99},
      {String("5", 1), FALSE, 99},
  };
  for (const CNumberCase& c : cases) {
    SCOPED_TRACE(CValue::FromVariant(c.value).Describe());
    int n = 99;
    CLogCapture capture;
    EXPECT_EQ(NPVariantToNumber(c.value, n), c.ok);
    EXPECT_EQ(n, c.number);
    EXPECT_EQ(capture.HasMessage("FALSE"), !c.ok);
  }
}

// Every reader on a value of the wrong type: FALSE, the output untouched, "FALSE" reported by
// NPDataUtil and nothing by the quiet twin.
TEST_F(DataUtilTest, WrongTypesFailLoudlyOrQuietlyAndLeaveTheOutputAlone) {
  struct CReader {
    const char* name;
    std::function<BOOL(const NPVariant&)> loud, quiet;
    NPVariant rightType;
  };
  CString text("kept");
  int n = 42;
  double d = 4.5;
  BOOL b = 7;
  NPObject* pObject = reinterpret_cast<NPObject*>(0x1234);
  const CReader readers[] = {
      {"CString", [&](const NPVariant& v) { return NPVariantToCString(v, text); },
       [&](const NPVariant& v) { return TryNPVariantToCString(v, text); }, String("x", 1)},
      {"Int32", [&](const NPVariant& v) { return NPVariantToInt32(v, n); },
       [&](const NPVariant& v) { return TryNPVariantToInt32(v, n); }, Int(1)},
      {"Double", [&](const NPVariant& v) { return NPVariantToDouble(v, d); },
       [&](const NPVariant& v) { return TryNPVariantToDouble(v, d); }, Double(1.5)},
      {"Bool", [&](const NPVariant& v) { return NPVariantToBool(v, b); },
       [&](const NPVariant& v) { return TryNPVariantToBool(v, b); }, Bool(true)},
      {"Object", [&](const NPVariant& v) { return NPVariantToObject(v, pObject); },
       [&](const NPVariant& v) { return TryNPVariantToObject(v, pObject); },
       Object(m_browser.Page().Window().Np())},
  };
  const NPVariant values[] = {Void(),
                              Null(),
                              Bool(false),
                              Int(3),
                              Double(3.5),
                              String("s", 1),
                              Object(m_browser.Page().Document().Np())};
  for (const CReader& r : readers) {
    for (const NPVariant& v : values) {
      if (v.type == r.rightType.type) continue;
      SCOPED_TRACE(std::string(r.name) + " of " + CValue::FromVariant(v).Describe());
      {
        CLogCapture capture;
        EXPECT_FALSE(r.loud(v));
        EXPECT_EQ(capture.Messages("ASS"), std::vector<std::string>{"FALSE"});
      }
      {
        CLogCapture capture;
        EXPECT_FALSE(r.quiet(v));
        EXPECT_EQ(capture.Messages(), std::vector<std::string>{});
      }
    }
    EXPECT_TRUE(r.loud(r.rightType));
    EXPECT_TRUE(r.quiet(r.rightType));
  }
  EXPECT_STREQ(text, "x");
  EXPECT_EQ(n, 1);
  EXPECT_EQ(d, 1.5);
  EXPECT_EQ(b, TRUE);
  EXPECT_EQ(pObject, m_browser.Page().Window().Np());
}

TEST_F(DataUtilTest, ToOleVariantCoversEverythingButObjects) {
  VARIANT v;
  VariantInit(&v);
  EXPECT_TRUE(NPVariantToVariant(Void(), &v));
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_TRUE(NPVariantToVariant(Null(), &v));
  EXPECT_EQ(v.vt, VT_NULL);
  EXPECT_TRUE(NPVariantToVariant(Bool(true), &v));
  EXPECT_EQ(v.vt, VT_BOOL);
  EXPECT_EQ(v.boolVal, VARIANT_TRUE);
  EXPECT_TRUE(NPVariantToVariant(Bool(false), &v));
  EXPECT_EQ(v.boolVal, VARIANT_FALSE);
  EXPECT_TRUE(NPVariantToVariant(Int(-5), &v));
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, -5);
  EXPECT_TRUE(NPVariantToVariant(Double(2.25), &v));
  EXPECT_EQ(v.vt, VT_R8);
  EXPECT_EQ(v.dblVal, 2.25);
  EXPECT_TRUE(NPVariantToVariant(String("abc", 3), &v));
  ASSERT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(std::basic_string<OLECHAR>(v.bstrVal, SysStringLen(v.bstrVal)),
            (std::basic_string<OLECHAR>{'a', 'b', 'c'}));
  CLogCapture capture;
  EXPECT_FALSE(NPVariantToVariant(Object(m_browser.Page().Window().Np()), &v));
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{});
  VariantClear(&v);
}

TEST_F(DataUtilTest, CopiesAreDeepAndOwnTheirBlockOrReference) {
  NPVariant copy;
  ASSERT_TRUE(CopyNPVariant(&static_cast<const NPVariant&>(String("abc", 3)), &copy));
  ASSERT_EQ(copy.type, NPVariantType_String);
  EXPECT_EQ(copy.value.stringValue.UTF8Length, 3u);
  EXPECT_EQ(std::string(copy.value.stringValue.UTF8Characters, 3), "abc");
  EXPECT_EQ(m_browser.LiveBlocks(), 1u);
  EXPECT_EQ(m_browser.Trace().back(), "memalloc 3");
  NPN_ReleaseVariantValue(&copy);
  EXPECT_EQ(m_browser.LiveBlocks(), 0u);

  const NPVariant empty = String("", 0);
  ASSERT_TRUE(CopyNPVariant(&empty, &copy));
  EXPECT_EQ(copy.type, NPVariantType_String);
  EXPECT_EQ(copy.value.stringValue.UTF8Length, 0u);
  NPN_ReleaseVariantValue(&copy);

  NPObject* pWindow = m_browser.Page().Window().Np();
  const uint32_t before = m_browser.ReferenceCount(pWindow);
  const NPVariant object = Object(pWindow);
  ASSERT_TRUE(CopyNPVariant(&object, &copy));
  EXPECT_EQ(m_browser.ReferenceCount(pWindow), before + 1);
  NPN_ReleaseVariantValue(&copy);
  EXPECT_EQ(m_browser.ReferenceCount(pWindow), before);

  const NPVariant number = Double(1.5);
  ASSERT_TRUE(CopyNPVariant(&number, &copy));
  EXPECT_EQ(copy.type, NPVariantType_Double);
  EXPECT_EQ(copy.value.doubleValue, 1.5);

  CLogCapture capture;
  EXPECT_FALSE(CopyNPVariant(nullptr, &copy));
  EXPECT_TRUE(capture.HasMessage("pSrc && pDst"));
}

TEST_F(DataUtilTest, AFailedAllocationLeavesAValidEmptyString) {
  m_browser.Fail(NpnFunc::memalloc);
  NPVariant copy = Int(9);
  const NPVariant source = String("abc", 3);
  EXPECT_FALSE(CopyNPVariant(&source, &copy));
  EXPECT_EQ(copy.type, NPVariantType_String);
  EXPECT_EQ(copy.value.stringValue.UTF8Length, 0u);
  NPN_ReleaseVariantValue(&copy);  // a valid variant to release

  NPVariant result = Int(9);
  EXPECT_FALSE(CStringToNPVariant("text", &result));
  EXPECT_EQ(result.type, NPVariantType_String);
  EXPECT_EQ(result.value.stringValue.UTF8Length, 0u);
  EXPECT_EQ(m_browser.Errors(), std::vector<std::string>{});
}

TEST_F(DataUtilTest, AnObjectTheBrowserDoesNotRetainIsNotCopied) {
  m_browser.Fail(NpnFunc::retainobject);
  NPObject* pWindow = m_browser.Page().Window().Np();
  const uint32_t before = m_browser.ReferenceCount(pWindow);
  CLogCapture capture;
  NPVariant copy = Int(9);
  const NPVariant object = Object(pWindow);
  EXPECT_FALSE(CopyNPVariant(&object, &copy));
  EXPECT_EQ(copy.type, NPVariantType_Void);
  NPN_ReleaseVariantValue(&copy);
  EXPECT_EQ(m_browser.ReferenceCount(pWindow), before);
  EXPECT_EQ(m_browser.Errors(), std::vector<std::string>{});  // nothing over-released
  EXPECT_TRUE(capture.HasMessage("pRetained"));
}

TEST_F(DataUtilTest, StringsForTheBrowserHaveExactlyTheirBytesAndNoTerminator) {
  NPVariant result;
  ASSERT_TRUE(CStringToNPVariant(CString("12 34"), &result));
  EXPECT_EQ(m_browser.Trace().back(), "memalloc 5");
  EXPECT_EQ(result.type, NPVariantType_String);
  EXPECT_EQ(result.value.stringValue.UTF8Length, 5u);
  EXPECT_EQ(std::string(result.value.stringValue.UTF8Characters, 5), "12 34");
  NPN_ReleaseVariantValue(&result);

  CString withZero("ab");
  withZero += '\0';
  withZero += "cd";
  ASSERT_TRUE(CStringToNPVariant(withZero, &result));
  EXPECT_EQ(result.value.stringValue.UTF8Length, 2u);
  NPN_ReleaseVariantValue(&result);

  ASSERT_TRUE(CStringToNPVariant("", &result));
  EXPECT_EQ(result.value.stringValue.UTF8Length, 0u);
  NPN_ReleaseVariantValue(&result);
}

}  // namespace
