// The engine library failing to load, page after page: every page gets its one message and
// runs unprotected, the plug-in holds no browser object or block after each page, nothing is
// over-released, and a repaired installation then serves the next page.
#include <filesystem>
#include <functional>

#include "brk20etcs/brk20_tablibrary.h"
#include "tests/zerod25od/PluginTest.h"
#include "zerod25od/zerod25odMainCtrl.h"

namespace {

constexpr int kRounds = 40;

class EngineLoadStress : public PluginTest {
 protected:
  void SetUp() override {
    if (GetBrk20TabLibrary().IsLoaded()) GTEST_SKIP() << "needs a process of its own";
    PluginTest::SetUp();
    m_machine.InstallUpdater();
  }
  void RemoveEngine() { std::filesystem::remove(m_machine.InstallDir() + "/brk25tab.so"); }
};

TEST_F(EngineLoadStress, FailedLoadsPageAfterPage) {
  const struct {
    const char* what;
    std::function<void()> prepare;
  } failures[] = {
      {"no install path", [&] { m_machine.RemoveInstallPath(); }},
      {"empty install path", [&] { m_machine.SetInstallPath(""); }},
      {"no engine file",
       [&] {
         m_machine.SetInstallPath(m_machine.InstallDir());
         RemoveEngine();
       }},
      {"engine without its object export",
       [&] {
         m_machine.SetInstallPath(m_machine.InstallDir());
         m_machine.InstallEngine("brk25tab_noobject.so");
       }},
  };
  size_t nShown = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& failure : failures) {
      SCOPED_TRACE(testing::Message() << failure.what << ", round " << round);
      failure.prepare();
      CPluginInstance& instance = EmbedOn("https://bank.example/");
      ASSERT_EQ(instance.SetWindow(NewWindow()), NPERR_NO_ERROR);
      CMainCtrl* pCtrl = Ctrl(instance);
      ASSERT_NE(pCtrl, nullptr);
      pCtrl->StartBRK();
      pCtrl->Search();
      pCtrl->Stop();
      ASSERT_FALSE(GetBrk20TabLibrary().IsLoaded());
      ASSERT_EQ(instance.Destroy(), NPERR_NO_ERROR);
      ASSERT_EQ(m_machine.Notifications().size(), ++nShown);
      ASSERT_TRUE(m_browser.Leaks().empty()) << testing::PrintToString(m_browser.Leaks());
      ASSERT_TRUE(m_browser.Errors().empty()) << testing::PrintToString(m_browser.Errors());
    }
  }
  EXPECT_EQ(m_machine.NotificationDestroys(), static_cast<int>(nShown));
  EXPECT_TRUE(EngineCalls().empty());

  m_machine.InstallEngine();
  CPluginInstance& repaired = EmbedOn("https://bank.example/");
  ASSERT_EQ(repaired.SetWindow(NewWindow()), NPERR_NO_ERROR);
  EXPECT_EQ(Ctrl(repaired)->GetProtectMode(), 1);
  EXPECT_TRUE(GetBrk20TabLibrary().IsLoaded());
  EXPECT_EQ(repaired.Destroy(), NPERR_NO_ERROR);
  EXPECT_EQ(m_machine.Notifications().size(), nShown);
}

}  // namespace
