#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 20000;

template <typename Body>
void RunThreads(int count, Body body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back(body, i);
  for (std::thread& thread : threads) thread.join();
}

TEST(Interlocked, CountsFromManyThreadsWithoutLoss) {
  volatile LONG counter = 0;
  volatile LONG sum = 0;
  RunThreads(kThreads, [&](int) {
    for (int i = 0; i < kRounds; ++i) {
      InterlockedIncrement(&counter);
      InterlockedIncrement(&counter);
      InterlockedDecrement(&counter);
      InterlockedExchangeAdd(&sum, 3);
    }
  });
  EXPECT_EQ(counter, kThreads * kRounds);
  EXPECT_EQ(sum, 3 * kThreads * kRounds);
}

TEST(Interlocked, ReturnValues) {
  volatile LONG value = 5;
  EXPECT_EQ(InterlockedIncrement(&value), 6);
  EXPECT_EQ(InterlockedDecrement(&value), 5);
  EXPECT_EQ(InterlockedExchange(&value, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&value, 2), 9);
  EXPECT_EQ(value, 11);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 7), 11);  // no match: unchanged
  EXPECT_EQ(value, 11);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 11), 11);
  EXPECT_EQ(value, 1);
  int a = 0, b = 0;
  PVOID volatile pointer = &a;
  EXPECT_EQ(InterlockedCompareExchangePointer(&pointer, &b, nullptr), &a);
  EXPECT_EQ(InterlockedCompareExchangePointer(&pointer, &b, &a), &a);
  EXPECT_EQ(pointer, &b);
}

TEST(Interlocked, CompareExchangeLetsExactlyOneThreadWin) {
  volatile LONG owner = 0;
  std::atomic<int> winners{0};
  RunThreads(kThreads, [&](int index) {
    if (InterlockedCompareExchange(&owner, index + 1, 0) == 0) ++winners;
  });
  EXPECT_EQ(winners.load(), 1);
  EXPECT_NE(owner, 0);
}

TEST(CriticalSection, ExcludesOtherThreadsAndIsRecursive) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  long plain = 0;  // not atomic: only the critical section protects it
  RunThreads(kThreads, [&](int) {
    for (int i = 0; i < kRounds / 4; ++i) {
      EnterCriticalSection(&cs);
      EnterCriticalSection(&cs);  // the owner may enter again
      ++plain;
      LeaveCriticalSection(&cs);
      ++plain;
      LeaveCriticalSection(&cs);
    }
  });
  EXPECT_EQ(plain, 2L * kThreads * (kRounds / 4));
  DeleteCriticalSection(&cs);
}

TEST(CriticalSection, TryEnterFailsWhileAnotherThreadOwnsIt) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  BOOL otherGotIt = TRUE;
  std::thread([&] { otherGotIt = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(otherGotIt);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));  // the owner may
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread([&] {
    otherGotIt = TryEnterCriticalSection(&cs);
    if (otherGotIt) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_TRUE(otherGotIt);
  DeleteCriticalSection(&cs);
}

TEST(Event, InitialStateAndResetKinds) {
  HANDLE manual = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(manual, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_OBJECT_0));  // stays set
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WAIT_TIMEOUT, 258);

  HANDLE automatic = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(automatic, nullptr);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(SetEvent(automatic));
  EXPECT_EQ(WaitForSingleObject(automatic, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(automatic, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // consumed
  EXPECT_TRUE(CloseHandle(manual));
  EXPECT_TRUE(CloseHandle(automatic));
}

TEST(Event, WakesAWaitingThread) {
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE go = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  DWORD result = 0;
  std::thread waiter([&] {
    SetEvent(ready);
    result = WaitForSingleObject(go, INFINITE);
  });
  ASSERT_EQ(WaitForSingleObject(ready, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
  SetEvent(go);
  waiter.join();
  EXPECT_EQ(result, static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(ready);
  CloseHandle(go);
}

TEST(Event, AutomaticResetReleasesOneWaiterPerSet) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) ++released;
    });
  for (int set = 1; set <= 4; ++set) {
    SetEvent(event);
    while (released.load() < set) Sleep(1);  // the next set must release the next waiter
  }
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(released.load(), 4);
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(event);
}

TEST(Event, ManualResetReleasesEveryWaiter) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) ++released;
    });
  SetEvent(event);
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(released.load(), 4);
  CloseHandle(event);
}

TEST(Event, BadHandles) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(event));
  for (HANDLE handle : {event, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(SetEvent(handle));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(ResetEvent(handle));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(event));  // closed twice
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Event, NamedEventsOpenTheSameObject) {
  HANDLE first = CreateEventA(nullptr, TRUE, FALSE, "zerod-sync-test");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE second = CreateEventA(nullptr, TRUE, FALSE, "zerod-sync-test");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_NE(first, second);
  SetEvent(first);
  EXPECT_EQ(WaitForSingleObject(second, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(first);
  EXPECT_EQ(WaitForSingleObject(second, 0), static_cast<DWORD>(WAIT_OBJECT_0));  // still alive
  CloseHandle(second);
  HANDLE fresh = CreateEventA(nullptr, TRUE, FALSE, "zerod-sync-test");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(WaitForSingleObject(fresh, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(fresh);
}

TEST(ThreadIds, SmallStableAndDistinct) {
  const DWORD mine = GetCurrentThreadId();
  EXPECT_NE(mine, 0u);
  EXPECT_EQ(GetCurrentThreadId(), mine);
  EXPECT_LT(mine, 1000000u);
  std::vector<DWORD> ids(kThreads);
  RunThreads(kThreads, [&](int index) {
    ids[index] = GetCurrentThreadId();
    EXPECT_EQ(GetCurrentThreadId(), ids[index]);
  });
  std::set<DWORD> distinct(ids.begin(), ids.end());
  distinct.insert(mine);
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads + 1));
}

TEST(ProcessId, IsTheHostProcess) {
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
}

}  // namespace
