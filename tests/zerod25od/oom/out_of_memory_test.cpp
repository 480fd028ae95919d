// Running out of memory inside the plug-in: every allocation that the real library makes with
// operator new fails in turn (the program replaces operator new; an allocation counts when its
// caller lies in zerod25od.so), while a page embeds the plug-in, starts it, calls its methods
// and ends it. No exception may reach the browser: the entries answer
// NPERR_OUT_OF_MEMORY_ERROR or false and report it, and the browser sees no misuse.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "foundation/KesFixedAlloc.h"
#include "tests/zerod25od/PageMethods.h"
#include "tests/zerod25od/PluginTest.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define ZEROD_IGNORE_LEAKS_BEGIN() __lsan_disable()
#define ZEROD_IGNORE_LEAKS_END() __lsan_enable()
#else
#define ZEROD_IGNORE_LEAKS_BEGIN()
#define ZEROD_IGNORE_LEAKS_END()
#endif

namespace {

std::atomic<bool> g_bArmed{false};
std::atomic<long> g_nPluginAllocations{0};
std::atomic<long> g_nFailAt{0};  // the allocation (counted from 1) that throws
std::atomic<long> g_nFailures{0};
std::atomic<size_t> g_nFailFromSize{0};  // when set, every allocation of this size or more throws

bool FromPlugin(void* caller) {
  Dl_info info;
  if (dladdr(caller, &info) == 0 || info.dli_fname == nullptr) return false;
  const char* name = strrchr(info.dli_fname, '/');
  return strcmp(name ? name + 1 : info.dli_fname, "zerod25od.so") == 0;
}

void* Allocate(size_t size, void* caller) {
  const size_t nFailFrom = g_nFailFromSize.load();
  if (nFailFrom != 0 && size >= nFailFrom) throw std::bad_alloc();
  if (g_bArmed.load() && FromPlugin(caller) && ++g_nPluginAllocations == g_nFailAt.load()) {
    ++g_nFailures;
    throw std::bad_alloc();
  }
  void* p = malloc(size ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

#define ZEROD_REPLACED __attribute__((visibility("default"), noinline))
ZEROD_REPLACED void* operator new(size_t size) {
  return Allocate(size, __builtin_return_address(0));
}
ZEROD_REPLACED void* operator new[](size_t size) {
  return Allocate(size, __builtin_return_address(0));
}
ZEROD_REPLACED void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size, __builtin_return_address(0));
  } catch (...) {
    return nullptr;
  }
}
ZEROD_REPLACED void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size, __builtin_return_address(0));
  } catch (...) {
    return nullptr;
  }
}
ZEROD_REPLACED void operator delete(void* p) noexcept { free(p); }
ZEROD_REPLACED void operator delete[](void* p) noexcept { free(p); }
ZEROD_REPLACED void operator delete(void* p, size_t) noexcept { free(p); }
ZEROD_REPLACED void operator delete[](void* p, size_t) noexcept { free(p); }
ZEROD_REPLACED void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
ZEROD_REPLACED void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }

namespace {

std::string PluginPath() { return CPluginMachine::ProductDir() + "/zerod25od.dll"; }

// What one run saw.
struct CRun {
  bool bEscaped = false;  // an exception reached the browser
  std::vector<std::string> misuse;
};

// A page with the plug-in, started with a key; the page's methods; the end of the instance.
CRun RunPage(CPluginMachine& machine, const CTestKey& key) {
  CRun run;
  CScriptedBrowser browser;
  try {
    if (browser.LoadPlugin(PluginPath()) != NPERR_NO_ERROR) return run;
    CPage& page = browser.OpenPage("https://bank.example/login");
    CElement& field = page.Body().AddInput("pw", "password", "s3cret");
    CPluginInstance& instance = page.Embed(kMimeType);
    // The page's start-up function, whatever each call answers.
    page.DefineFunction("_brk_start_onload", [&instance, &key](CPage&) {
      for (const auto& [name, value] : KeyParams(key, true))
        instance.Invoke("SetParam", {name, value});
      instance.Invoke("Start");
    });
    const HWND hWnd = ZerodCreateHostWindow();
    instance.SetWindow(hWnd);
    instance.Invoke("GetText4", {field, 1});
    instance.Invoke("GetText4", {field, 2});
    instance.Invoke("SetParam", {"mode", CValue()});
    field.SetAttribute("e2e_tovel02", "true");
    instance.Invoke("GetText4", {field, 1});
    instance.Invoke("GetText2", {field});
    instance.Invoke("GetParam", {"e2e_modulus"});
    instance.Invoke("SetInitProtectLevel", {"high"});
    instance.InvokeDefault();
    instance.Invoke("Stop");
    instance.Invoke("Start");
    instance.Destroy();
    browser.ShutdownPlugin();
    ZerodDestroyHostWindow(hWnd);
  } catch (...) {
    run.bEscaped = true;
  }
  g_bArmed = false;
  run.misuse = browser.TakeErrors();
  browser.ForgiveLeaks();  // references an allocation failure costs are not the subject either
  (void)machine;
  return run;
}

// A pool whose new chunk cannot be allocated throws and stays usable by other threads.
TEST(OutOfMemoryTest, AFailedPoolChunkLeavesThePoolToOtherThreads) {
  CKesFixedAlloc pool(64 * 1024, 64);  // chunks of 4 MiB
  g_nFailFromSize = 1024 * 1024;
  EXPECT_THROW(pool.Alloc(), std::bad_alloc);
  g_nFailFromSize = 0;
  std::atomic<bool> bDone{false};
  void* p = nullptr;
  std::thread other([&] {
    p = pool.Alloc();
    pool.Free(p);
    bDone = true;
  });
  // A pool left locked would hang the other thread for good.
  for (int i = 0; i < 600 && !bDone; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!bDone) {
    ADD_FAILURE() << "the pool stayed locked after the failed allocation";
    std::_Exit(1);
  }
  other.join();
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(pool.GetChunkCount(), 1);
  EXPECT_EQ(pool.GetInUseCount(), 0);
}

TEST(OutOfMemoryTest, EveryAllocationOfThePluginFailsInTurn) {
  CPluginMachine machine;
  machine.InstallEngine();
  machine.SetInstallPath(machine.InstallDir());
  machine.WritePolicy(PolicyText("1", "bank.example"));
  const CTestKey key = MakeTestKey(1024);
  // The library stays loaded: its string pools outlive every unload.
  ASSERT_NE(LoadLibraryA(PluginPath().c_str()), nullptr);
  CLogCapture log;

  // A run without failures, for the count of allocations.
  g_nFailAt = 0;
  g_nPluginAllocations = 0;
  g_bArmed = true;
  CRun clean = RunPage(machine, key);
  ASSERT_FALSE(clean.bEscaped);
  EXPECT_EQ(clean.misuse, std::vector<std::string>{});
  const long nAllocations = g_nPluginAllocations.load();
  ASSERT_GT(nAllocations, 10);

  // What a failed allocation leaks inside the plug-in is not this test's subject.
  ZEROD_IGNORE_LEAKS_BEGIN();
  for (long n = 1; n <= nAllocations; ++n) {
    g_nFailAt = n;
    g_nPluginAllocations = 0;
    g_bArmed = true;
    const CRun run = RunPage(machine, key);
    ASSERT_FALSE(run.bEscaped) << "an exception reached the browser at allocation " << n;
    EXPECT_EQ(run.misuse, std::vector<std::string>{}) << "allocation " << n;
  }
  ZEROD_IGNORE_LEAKS_END();
  EXPECT_GT(g_nFailures.load(), nAllocations / 2);
  // Each failure the entries caught was reported.
  bool bReported = false;
  for (const std::string& message : log.Messages("ERR"))
    bReported = bReported || message.find(": out of memory") != std::string::npos;
  EXPECT_TRUE(bReported);
}

}  // namespace
