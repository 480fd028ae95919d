#include "foundation/KesArray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Items(const CKesStringArray& array) {
  std::vector<std::string> items;
  for (int i = 0; i < array.GetSize(); ++i) items.emplace_back(array[i]);
  return items;
}

TEST(KesStringArrayGrowth, EighthOfTheSizeAtLeastFourAtMost1024) {
  CKesStringArray array;
  std::vector<int> capacities;
  int nLastMax = 0;
  for (int i = 0; i < 20000; ++i) {
    array.Add("x");
    if (array.GetMaxSize() != nLastMax) {
      // Each growth step: size / 8 of the size before the step, clamped to 4..1,024.
      const int nSizeBefore = array.GetSize() - 1;
      if (nLastMax > 0) {
        int nStep = nSizeBefore / 8;
        nStep = nStep < 4 ? 4 : nStep > 1024 ? 1024 : nStep;
        EXPECT_EQ(array.GetMaxSize(), nLastMax + nStep) << "at size " << nSizeBefore;
      }
      nLastMax = array.GetMaxSize();
      capacities.push_back(nLastMax);
    }
  }
  EXPECT_EQ(capacities[0], 1);
  EXPECT_EQ(capacities[1], 5);
  EXPECT_EQ(capacities[2], 9);
  EXPECT_EQ(capacities.back() - capacities[capacities.size() - 2], 1024);
}

TEST(KesStringArrayGrowth, ASetStepIsUsedUntilReset) {
  CKesStringArray array;
  array.SetSize(0, 100);
  array.Add("a");
  EXPECT_EQ(array.GetMaxSize(), 100);
  array.SetSize(101);
  EXPECT_EQ(array.GetMaxSize(), 200);
  array.SetSize(201, 0);  // back to the default rule: 101 / 8 = 12 more
  EXPECT_EQ(array.GetMaxSize(), 212);
  array.SetSize(300);  // more than one step: exactly the size asked for
  EXPECT_EQ(array.GetMaxSize(), 300);
  array.FreeExtra();
  EXPECT_EQ(array.GetMaxSize(), 300);
  array.SetSize(10);
  array.FreeExtra();
  EXPECT_EQ(array.GetMaxSize(), 10);
  EXPECT_STREQ(array[0], "a");
  EXPECT_STREQ(array[9], "");
}

TEST(KesStringArray, AddInsertRemoveAppendCopy) {
  CKesStringArray array;
  EXPECT_TRUE(array.IsEmpty());
  EXPECT_EQ(array.Add("one"), 0);
  EXPECT_EQ(array.Add(CString("three")), 1);
  array.InsertAt(1, "two");
  array.InsertAt(0, "zero", 2);
  EXPECT_EQ(Items(array), (std::vector<std::string>{"zero", "zero", "one", "two", "three"}));
  array.RemoveAt(0);
  array.RemoveAt(3, 10);  // clamped
  EXPECT_EQ(Items(array), (std::vector<std::string>{"zero", "one", "two"}));
  array.InsertAt(5, "far");  // past the end: the array grows to reach it
  EXPECT_EQ(Items(array), (std::vector<std::string>{"zero", "one", "two", "", "", "far"}));
  array.SetSize(3);
  array.InsertAt(0, array[2]);  // an element of the array itself
  EXPECT_EQ(Items(array), (std::vector<std::string>{"two", "zero", "one", "two"}));

  CKesStringArray other;
  other.Add("x");
  other.Add("y");
  EXPECT_EQ(array.Append(other), 4);
  EXPECT_EQ(array.GetSize(), 6);
  array.InsertAt(1, &other);
  EXPECT_EQ(Items(array),
            (std::vector<std::string>{"two", "x", "y", "zero", "one", "two", "x", "y"}));
  array.Copy(other);
  EXPECT_EQ(Items(array), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(array.Append(array), 2);  // itself
  array.InsertAt(1, &array);
  EXPECT_EQ(Items(array), (std::vector<std::string>{"x", "x", "y", "x", "y", "y", "x", "y"}));
  array.RemoveAll();
  EXPECT_EQ(array.GetSize(), 0);
  EXPECT_EQ(array.GetMaxSize(), 0);
}

TEST(KesStringArray, ElementsAreSharedCopiesAndOutOfRangeIsHarmless) {
  CKesStringArray array;
  const CString str("shared");
  array.Add(str);
  EXPECT_EQ(static_cast<LPCSTR>(array[0]), static_cast<LPCSTR>(str));
  array.ElementAt(0) += "!";
  EXPECT_STREQ(str, "shared");
  EXPECT_STREQ(array.GetAt(0), "shared!");
  array.SetAt(0, "set");
  EXPECT_STREQ(array[0], "set");
  EXPECT_STREQ(array.GetAt(1), "");
  EXPECT_STREQ(array.GetAt(-1), "");
  array.SetAt(5, "ignored");
  array[7] = "scratch";
  EXPECT_STREQ(array[7], "");
  EXPECT_EQ(array.GetSize(), 1);
  array.SetAtGrow(3, "grown");
  EXPECT_EQ(array.GetSize(), 4);
  EXPECT_STREQ(array[3], "grown");
  array.RemoveAt(-1);
  array.RemoveAt(4);
  array.InsertAt(-1, "no");
  EXPECT_EQ(array.GetSize(), 4);
}

}  // namespace
