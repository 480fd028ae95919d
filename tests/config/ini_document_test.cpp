#include <gtest/gtest.h>

#include <climits>

#include "config/IniDocument.h"
#include "tests/foundation/AcpScope.h"

namespace {

// Counts how often the document parses.
class CCountingDocument : public CIniDocument {
 public:
  int m_nParses = 0;

 protected:
  void Parse(CKesStringArray& arrLines) override {
    m_nParses++;
    CIniDocument::Parse(arrLines);
  }
};

std::string Get(CIniDocument& doc, const char* section, const char* key,
                const char* fallback = "<default>") {
  return static_cast<LPCSTR>(doc.GetString(section, key, fallback));
}

TEST(IniDocument, SectionsKeysQuotesAndBlanks) {
  CIniDocument doc;
  doc.SetText(
      "Sec\r\n"
      "[Sec]\n"
      "  KEY   =   \"Value\"  \n"
      "spaced = \" x \"\n"
      "quotes=\"\"q\"\"\n"
      "semi = a ; b\n"
      "eq=a=b\n"
      "[ \"Quoted Name\" ]\n"
      "k=1\n");
  EXPECT_EQ(Get(doc, "sec", "KEY"), "Value");
  EXPECT_EQ(Get(doc, "SEC", "key"), "Value");
  EXPECT_EQ(Get(doc, "sec", "spaced"), " x ");
  EXPECT_EQ(Get(doc, "sec", "quotes"), "q");
  EXPECT_EQ(Get(doc, "sec", "semi"), "a ; b");
  EXPECT_EQ(Get(doc, "sec", "eq"), "a=b");
  EXPECT_EQ(Get(doc, "quoted name", "k"), "1");
  // Names are not trimmed at lookup.
  EXPECT_EQ(Get(doc, " sec", "key"), "<default>");
  EXPECT_EQ(Get(doc, "sec", "key "), "<default>");
}

TEST(IniDocument, LinesThatFitNoRule) {
  CIniDocument doc;
  doc.SetText(
      "early=1\n"
      "[a]\n"
      "x=1\n"
      "[[b] trailing text\n"
      "y=2\n"
      "[open\n"
      "[open=1\n"
      "; c=3\n"
      "   ;d=4\n"
      "#x=1\n"
      "no equals sign\n"
      "=nameless\n"
      "k=\n"
      "[A]\n"
      "x=2\n"
      "x=3\n");
  EXPECT_EQ(Get(doc, "", "early"), "<default>");
  EXPECT_EQ(doc.GetInt("a", "x", -1), 3);  // reopened section, last key wins
  EXPECT_EQ(Get(doc, "b", "y"), "2");
  EXPECT_EQ(Get(doc, "b", "[open"), "1");
  EXPECT_EQ(Get(doc, "b", "c"), "<default>");
  EXPECT_EQ(Get(doc, "b", "d"), "<default>");
  EXPECT_EQ(Get(doc, "b", "#x"), "1");
  EXPECT_EQ(Get(doc, "b", ""), "nameless");
  EXPECT_EQ(Get(doc, "b", "k"), "");  // an empty value, not the default
  EXPECT_EQ(doc.GetInt("b", "k", 9), 0);
  EXPECT_EQ(Get(doc, "[b", "y"), "<default>");
}

TEST(IniDocument, CarriageReturnsAndLineFeedsParseAlike) {
  CIniDocument crlf, lf;
  crlf.SetText("[s]\r\na=1\r\r\n\r\nb = 2\r\n");
  lf.SetText("[s]\na=1\n\nb = 2");
  for (CIniDocument* doc : {&crlf, &lf}) {
    EXPECT_EQ(Get(*doc, "s", "a"), "1");
    EXPECT_EQ(Get(*doc, "s", "b"), "2");
  }
}

TEST(IniDocument, IntegersFollowAtoi) {
  struct {
    const char* value;
    int expected;
  } cases[] = {
      {"7", 7},
      {"  7abc", 7},
      {"\t-12x", -12},
      {"+5", 5},
      {"abc", 0},
      {"", 0},
      {"0x1F", 0},
      {"2147483647", INT_MAX},
      {"99999999999", INT_MAX},
      {"-99999999999", INT_MIN},
      {"4294967297", INT_MAX},
  };
  for (const auto& c : cases) {
    CIniDocument doc;
    doc.SetText((std::string("[s]\nv=") + c.value + "\n").c_str());
    EXPECT_EQ(doc.GetInt("s", "v", 42), c.expected) << '"' << c.value << '"';
  }
  CIniDocument doc;
  doc.SetText("[s]\n");
  EXPECT_EQ(doc.GetInt("s", "missing", 42), 42);
  EXPECT_EQ(doc.GetInt("t", "v", -3), -3);
}

TEST(IniDocument, EmptyDocumentAnswersDefaultsWithoutParsing) {
  CCountingDocument doc;
  EXPECT_EQ(Get(doc, "s", "k", "dflt"), "dflt");
  EXPECT_EQ(doc.GetString("s", "k", nullptr), CString(""));
  EXPECT_EQ(doc.GetInt("s", "k", 17), 17);
  CString value;
  EXPECT_FALSE(doc.Lookup("s", "k", value));
  EXPECT_EQ(doc.m_nParses, 0);

  // Parsed once on the first lookup, not again.
  CCountingDocument lazy;
  lazy.SetText("[s]\nk=v\n");
  EXPECT_EQ(lazy.m_nParses, 1);
  EXPECT_EQ(Get(lazy, "s", "k"), "v");
  EXPECT_EQ(Get(lazy, "s", "k"), "v");
  EXPECT_EQ(lazy.m_nParses, 1);
}

TEST(IniDocument, NewTextReplacesTheOldValues) {
  CIniDocument doc;
  doc.SetText("[a]\nx=1\n");
  doc.SetText("[b]\ny=2\n");
  EXPECT_EQ(Get(doc, "a", "x"), "<default>");
  EXPECT_EQ(Get(doc, "b", "y"), "2");
}

TEST(IniDocument, WriterFollowsMapOrder) {
  // Sections a (bucket 12) and b (bucket 13): a first, whatever the order of insertion.
  CIniDocument doc;
  doc.SetText("; comment\n[B]\nX = \"1\"\n");
  EXPECT_TRUE(doc.SetString("A", "Y", "2"));
  EXPECT_STREQ(doc.GetText(), "[a]\r\ny=2\r\n[b]\r\nx=1\r\n");

  // Keys a and r share bucket 12: the newer comes first. Replacing keeps the place.
  CIniDocument same;
  EXPECT_TRUE(same.SetString("s", "a", "1"));
  EXPECT_TRUE(same.SetString("s", "r", "2"));
  EXPECT_TRUE(same.SetInt("s", "a", -7));
  EXPECT_STREQ(same.GetText(), "[s]\r\nr=2\r\na=-7\r\n");

  // An empty section keeps its header; f (bucket 0) comes before e (bucket 16).
  CIniDocument empty;
  empty.SetText("[e]\n");
  EXPECT_TRUE(empty.SetString("f", "k", "v"));
  EXPECT_STREQ(empty.GetText(), "[f]\r\nk=v\r\n[e]\r\n");
}

TEST(IniDocument, RewriteLosesQuotesAndOuterBlanks) {
  CIniDocument doc;
  doc.SetText("[s]\nv=\" x \"\n");
  doc.SetString("s", "w", "1");
  EXPECT_EQ(Get(doc, "s", "v"), " x ");  // the maps still hold it
  CIniDocument reread;
  reread.SetText(doc.GetText());
  EXPECT_EQ(Get(reread, "s", "v"), "x");
}

TEST(IniDocument, NullArgumentsChangeNothing) {
  CIniDocument doc;
  doc.SetText("[s]\nk=v\n");
  EXPECT_FALSE(doc.SetString(nullptr, "k", "x"));
  EXPECT_FALSE(doc.SetString("s", nullptr, "x"));
  EXPECT_FALSE(doc.SetString("s", "k", nullptr));
  EXPECT_STREQ(doc.GetText(), "[s]\nk=v\n");
  EXPECT_EQ(Get(doc, "s", "k"), "v");
  EXPECT_EQ(Get(doc, nullptr, "k"), "<default>");
}

TEST(IniDocument, NewDocumentRecordsTheTextForm) {
  CIniDocument doc;
  EXPECT_EQ(doc.GetForm(), static_cast<DWORD>(ePolicyFormText));
  EXPECT_STREQ(doc.GetText(), "");
}

// Under a double-byte code page a lead byte right before a line feed is no character with it:
// every line-feed byte ends a line, so the key after such a value is still found.
TEST(IniDocumentText, EveryLineFeedEndsALineUnderDoubleByteCodePages) {
  for (const char* codePage : {"932", "936", "949", "950"}) {
    CAcpScope acp(codePage);
    CIniDocument doc;
    doc.SetText("[s]\nk=\x81\nnext=1\r\nlast=\x81\r\n[t]\nx=2\n");
    EXPECT_EQ(doc.GetInt("s", "next", -1), 1) << codePage;
    EXPECT_EQ(doc.GetInt("t", "x", -1), 2) << codePage;
    EXPECT_EQ(std::string(doc.GetString("s", "k", "none")).substr(0, 1), "\x81") << codePage;
  }
}

}  // namespace
