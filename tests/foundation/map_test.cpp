#include "foundation/KesMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

template <class TMap, class TValue>
std::vector<std::string> KeysInOrder(const TMap& map) {
  std::vector<std::string> keys;
  POSITION pos = map.GetStartPosition();
  while (pos) {
    CString strKey;
    TValue value;
    map.GetNextAssoc(pos, strKey, value);
    keys.emplace_back(strKey);
  }
  return keys;
}

std::vector<std::string> Keys(const CKesMapStringToString& map) {
  return KeysInOrder<CKesMapStringToString, CString>(map);
}
std::vector<std::string> Keys(const CKesMapStringToPtr& map) {
  return KeysInOrder<CKesMapStringToPtr, void*>(map);
}

// Sees whether the bucket array exists yet.
class CProbeMap : public CKesMapStringToString {
 public:
  using CKesMapStringToString::CKesMapStringToString;
  bool HasBuckets() const { return m_pHashTable != nullptr; }
};

TEST(KesMapHash, TimesThirtyThreePlusSignedByte) {
  EXPECT_EQ(CKesMapStringToPtr::HashKey(""), 0u);
  EXPECT_EQ(CKesMapStringToPtr::HashKey("a"), 97u);
  EXPECT_EQ(CKesMapStringToPtr::HashKey("ab"), 97u * 33 + 98);
  EXPECT_EQ(CKesMapStringToPtr::HashKey("\x80"), 0xFFFFFF80u);      // -128
  EXPECT_EQ(CKesMapStringToPtr::HashKey("\xFF\x01"), 0xFFFFFFE0u);  // -1 * 33 + 1
  // Wraps in 32 bits.
  EXPECT_EQ(CKesMapStringToPtr::HashKey("zzzzzzzzz"), [] {
    uint32_t h = 0;
    for (int i = 0; i < 9; ++i) h = h * 33u + 'z';
    return h;
  }());
}

TEST(KesMapOrder, OneLetterKeysFallIntoBuckets12To14AndIterateInOrder) {
  EXPECT_EQ(CKesMapStringToPtr::HashKey("a") % 17, 12u);
  EXPECT_EQ(CKesMapStringToPtr::HashKey("b") % 17, 13u);
  EXPECT_EQ(CKesMapStringToPtr::HashKey("c") % 17, 14u);
  std::string order = "abc";
  do {
    CKesMapStringToString map;
    for (char ch : order) map.SetAt(std::string(1, ch).c_str(), "v");
    EXPECT_EQ(Keys(map), (std::vector<std::string>{"a", "b", "c"})) << order;
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(KesMapOrder, KeysOfOneBucketIterateNewestFirst) {
  // "a" (97) and "r" (114) share bucket 12; "" is in bucket 0, "\x04" in 4.
  CKesMapStringToPtr map;
  map.SetAt("a", nullptr);
  map.SetAt("r", nullptr);
  map.SetAt("\x04", nullptr);
  map.SetAt("", nullptr);
  EXPECT_EQ(Keys(map), (std::vector<std::string>{"", "\x04", "r", "a"}));
  map.SetAt("a", &map);  // a new value keeps the entry where it is
  EXPECT_EQ(Keys(map), (std::vector<std::string>{"", "\x04", "r", "a"}));
  map.RemoveKey("r");
  map.SetAt("r", nullptr);
  EXPECT_EQ(Keys(map), (std::vector<std::string>{"", "\x04", "r", "a"}));
  map.RemoveKey("a");
  map.SetAt("a", nullptr);
  EXPECT_EQ(Keys(map), (std::vector<std::string>{"", "\x04", "a", "r"}));
}

TEST(KesMapTable, SizeSeventeenBucketsAllocatedOnFirstInsertion) {
  CProbeMap map(10);
  EXPECT_EQ(map.GetHashTableSize(), 17u);
  EXPECT_FALSE(map.HasBuckets());
  CString strValue;
  EXPECT_FALSE(map.Lookup("x", strValue));
  EXPECT_FALSE(map.RemoveKey("x"));
  EXPECT_FALSE(map.HasBuckets());
  map.SetAt("x", "1");
  EXPECT_TRUE(map.HasBuckets());
  EXPECT_FALSE(map.InitHashTable(31));  // entries are there: no change
  EXPECT_EQ(map.GetHashTableSize(), 17u);
  map.RemoveAll();
  EXPECT_FALSE(map.HasBuckets());
  EXPECT_FALSE(map.InitHashTable(0));
  EXPECT_TRUE(map.InitHashTable(3, FALSE));
  EXPECT_FALSE(map.HasBuckets());
  EXPECT_EQ(map.GetHashTableSize(), 3u);
  // In a table of 3: "a" 97 % 3 = 1, "b" 98 % 3 = 2, "c" 99 % 3 = 0.
  map.SetAt("a", "");
  map.SetAt("b", "");
  map.SetAt("c", "");
  EXPECT_EQ(Keys(map), (std::vector<std::string>{"c", "a", "b"}));
}

TEST(KesMapStringToString, LookupInsertSetRemove) {
  CKesMapStringToString map;
  EXPECT_TRUE(map.IsEmpty());
  EXPECT_EQ(map.GetStartPosition(), nullptr);
  map.SetAt("Key", "Value");
  CString strValue("unchanged");
  EXPECT_FALSE(map.Lookup("key", strValue));  // case-sensitive
  EXPECT_STREQ(strValue, "unchanged");
  EXPECT_TRUE(map.Lookup("Key", strValue));
  EXPECT_STREQ(strValue, "Value");
  EXPECT_STREQ(map["missing"], "");  // inserted empty
  EXPECT_EQ(map.GetCount(), 2);
  map["missing"] = "now set";
  EXPECT_TRUE(map.Lookup("missing", strValue));
  EXPECT_STREQ(strValue, "now set");
  LPCSTR pszStoredKey = nullptr;
  EXPECT_TRUE(map.LookupKey("Key", pszStoredKey));
  EXPECT_STREQ(pszStoredKey, "Key");
  map.SetAt("Key", CString("Other"));
  EXPECT_EQ(map.GetCount(), 2);
  EXPECT_TRUE(map.RemoveKey("Key"));
  EXPECT_FALSE(map.RemoveKey("Key"));
  EXPECT_EQ(map.GetCount(), 1);
  EXPECT_TRUE(map.RemoveKey("missing"));
  EXPECT_TRUE(map.IsEmpty());
  map.SetAt("again", "1");
  EXPECT_EQ(map.GetCount(), 1);
}

TEST(KesMapStringToPtr, ManyEntriesAcrossBlocks) {
  CKesMapStringToPtr map(3);
  std::vector<int> values(200);
  for (int i = 0; i < 200; ++i) map.SetAt(CString(std::to_string(i).c_str()), &values[i]);
  EXPECT_EQ(map.GetCount(), 200);
  for (int i = 0; i < 200; i += 2) EXPECT_TRUE(map.RemoveKey(std::to_string(i).c_str()));
  for (int i = 0; i < 200; ++i) {
    void* p = nullptr;
    EXPECT_EQ(map.Lookup(std::to_string(i).c_str(), p) != FALSE, i % 2 == 1);
    if (i % 2 == 1) {
      EXPECT_EQ(p, &values[i]);
    }
  }
  // Removed entries are reused.
  for (int i = 0; i < 200; i += 2) map[std::to_string(i).c_str()] = &values[i];
  EXPECT_EQ(map.GetCount(), 200);
  EXPECT_EQ(Keys(map).size(), 200u);
  // Iteration follows the buckets, each chain from its newest entry.
  std::vector<UINT> buckets;
  for (const std::string& key : Keys(map))
    buckets.push_back(CKesMapStringToPtr::HashKey(key.c_str()) % 17);
  EXPECT_TRUE(std::is_sorted(buckets.begin(), buckets.end()));
}

TEST(KesMapPosition, NullPositionEndsTheWalk) {
  CKesMapStringToString map;
  map.SetAt("k", "v");
  POSITION pos = nullptr;
  CString strKey("before"), strValue("before");
  map.GetNextAssoc(pos, strKey, strValue);
  EXPECT_EQ(pos, nullptr);
  EXPECT_STREQ(strKey, "before");
  pos = map.GetStartPosition();
  map.GetNextAssoc(pos, strKey, strValue);
  EXPECT_STREQ(strKey, "k");
  EXPECT_STREQ(strValue, "v");
  EXPECT_EQ(pos, nullptr);
}

}  // namespace
