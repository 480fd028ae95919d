// The product library under the scripted browser, driven only by pages: ten thousand
// instances created and destroyed with the page methods in between keep the memory flat; and
// with each browser function removed, or failing, in turn, pages still run every method
// without a crash or an over-release.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "substitutes/brk25tab/Brk25TabJournal.h"
#include "tests/zerod25od/PageMethods.h"
#include "tests/zerod25od/PluginTest.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of the bytes allocated and not yet freed.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define ZEROD_HEAP_BYTES() __sanitizer_get_current_allocated_bytes()
#endif

namespace {

const char kProductLibrary[] = "/zerod25od.dll";

class PageMethodsStress : public ::testing::Test {
 protected:
  // The library stays loaded for the process, as in a browser (its string pools outlive every
  // static object).
  static void SetUpTestSuite() {
    LoadLibraryA((CPluginMachine::ProductDir() + kProductLibrary).c_str());
  }
  void SetUp() override {
    m_machine.InstallEngine();
    m_machine.SetInstallPath(m_machine.InstallDir());
    m_machine.InstallUpdater();
  }

  CPluginMachine m_machine;
};

// The page's start-up function: parameters, level and Start, all through the page's calls,
// whatever they answer.
void DefineQuietStartup(CPluginInstance& instance, const CParams& params) {
  CPluginInstance* pInstance = &instance;
  instance.Page().DefineFunction("_brk_start_onload", [pInstance, params](CPage&) {
    for (const auto& [name, value] : params) pInstance->Invoke("SetParam", {name, value});
    pInstance->Invoke("SetInitProtectLevel", {"high"});
    pInstance->Invoke("Start");
  });
}

// One visit: a page with a password field embeds the plug-in, starts it, calls every page
// method (the encryption only when asked) and ends the instance.
void VisitPage(
    CScriptedBrowser& browser, const CTestKey& key, bool bEncrypt,
    const std::function<void()>& beforeDestroy = [] {}) {
  CPage& page = browser.OpenPage("https://bank.example/login");
  CElement& password = page.Body().AddInput("pw", "password", "correct horse battery staple");
  CPluginInstance& instance = page.Embed(kMimeType);
  DefineQuietStartup(instance, KeyParams(key, true));
  HWND hWnd = ZerodCreateHostWindow();
  instance.SetWindow(hWnd);
  instance.Invoke("GetProtectMode");
  instance.Invoke("Search");
  instance.Invoke("GetParam", {"mode"});
  instance.Invoke("SkipVerify", {false});
  instance.Invoke("GetText2", {password});
  instance.Invoke("GetText3", {password, "x"});
  if (bEncrypt) {
    instance.Invoke("GetText4", {password, 1});
    instance.Invoke("GetText4", {password, 2});
  }
  instance.Invoke("Stop");
  instance.InvokeDefault();
  beforeDestroy();
  instance.Destroy();
  ZerodDestroyHostWindow(hWnd);
}

// The reference engine keeps a journal of every call in memory for its readers; it is emptied
// between batches so that it does not count as the plug-in's memory.
void ClearEngineJournal() {
  HMODULE hEngine = LoadLibraryA((CPluginMachine::ProductDir() + "/brk25tab.dll").c_str());
  ASSERT_NE(hEngine, nullptr);
  auto clear = reinterpret_cast<PFN_Brk25TabTest_ClearJournal>(
      reinterpret_cast<void (*)()>(GetProcAddress(hEngine, "Brk25TabTest_ClearJournal")));
  ASSERT_NE(clear, nullptr);
  clear();
  FreeLibrary(hEngine);
}

TEST_F(PageMethodsStress, TenThousandInstancesKeepTheMemoryFlat) {
  constexpr size_t kBatches = 10;
  constexpr int kInstancesPerBatch = 1000;
  const CTestKey key = MakeTestKey(1024);
  std::vector<size_t> heap;
  for (size_t batch = 0; batch < kBatches; ++batch) {
    {
      CScriptedBrowser browser;
      ASSERT_EQ(browser.LoadPlugin(CPluginMachine::ProductDir() + kProductLibrary), NPERR_NO_ERROR);
      for (int i = 0; i < kInstancesPerBatch; ++i) {
        VisitPage(browser, key, i % 50 == 0);
        ASSERT_EQ(browser.LiveBlocks(), 0u) << "batch " << batch << ", instance " << i;
        ASSERT_TRUE(browser.Leaks().empty()) << testing::PrintToString(browser.Leaks());
        ASSERT_TRUE(browser.Errors().empty()) << testing::PrintToString(browser.Errors());
      }
      ASSERT_EQ(browser.ShutdownPlugin(), NPERR_NO_ERROR);
    }
    ClearEngineJournal();
#ifdef ZEROD_HEAP_BYTES
    heap.push_back(ZEROD_HEAP_BYTES());
#endif
  }
  // After the first batch (pools and caches filled) every batch ends where the last one did.
  if (heap.size() == kBatches) {
    const long long nGrowth = static_cast<long long>(heap.back()) - static_cast<long long>(heap[1]);
    EXPECT_LT(nGrowth, 64 * 1024) << "heap after each batch: " << testing::PrintToString(heap);
  }
}

TEST_F(PageMethodsStress, EachBrowserFunctionRemovedOrFailingInTurn) {
  const CTestKey key = MakeTestKey(1024);
  for (int nFunc = 1; nFunc <= kNpnFuncCount; ++nFunc) {
    const NpnFunc func = static_cast<NpnFunc>(nFunc);
    // Without these the plug-in cannot give objects or blocks back at all.
    const bool bGivesBack = func == NpnFunc::releaseobject || func == NpnFunc::memfree ||
                            func == NpnFunc::releasevariantvalue;
    for (bool bRemove : {true, false}) {
      if (bRemove && bGivesBack) continue;
      SCOPED_TRACE(testing::Message() << NpnFuncName(func) << (bRemove ? " removed" : " failing"));
      CScriptedBrowser browser;
      if (bRemove) browser.Remove(func);  // the plug-in copies the table when it starts
      if (browser.LoadPlugin(CPluginMachine::ProductDir() + kProductLibrary) == NPERR_NO_ERROR) {
        if (!bRemove) browser.Fail(func);
        // A failing function that gives back comes back before each instance ends, so that
        // the instance's own objects can go; what it kept meanwhile is forgiven below.
        const auto heal = [&] {
          if (bGivesBack) browser.Heal(func);
        };
        VisitPage(browser, key, true, heal);
        if (!bRemove) browser.Fail(func);
        VisitPage(browser, key, true, heal);
      }
      browser.ShutdownPlugin();
      if (!browser.Errors().empty()) {
        const std::vector<std::string> trace = browser.Trace();
        ADD_FAILURE() << testing::PrintToString(browser.TakeErrors()) << "\nlast calls:\n"
                      << testing::PrintToString(std::vector<std::string>(
                             trace.end() - std::min<size_t>(trace.size(), 40), trace.end()));
      }
      if (bGivesBack) {
        browser.ForgiveLeaks();
      } else {
        EXPECT_TRUE(browser.Leaks().empty()) << testing::PrintToString(browser.Leaks());
      }
    }
  }
}

}  // namespace
