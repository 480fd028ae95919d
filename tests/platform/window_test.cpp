// Host windows: IsWindow answers for the windows a host created and has not destroyed.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

TEST(HostWindow, LivesFromCreationToDestruction) {
  HWND hFirst = ZerodCreateHostWindow();
  HWND hSecond = ZerodCreateHostWindow();
  ASSERT_NE(hFirst, nullptr);
  ASSERT_NE(hSecond, nullptr);
  EXPECT_NE(hFirst, hSecond);
  EXPECT_TRUE(IsWindow(hFirst));
  EXPECT_TRUE(IsWindow(hSecond));

  EXPECT_TRUE(ZerodDestroyHostWindow(hFirst));
  SetLastError(0);
  EXPECT_FALSE(IsWindow(hFirst));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_TRUE(IsWindow(hSecond));

  SetLastError(0);
  EXPECT_FALSE(ZerodDestroyHostWindow(hFirst));  // twice
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_TRUE(ZerodDestroyHostWindow(hSecond));
}

TEST(HostWindow, HandlesNobodyCreatedAreNoWindows) {
  HWND hLive = ZerodCreateHostWindow();
  const auto nLive = reinterpret_cast<ULONG_PTR>(hLive);
  const ULONG_PTR madeUp[] = {0, 1, 4, nLive + 1, nLive + 2, nLive | (ULONG_PTR{1} << 40)};
  for (ULONG_PTR value : madeUp) {
    SetLastError(0);
    EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(value))) << std::hex << value;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(ZerodDestroyHostWindow(reinterpret_cast<HWND>(value))) << std::hex << value;
  }
  EXPECT_TRUE(IsWindow(hLive));
  ZerodDestroyHostWindow(hLive);
}

TEST(HostWindow, HandlesSurviveA32BitFieldAndAreNotReused) {
  std::set<HWND> seen;
  for (int i = 0; i < 100; ++i) {
    HWND hWnd = ZerodCreateHostWindow();
    ASSERT_NE(hWnd, nullptr);
    const DWORD dwStored = HandleToULong(hWnd);  // as the notification record keeps it
    EXPECT_EQ(static_cast<HWND>(ULongToHandle(dwStored)), hWnd);
    EXPECT_TRUE(seen.insert(hWnd).second) << "handle reused";
    ZerodDestroyHostWindow(hWnd);
  }
}

TEST(HostWindow, ThreadsCreateDistinctWindows) {
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  std::vector<std::vector<HWND>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kEach; ++i) made[t].push_back(ZerodCreateHostWindow());
    });
  for (std::thread& thread : threads) thread.join();
  std::set<HWND> all;
  for (const auto& list : made)
    for (HWND hWnd : list) {
      EXPECT_TRUE(IsWindow(hWnd));
      all.insert(hWnd);
    }
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  for (HWND hWnd : all) EXPECT_TRUE(ZerodDestroyHostWindow(hWnd));
}
