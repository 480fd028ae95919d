// Starting and ending the layer for an instance, and the factory's window.
#include "npruntimesdk/TaBrowserInfo.h"
#include "npruntimesdk/TaDomWindow.h"
#include "npruntimesdk/TaNpnGate.h"
#include "tests/dom/DomTest.h"

namespace {

TEST(LayerStartTest, RefusesAMissingTableOrInstance) {
  CScriptedBrowser browser;
  NPP npp = browser.Page().NewInstance().Npp();
  struct CCase {
    const char* name;
    NPNetscapeFuncs* pFuncs;
    NPP npp;
    Lines reports;
  } cases[] = {
      {"no table", nullptr, npp, {"aNPNFuncs != NULL"}},
      {"no instance", browser.Table(), nullptr, {"nppInstance != NULL"}},
      {"neither", nullptr, nullptr, {"nppInstance != NULL", "aNPNFuncs != NULL"}},
  };
  for (const CCase& c : cases) {
    CLogCapture log;
    browser.ResetCounts();
    EXPECT_EQ(InitNpRuntimeSdk(c.pFuncs, c.npp), nullptr) << c.name;
    EXPECT_EQ(log.Messages("ASS"), c.reports) << c.name;
    EXPECT_EQ(browser.TotalCalls(), 0) << c.name;
  }
}

TEST(LayerStartTest, RefusesATableOfANewerMajorVersion) {
  CScriptedBrowser browser;
  browser.SetVersion(0x0100);
  CLogCapture log;
  EXPECT_EQ(InitNpRuntimeSdk(browser.Table(), browser.Page().NewInstance().Npp()), nullptr);
  EXPECT_EQ(log.Messages("ASS"),
            (Lines{"HIBYTE(aNPNFuncs->version) <= NP_VERSION_MAJOR", "rv == NPERR_NO_ERROR"}));
}

TEST(LayerStartTest, TheFactoryRegistersTheThreadAndClassifiesTheBrowser) {
  CScriptedBrowser browser;
  browser.SetUserAgent(UserAgent::kChrome5);
  NPP npp = browser.Page().NewInstance().Npp();
  CLogCapture log;
  CTaFactory* pFactory = InitNpRuntimeSdk(browser.Table(), npp);
  ASSERT_NE(pFactory, nullptr);
  EXPECT_EQ(GetInstanceThreadMap().LookupThread(npp), GetCurrentThreadId());
  EXPECT_EQ(GetBrowserInfo().GetBrowserType(), eBrowserChrome);
  // The user agent is the factory's only browser call.
  EXPECT_EQ(browser.Trace(), Lines{"uagent"});
  EXPECT_EQ(log.Messages("ASS"), Lines{});

  // The last instance's browser decides.
  browser.SetUserAgent(UserAgent::kFirefox36);
  CTaFactory* pSecond = InitNpRuntimeSdk(browser.Table(), browser.Page().NewInstance().Npp());
  EXPECT_EQ(GetBrowserInfo().GetBrowserType(), eBrowserFirefox36);
  EXPECT_TRUE(TermNpRuntimeSdk(pSecond));
  EXPECT_TRUE(TermNpRuntimeSdk(pFactory));
  // The registration and the browser type outlive the factory.
  EXPECT_EQ(GetInstanceThreadMap().LookupThread(npp), GetCurrentThreadId());
  EXPECT_EQ(GetBrowserInfo().GetBrowserType(), eBrowserFirefox36);
}

TEST(LayerStartTest, EndingWithoutAFactoryFails) {
  CLogCapture log;
  EXPECT_FALSE(TermNpRuntimeSdk(nullptr));
  EXPECT_EQ(log.Messages("ASS"), Lines{"pTaFactory != NULL"});
}

using CFactoryTest = CDomTest;

TEST_F(CFactoryTest, EachWindowIsANewWrapperOfTheSameWindow) {
  Mark();
  CTaInterfacePtr<IDOMWindow> spFirst, spSecond;
  ASSERT_EQ(m_pFactory->GetWindow(spFirst.Receive()), TA_OK);
  EXPECT_EQ(Trace(), Join({{"getvalue 15", "retainobject window"},
                           Times(4, "retainobject window"),
                           {"releaseobject window", "releaseobject window"}}));
  ASSERT_EQ(m_pFactory->GetWindow(spSecond.Receive()), TA_OK);
  EXPECT_NE(spFirst.Get(), spSecond.Get());
  EXPECT_EQ(m_page.Window().PluginReferences(), 8);
  EXPECT_EQ(Reports(), Lines{});

  // Each is released on its own; the second still works after the first is gone.
  spFirst.Release();
  EXPECT_EQ(m_page.Window().PluginReferences(), 4);
  CTaInterfacePtr<IDOMDocument> spDocument;
  EXPECT_EQ(spSecond->GetDocument(spDocument.Receive()), TA_OK);
}

TEST_F(CFactoryTest, AWindowTheBrowserDoesNotGiveIsNoWrapper) {
  m_browser.Fail(NpnFunc::getvalue);
  Mark();
  COut<IDOMWindow> out;
  EXPECT_EQ(m_pFactory->GetWindow(&out), TA_E_FAIL);
  EXPECT_EQ(out.Text(), "null");
  EXPECT_EQ(Reports(), Lines{"FALSE"});
}

TEST_F(CFactoryTest, WrappersOutliveTheirFactory) {
  CTaInterfacePtr<IDOMWindow> spWindow;
  ASSERT_EQ(m_pFactory->GetWindow(spWindow.Receive()), TA_OK);
  EXPECT_TRUE(TermNpRuntimeSdk(m_pFactory));
  m_pFactory = nullptr;
  CTaInterfacePtr<IDOMHistory> spHistory;
  EXPECT_EQ(spWindow->GetHistory(spHistory.Receive()), TA_OK);
}

}  // namespace
