#include "foundation/KesString.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "foundation/KesFixedAlloc.h"
#include "tests/foundation/AcpScope.h"

namespace {

const CStringData* Header(const CString& str) {
  return reinterpret_cast<const CStringData*>(static_cast<LPCSTR>(str)) - 1;
}

std::string Bytes(const CString& str) { return std::string(str, str.GetLength()); }

int InUse(int nCapacity) { return KesGetStringPool(nCapacity)->GetInUseCount(); }

// Buffers handed out by all four pools.
int PoolsInUse() { return InUse(64) + InUse(128) + InUse(256) + InUse(512); }

TEST(CStringLayout, HeaderLengthCapacityAndTerminator) {
  const CString str("hello");
  const CStringData* pData = Header(str);
  EXPECT_EQ(pData->nRefs, 1);
  EXPECT_EQ(pData->nDataLength, 5);
  EXPECT_EQ(pData->nAllocLength, 64);
  EXPECT_EQ(static_cast<LPCSTR>(str)[5], '\0');
  EXPECT_EQ(offsetof(CStringData, nRefs), 0u);
  EXPECT_EQ(offsetof(CStringData, nDataLength), 4u);
  EXPECT_EQ(offsetof(CStringData, nAllocLength), 8u);
}

TEST(CStringLayout, EmptyStringsShareOneBufferMarkedMinusOne) {
  const CString a, b(static_cast<LPCSTR>(nullptr)), c("");
  EXPECT_EQ(static_cast<LPCSTR>(a), static_cast<LPCSTR>(b));
  EXPECT_EQ(static_cast<LPCSTR>(a), static_cast<LPCSTR>(c));
  EXPECT_EQ(Header(a)->nRefs, -1);
  EXPECT_EQ(Header(a)->nDataLength, 0);
  EXPECT_EQ(Header(a)->nAllocLength, 0);
  EXPECT_STREQ(a, "");
  CString e("x");
  e.Empty();
  EXPECT_EQ(static_cast<LPCSTR>(e), static_cast<LPCSTR>(a));
}

TEST(CStringLayout, BufferSizesFollowThePools) {
  const struct {
    int nLength;
    int nCapacity;
  } cases[] = {{1, 64},    {64, 64},   {65, 128},  {128, 128}, {129, 256},
               {256, 256}, {257, 512}, {512, 512}, {513, 513}, {5000, 5000}};
  for (const auto& c : cases) {
    const CString str('x', c.nLength);
    EXPECT_EQ(str.GetLength(), c.nLength);
    EXPECT_EQ(str.GetAllocLength(), c.nCapacity) << c.nLength;
  }
}

TEST(CStringCopyOnWrite, ChangingACopyLeavesTheOriginal) {
  CString strOriginal("original text");
  CString strCopy = strOriginal;
  EXPECT_EQ(static_cast<LPCSTR>(strCopy), static_cast<LPCSTR>(strOriginal));
  EXPECT_EQ(Header(strOriginal)->nRefs, 2);

  strCopy.SetAt(0, 'O');
  strCopy += " changed";
  EXPECT_STREQ(strOriginal, "original text");
  EXPECT_STREQ(strCopy, "Original text changed");
  EXPECT_EQ(Header(strOriginal)->nRefs, 1);
  EXPECT_EQ(Header(strCopy)->nRefs, 1);

  // Every kind of change separates the copy.
  const struct {
    const char* pszName;
    void (*change)(CString&);
  } changes[] = {
      {"MakeUpper", [](CString& s) { s.MakeUpper(); }},
      {"MakeReverse", [](CString& s) { s.MakeReverse(); }},
      {"Replace", [](CString& s) { s.Replace('t', 'T'); }},
      {"Remove", [](CString& s) { s.Remove('t'); }},
      {"Insert", [](CString& s) { s.Insert(0, "x"); }},
      {"Delete", [](CString& s) { s.Delete(0, 2); }},
      {"TrimRight", [](CString& s) { s.TrimRight('t'); }},
      {"TrimLeft", [](CString& s) { s.TrimLeft('o'); }},
      {"GetBuffer", [](CString& s) { s.GetBuffer(0)[0] = 'X'; }},
      {"Format", [](CString& s) { s.Format("%d", 1); }},
  };
  for (const auto& c : changes) {
    CString strCopy2 = strOriginal;
    c.change(strCopy2);
    EXPECT_STREQ(strOriginal, "original text") << c.pszName;
    EXPECT_NE(static_cast<LPCSTR>(strCopy2), static_cast<LPCSTR>(strOriginal)) << c.pszName;
  }
  EXPECT_EQ(Header(strOriginal)->nRefs, 1);
}

TEST(CStringCopyOnWrite, LastCopyFreesTheBufferOnce) {
  const int nBase = InUse(64);
  {
    CString a("shared");
    EXPECT_EQ(InUse(64), nBase + 1);
    {
      CString b = a;
      CString c;
      c = b;
      CString d(std::move(c));
      EXPECT_EQ(InUse(64), nBase + 1);
      EXPECT_EQ(Header(a)->nRefs, 3);
    }
    EXPECT_EQ(Header(a)->nRefs, 1);
    EXPECT_EQ(InUse(64), nBase + 1);
  }
  EXPECT_EQ(InUse(64), nBase);
}

TEST(CStringCopyOnWrite, LockedBufferIsNeverShared) {
  CString str("locked");
  LPSTR psz = str.LockBuffer();
  EXPECT_EQ(Header(str)->nRefs, -1);
  CString strCopy = str;
  EXPECT_NE(static_cast<LPCSTR>(strCopy), static_cast<LPCSTR>(str));
  psz[0] = 'L';
  EXPECT_STREQ(str, "Locked");
  EXPECT_STREQ(strCopy, "locked");
  str = "relocked";  // fits: written in place, still locked
  EXPECT_EQ(static_cast<LPCSTR>(str), psz);
  EXPECT_EQ(Header(str)->nRefs, -1);
  str.UnlockBuffer();
  EXPECT_EQ(Header(str)->nRefs, 1);
  CString strShared = str;
  EXPECT_EQ(static_cast<LPCSTR>(strShared), static_cast<LPCSTR>(str));
}

TEST(CStringThreads, CopiesHandedBetweenThreadsStayIsolatedAndAreFreedOnce) {
  const int nBase = PoolsInUse();
  {
    const CString strShort("text every thread copies");
    const CString strLong('L', 2000);
    const int kThreads = 6;
    const int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRounds; ++i) {
          CString a = strShort;
          CString b = strLong;
          CString c = a;
          if (i % 3 == t % 3) c += 'x';  // copy on write while others hold the buffer
          if (c.GetLength() != strShort.GetLength() + (i % 3 == t % 3 ? 1 : 0)) std::abort();
          if (b.GetLength() != 2000 || a != strShort) std::abort();
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(Header(strShort)->nRefs, 1);
    EXPECT_EQ(Header(strLong)->nRefs, 1);
    EXPECT_STREQ(strShort, "text every thread copies");
  }
  EXPECT_EQ(PoolsInUse(), nBase);
}

TEST(CStringThreads, ProducerHandsCopiesToConsumerThatChangesThem) {
  const int nBase = PoolsInUse();
  {
    std::vector<CString> originals;
    for (int i = 0; i < 200; ++i) {
      CString str;
      str.Format("item %d %s", i, std::string(static_cast<size_t>(i * 3), 'z').c_str());
      originals.push_back(str);
    }
    std::vector<CString> handed;
    std::thread producer([&] {
      for (const CString& str : originals) handed.push_back(str);
    });
    producer.join();
    std::thread consumer([&] {
      for (CString& str : handed) {
        str.MakeUpper();
        str += "!";
      }
      handed.clear();
    });
    consumer.join();
    for (int i = 0; i < 200; ++i) {
      CString strExpected;
      strExpected.Format("item %d %s", i, std::string(static_cast<size_t>(i * 3), 'z').c_str());
      EXPECT_EQ(originals[i], strExpected);
      EXPECT_EQ(Header(originals[i])->nRefs, 1);
    }
  }
  EXPECT_EQ(PoolsInUse(), nBase);
}

TEST(CStringThreads, PoolsServeManyThreadsWithoutMixingBuffers) {
  const int nBase = PoolsInUse();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      std::vector<CString> kept;
      for (int i = 0; i < 5000; ++i) {
        const int nLength = 1 + (i * 37 + t * 11) % 600;
        kept.emplace_back(static_cast<char>('a' + t), nLength);
        if (kept.size() > 50) kept.erase(kept.begin(), kept.begin() + 25);
        for (const CString& str : kept)
          if (str.GetLength() > 0 && str[str.GetLength() - 1] != 'a' + t) std::abort();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(PoolsInUse(), nBase);
}

TEST(CStringPool, FreedBufferIsReusedFirst) {
  const void* pFirst;
  {
    const CString str("first");
    pFirst = Header(str);
  }
  const CString strNext("second one, same pool");
  EXPECT_EQ(static_cast<const void*>(Header(strNext)), pFirst);
}

TEST(CStringPool, GrowsByChunksOf64Buffers) {
  CKesFixedAlloc pool(100, 64);
  EXPECT_EQ(pool.GetChunkCount(), 0);
  std::vector<void*> buffers;
  for (int i = 0; i < 64; ++i) buffers.push_back(pool.Alloc());
  EXPECT_EQ(pool.GetChunkCount(), 1);
  buffers.push_back(pool.Alloc());
  EXPECT_EQ(pool.GetChunkCount(), 2);
  EXPECT_EQ(pool.GetInUseCount(), 65);
  for (void* p : buffers) {
    memset(p, 0x5A, pool.GetAllocSize());  // every buffer is usable in full
    pool.Free(p);
  }
  EXPECT_EQ(pool.GetInUseCount(), 0);
  for (int i = 0; i < 128; ++i) buffers[i % 65] = pool.Alloc();
  EXPECT_EQ(pool.GetChunkCount(), 2);
  for (int i = 0; i < 65; ++i) pool.Free(buffers[i]);
}

TEST(CStringConstruction, NarrowWideAndRepeated) {
  EXPECT_STREQ(CString(static_cast<LPCSTR>(nullptr)), "");
  EXPECT_STREQ(CString(static_cast<LPCWSTR>(nullptr)), "");
  EXPECT_STREQ(CString('z', 3), "zzz");
  EXPECT_STREQ(CString('z', 0), "");
  EXPECT_STREQ(CString('z', -2), "");
  const CString strEmbedded("ab\0cd", 5);
  EXPECT_EQ(strEmbedded.GetLength(), 5);
  EXPECT_EQ(Bytes(strEmbedded), std::string("ab\0cd", 5));
  EXPECT_STREQ(CString(reinterpret_cast<const unsigned char*>("uc")), "uc");
  EXPECT_STREQ(CString(u"wide"), "wide");
}

TEST(CStringConstruction, WideTextGoesThroughTheAnsiCodePage) {
  {
    CAcpScope acp("949");
    EXPECT_EQ(Bytes(CString(u"\uAC00a")),
              "\xB0\xA1"
              "a");
    CString str;
    str = u"\uD55C";  // HANGUL SYLLABLE HAN
    EXPECT_EQ(Bytes(str), "\xC7\xD1");
  }
  {
    CAcpScope acp("1252");
    EXPECT_EQ(Bytes(CString(u"caf\u00E9")), "caf\xE9");
    EXPECT_EQ(Bytes(CString(u"\uAC00", 1)), "?");  // not in the code page
  }
}

TEST(CStringSysString, ConvertsFromTheAnsiCodePage) {
  CAcpScope acp("949");
  const CString str(
      "\xB0\xA1"
      "b");
  BSTR bstr = str.AllocSysString();
  ASSERT_NE(bstr, nullptr);
  EXPECT_EQ(SysStringLen(bstr), 2u);
  EXPECT_EQ(bstr[0], u'\uAC00');
  EXPECT_EQ(bstr[1], u'b');
  EXPECT_EQ(bstr[2], 0);
  BSTR bstrEmpty = CString().AllocSysString();
  ASSERT_NE(bstrEmpty, nullptr);
  EXPECT_EQ(SysStringLen(bstrEmpty), 0u);
  EXPECT_EQ(CString("x").SetSysString(&bstr), bstr);
  EXPECT_EQ(SysStringLen(bstr), 1u);
  SysFreeString(bstrEmpty);
  SysFreeString(bstr);
}

TEST(CStringAssignment, AssignAppendConcatenate) {
  CString str;
  str = "abc";
  str += 'd';
  str += CString("ef");
  str += static_cast<LPCSTR>(nullptr);
  EXPECT_STREQ(str, "abcdef");
  str += str;  // appending itself
  EXPECT_STREQ(str, "abcdefabcdef");
  str = static_cast<LPCSTR>(str) + 6;  // a part of its own text
  EXPECT_STREQ(str, "abcdef");
  str = 'q';
  EXPECT_STREQ(str, "q");
  EXPECT_STREQ(CString("a") + CString("b"), "ab");
  EXPECT_STREQ(CString("a") + 'b', "ab");
  EXPECT_STREQ('a' + CString("b"), "ab");
  EXPECT_STREQ(CString("a") + "b", "ab");
  EXPECT_STREQ("a" + CString("b"), "ab");
  EXPECT_STREQ(CString() + "", "");
}

TEST(CStringAssignment, AppendingManyTimesGrowsTheBuffer) {
  CString str;
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    str += static_cast<char>('a' + i % 26);
    expected += static_cast<char>('a' + i % 26);
  }
  EXPECT_EQ(Bytes(str), expected);
  EXPECT_GE(str.GetAllocLength(), str.GetLength());
  str.FreeExtra();
  EXPECT_EQ(str.GetAllocLength(), 3000);
  EXPECT_EQ(Bytes(str), expected);
}

// Joined lengths beyond what a string holds fail like an allocation that fails, before any
// byte is written (their int sum went negative and the copy ran past the buffer).
TEST(CStringAssignment, JoiningPastTheLongestLengthThrowsBadAlloc) {
  CString half;
  half.GetBufferSetLength(1100 * 1000 * 1000);  // the bytes stay untouched until it is freed
  EXPECT_THROW(half += half, std::bad_alloc);
  EXPECT_THROW(half + half, std::bad_alloc);
  EXPECT_EQ(half.GetLength(), 1100 * 1000 * 1000);
}

// A freed buffer goes back to its pool (or the heap) wiped: no text stays behind in it.
TEST(CStringPool, FreedBuffersAreWiped) {
  const std::string secrets[] = {"pool64:correct horse", std::string(100, 'S') + "pool128",
                                 std::string(300, 'T') + "pool512", std::string(490, 'U') + "!"};
  for (const std::string& secret : secrets) {
    {
      CString str(secret.c_str());
      CString copy = str;
      copy += "-and-more";  // a second buffer with the text
      str.MakeReverse();    // copy on write: a third
      str = "short";        // shrinks in place; its old bytes stay until the buffer is freed
      ASSERT_TRUE(KesStringPoolsHoldBytes(secret.data(), secret.size()));
    }
    EXPECT_FALSE(KesStringPoolsHoldBytes(secret.data(), secret.size())) << secret.size();
  }
}

TEST(CStringAccess, BytesInAndOutOfRange) {
  CString str("abc");
  EXPECT_EQ(str.GetAt(1), 'b');
  EXPECT_EQ(str[2], 'c');
  EXPECT_EQ(str.GetAt(3), '\0');
  EXPECT_EQ(str.GetAt(-1), '\0');
  str.SetAt(1, 'B');
  str.SetAt(3, 'x');
  str.SetAt(-1, 'x');
  EXPECT_STREQ(str, "aBc");
  EXPECT_FALSE(str.IsEmpty());
  str.Empty();
  EXPECT_TRUE(str.IsEmpty());
}

TEST(CStringParts, LeftRightMidAreClamped) {
  const CString str("0123456789");
  EXPECT_STREQ(str.Left(3), "012");
  EXPECT_STREQ(str.Left(20), "0123456789");
  EXPECT_STREQ(str.Left(-1), "");
  EXPECT_STREQ(str.Right(3), "789");
  EXPECT_STREQ(str.Right(20), "0123456789");
  EXPECT_STREQ(str.Mid(4), "456789");
  EXPECT_STREQ(str.Mid(4, 2), "45");
  EXPECT_STREQ(str.Mid(8, 100), "89");
  EXPECT_STREQ(str.Mid(-3, 2), "01");
  EXPECT_STREQ(str.Mid(11, 2), "");
  EXPECT_STREQ(str.Mid(2, 0x7FFFFFFF), "23456789");
  EXPECT_STREQ(str.SpanIncluding("0123"), "0123");
  EXPECT_STREQ(str.SpanExcluding("56"), "01234");
  // The whole text is shared, not copied.
  EXPECT_EQ(static_cast<LPCSTR>(str.Mid(0)), static_cast<LPCSTR>(str));
}

TEST(CStringSearch, PositionsOrMinusOne) {
  const CString str("a,b;c,d");
  EXPECT_EQ(str.Find(','), 1);
  EXPECT_EQ(str.Find(',', 2), 5);
  EXPECT_EQ(str.Find(',', 6), -1);
  EXPECT_EQ(str.Find(',', -5), 1);
  EXPECT_EQ(str.Find('x'), -1);
  EXPECT_EQ(str.Find('\0'), -1);
  EXPECT_EQ(str.Find("c,"), 4);
  EXPECT_EQ(str.Find("b", 3), -1);
  EXPECT_EQ(str.Find(""), 0);
  EXPECT_EQ(str.Find(static_cast<LPCSTR>(nullptr)), -1);
  EXPECT_EQ(str.Find("a", 100), -1);
  EXPECT_EQ(str.ReverseFind(','), 5);
  EXPECT_EQ(str.ReverseFind('x'), -1);
  EXPECT_EQ(str.FindOneOf(";d"), 3);
  EXPECT_EQ(str.FindOneOf("xyz"), -1);
  EXPECT_EQ(CString().Find('a'), -1);
}

TEST(CStringTrim, TrimRightOfCarriageReturnsAndLineFeeds) {
  const struct {
    const char* pszText;
    const char* pszExpected;
  } cases[] = {
      {"line\r\n", "line"},       {"line\n\r\n\r\r", "line"}, {"line \r\n", "line "},
      {"a\r\nb\n", "a\r\nb"},     {"\r\n\r\n", ""},           {"no end", "no end"},
      {"\tx\r\n\t", "\tx\r\n\t"},
  };
  for (const auto& c : cases) {
    CString str(c.pszText);
    str.TrimRight("\r\n");
    EXPECT_STREQ(str, c.pszExpected) << c.pszText;
  }
}

TEST(CStringTrim, WhiteSpaceOneCharacterAndSets) {
  CString str(" \t\r\n\v\fword \t\r\n\v\f");
  str.TrimRight();
  EXPECT_STREQ(str, " \t\r\n\v\fword");
  str.TrimLeft();
  EXPECT_STREQ(str, "word");
  CString strQuoted("\"\"value\"");
  strQuoted.TrimLeft('"');
  strQuoted.TrimRight('"');
  EXPECT_STREQ(strQuoted, "value");
  CString strSet("xyhixy");
  strSet.Trim("yx");
  EXPECT_STREQ(strSet, "hi");
  CString strAll("   ");
  strAll.Trim();
  EXPECT_STREQ(strAll, "");
  CString strNone("keep");
  strNone.TrimRight(static_cast<LPCSTR>(nullptr));
  strNone.TrimLeft("");
  EXPECT_STREQ(strNone, "keep");
}

TEST(CStringChange, ReplaceRemoveInsertDelete) {
  CString str("a.b.c");
  EXPECT_EQ(str.Replace('.', '/'), 2);
  EXPECT_STREQ(str, "a/b/c");
  EXPECT_EQ(str.Replace('x', 'y'), 0);
  EXPECT_EQ(str.Replace("/", "--"), 2);
  EXPECT_STREQ(str, "a--b--c");
  EXPECT_EQ(str.Replace("--", ""), 2);
  EXPECT_STREQ(str, "abc");
  EXPECT_EQ(str.Replace("", "x"), 0);
  EXPECT_EQ(str.Replace("abc", "abcabc"), 1);
  EXPECT_STREQ(str, "abcabc");
  EXPECT_EQ(str.Replace(static_cast<LPCSTR>(str) + 4, "X"), 2);  // its own text as pattern
  EXPECT_STREQ(str, "aXaX");
  EXPECT_EQ(str.Remove('X'), 2);
  EXPECT_STREQ(str, "aa");
  EXPECT_EQ(str.Insert(1, 'b'), 3);
  EXPECT_EQ(str.Insert(100, "!"), 4);
  EXPECT_EQ(str.Insert(-3, ">"), 5);
  EXPECT_STREQ(str, ">aba!");
  EXPECT_EQ(str.Insert(0, static_cast<LPCSTR>(str) + 3), 7);  // its own text
  EXPECT_STREQ(str, "a!>aba!");
  EXPECT_EQ(str.Delete(0, 3), 4);
  EXPECT_EQ(str.Delete(3, 100), 3);
  EXPECT_EQ(str.Delete(10), 3);
  EXPECT_EQ(str.Delete(-1, 1), 2);
  EXPECT_STREQ(str, "ba");

  CString strZeros("a\0b\0a", 5);
  EXPECT_EQ(strZeros.Replace("a", "xy"), 2);
  EXPECT_EQ(Bytes(strZeros), std::string("xy\0b\0xy", 7));
  EXPECT_EQ(strZeros.Remove('\0'), 2);
  EXPECT_STREQ(strZeros, "xybxy");
}

TEST(CStringCase, SingleByteLettersOnlyAndReverse) {
  CString str("Mixed Case 123 \xE9");
  str.MakeUpper();
  EXPECT_STREQ(str, "MIXED CASE 123 \xE9");
  str.MakeLower();
  EXPECT_STREQ(str, "mixed case 123 \xE9");
  str.MakeReverse();
  EXPECT_STREQ(str, "\xE9 321 esac dexim");
}

TEST(CStringCompare, ByteOrderCaseAndCollation) {
  const CString str("Apple");
  EXPECT_EQ(str.Compare("Apple"), 0);
  EXPECT_LT(str.Compare("apple"), 0);
  EXPECT_GT(str.Compare("Appl"), 0);
  EXPECT_GT(str.Compare(static_cast<LPCSTR>(nullptr)), 0);
  EXPECT_GT(CString("\x80").Compare("a"), 0);  // bytes compare unsigned
  EXPECT_EQ(str.CompareNoCase("aPPLE"), 0);
  EXPECT_LT(str.CompareNoCase("banana"), 0);
  EXPECT_LT(CString("_").CompareNoCase("A"), 0);  // letters fold to lower case
  EXPECT_EQ(str.Collate("Apple"), 0);
  EXPECT_LT(str.Collate("Apples"), 0);
  EXPECT_EQ(str.CollateNoCase("APPLE"), 0);
  EXPECT_TRUE(str == "Apple");
  EXPECT_TRUE("Apple" == str);
  EXPECT_TRUE(str == CString("Apple"));
  EXPECT_TRUE(str != "apple");
  EXPECT_TRUE(str < "B");
  EXPECT_TRUE("B" > str);
  EXPECT_TRUE(str <= CString("Apple"));
  EXPECT_TRUE(str >= "Apple");
}

TEST(CStringFormat, PrintfRulesWithoutLengthLimit) {
  CString str;
  str.Format("%s=%d (%05.1f) %c%%", "key", -42, 3.14159, 'z');
  EXPECT_STREQ(str, "key=-42 (003.1) z%");
  const std::string strLong(100000, 'q');
  str.Format("[%s]", strLong.c_str());
  EXPECT_EQ(str.GetLength(), 100002);
  EXPECT_EQ(Bytes(str), "[" + strLong + "]");
  str = "self";
  str.Format("%s and %s", static_cast<LPCSTR>(str), static_cast<LPCSTR>(str));
  EXPECT_STREQ(str, "self and self");
  str.Format("%s", "");
  EXPECT_TRUE(str.IsEmpty());
}

TEST(CStringBuffer, ReleaseBufferMinusOneStopsAtTheFirstZero) {
  CString str("old");
  LPSTR psz = str.GetBuffer(100);
  EXPECT_GE(str.GetAllocLength(), 100);
  EXPECT_STREQ(psz, "old");
  memcpy(psz, "written\0tail", 12);
  str.ReleaseBuffer(-1);
  EXPECT_EQ(str.GetLength(), 7);
  EXPECT_STREQ(str, "written");
  str.GetBuffer(0);
  str.ReleaseBuffer(3);
  EXPECT_STREQ(str, "wri");
  psz = str.GetBufferSetLength(5);
  memcpy(psz, "12345", 5);
  str.ReleaseBuffer();
  EXPECT_STREQ(str, "12345");
  // A buffer with no zero byte in it ends at its capacity.
  psz = str.GetBuffer(10);
  memset(psz, 'f', static_cast<size_t>(str.GetAllocLength()));
  str.ReleaseBuffer(-1);
  EXPECT_EQ(str.GetLength(), str.GetAllocLength());
  // An over-long length is cut to the capacity.
  str.GetBuffer(0);
  str.ReleaseBuffer(1000);
  EXPECT_EQ(str.GetLength(), str.GetAllocLength());
}

TEST(CStringBuffer, EmptyStringGetsItsOwnBuffer) {
  CString str;
  LPSTR psz = str.GetBuffer(0);
  psz[0] = '\0';
  str.ReleaseBuffer();
  EXPECT_STREQ(CString(), "");  // the shared empty string is untouched
  CString strShared("shared");
  CString strCopy = strShared;
  strCopy.GetBuffer(0)[0] = 'S';
  strCopy.ReleaseBuffer();
  EXPECT_STREQ(strShared, "shared");
  EXPECT_STREQ(strCopy, "Shared");
}

// Double-byte text: a trail byte that equals the searched character is no match.
struct DbcsCase {
  const char* pszCodePage;
  const char* pszDouble;  // one double-byte character
  char chTrail;           // its trail byte
};

void PrintTo(const DbcsCase& c, std::ostream* os) {
  *os << "code page " << c.pszCodePage << ", trail byte '" << c.chTrail << "'";
}

class CStringDbcs : public testing::TestWithParam<DbcsCase> {};

TEST_P(CStringDbcs, TrailByteIsNeverACharacterOfItsOwn) {
  const DbcsCase& c = GetParam();
  CAcpScope acp(c.pszCodePage);
  const std::string dbcs = c.pszDouble;
  const std::string trail(1, c.chTrail);
  const CString str(("x" + dbcs + "y" + trail + "z").c_str());  // trail at 2, real one at 4

  EXPECT_EQ(str.Find(c.chTrail), 4);
  EXPECT_EQ(str.Find(trail.c_str()), 4);
  EXPECT_EQ(str.Find((trail + "y").c_str()), -1);
  EXPECT_EQ(str.FindOneOf((trail + "#").c_str()), 4);
  EXPECT_EQ(CString(("x" + trail + dbcs).c_str()).ReverseFind(c.chTrail), 1);
  EXPECT_EQ(CString(("x" + dbcs).c_str()).Find(c.chTrail), -1);
  EXPECT_EQ(CString(("x" + dbcs).c_str()).SpanExcluding(trail.c_str()).GetLength(), 3);

  CString strReplace = str;
  EXPECT_EQ(strReplace.Replace(c.chTrail, '#'), 1);
  EXPECT_EQ(Bytes(strReplace), "x" + dbcs + "y#z");
  CString strRemove = str;
  EXPECT_EQ(strRemove.Remove(c.chTrail), 1);
  EXPECT_EQ(Bytes(strRemove), "x" + dbcs + "yz");
  CString strReplaceText = str;
  EXPECT_EQ(strReplaceText.Replace(trail.c_str(), "<>"), 1);
  EXPECT_EQ(Bytes(strReplaceText), "x" + dbcs + "y<>z");

  CString strTrim(("x" + dbcs).c_str());
  strTrim.TrimRight(c.chTrail);
  strTrim.TrimRight((trail + "\r\n").c_str());
  EXPECT_EQ(Bytes(strTrim), "x" + dbcs);
  CString strTrimmed(("x" + dbcs + trail + trail).c_str());
  strTrimmed.TrimRight(c.chTrail);
  EXPECT_EQ(Bytes(strTrimmed), "x" + dbcs);

  CString strCase(("a" + dbcs + "B").c_str());
  strCase.MakeUpper();
  EXPECT_EQ(Bytes(strCase), "A" + dbcs + "B");
  strCase.MakeLower();
  EXPECT_EQ(Bytes(strCase), "a" + dbcs + "b");
  strCase.MakeReverse();
  EXPECT_EQ(Bytes(strCase), "b" + dbcs + "a");
  EXPECT_EQ(CString(("A" + dbcs).c_str()).CompareNoCase(("a" + dbcs).c_str()), 0);
}

TEST_P(CStringDbcs, SingleByteCodePageSeesTheBytesAlone) {
  const DbcsCase& c = GetParam();
  CAcpScope acp("1252");
  const CString str(("x" + std::string(c.pszDouble) + "y").c_str());
  EXPECT_EQ(str.Find(c.chTrail), 2);
}

INSTANTIATE_TEST_SUITE_P(CodePages, CStringDbcs,
                         testing::Values(DbcsCase{"932", "\x95\x5C", '\\'},  // U+8868
                                         DbcsCase{"932", "\x83\x41", 'A'},   // U+30A2
                                         DbcsCase{"949", "\x81\x41", 'A'},   // U+AC02
                                         DbcsCase{"949", "\xB0\x61", 'a'}),
                         [](const testing::TestParamInfo<DbcsCase>& info) {
                           return std::string("cp") + info.param.pszCodePage + "_" +
                                  std::to_string(info.index);
                         });

}  // namespace
