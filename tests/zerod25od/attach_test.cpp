// The attachment to the page: window and document, bypass mode from the cookie, the start-up
// script.
#include "tests/zerod25od/PluginTest.h"
#include "zerod25od/zerod25odMainCtrl.h"

namespace {

// The plug-in's own reports come last, after those of the DOM layer.
::testing::AssertionResult EndsWith(const std::vector<std::string>& lines,
                                    const std::vector<std::string>& tail) {
  if (lines.size() >= tail.size() &&
      std::equal(tail.begin(), tail.end(), lines.end() - static_cast<long>(tail.size())))
    return ::testing::AssertionSuccess();
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return ::testing::AssertionFailure() << "reports:" << text;
}

TEST(BypassCookieTest, Pairs) {
  struct Case {
    const char* cookie;
    int bypass;
  } cases[] = {
      {"VUZO=ON", 1},
      {"vuzo = on", 1},
      {"a=1; VUZO=ON; b=2", 1},
      {"a=1; vuzo=On", 1},
      {" VUZO = ON ;", 1},
      {"VUZO=ONE", 0},
      {"XSAPY=ON", 0},
      {"VUZO=O;N", 0},
      {"VUZO=ON=", 0},
      {"VUZO=OFF", 0},
      {"AVUZO=ON", 0},
      {"VUZO=", 0},
      {"=ON", 0},
      {"", 0},
      {";;;", 0},
      {"VUZO", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CMainCtrl::IsBypassCookie(c.cookie), c.bypass) << "[" << c.cookie << "]";
}

class AttachTest : public PluginTest {};

TEST_F(AttachTest, CookieOfThePageAtCreationDecides) {
  InstallProduct();
  CPage& page = m_browser.OpenPage("https://bank.example/");
  page.SetCookie("a=1");
  page.SetCookie("VUZO=ON");
  page.SetCookie("b=2");
  CPluginInstance& bypass = page.Embed(kMimeType);
  page.SetCookie("VUZO=OFF");
  CPluginInstance& normal = page.Embed(kMimeType);
  page.SetCookie("VUZO=ON");  // too late for the second instance
  for (CPluginInstance* instance : {&bypass, &normal}) {
    EXPECT_EQ(instance->SetWindow(NewWindow()), NPERR_NO_ERROR);
    Ctrl(*instance)->StartBRK();
  }
  EXPECT_EQ(Ctrl(bypass)->GetProtectMode(), 2);
  EXPECT_EQ(Ctrl(normal)->GetProtectMode(), 1);
  EXPECT_TRUE(m_log.Messages("ASS").empty());
}

TEST_F(AttachTest, PageWithoutDocument) {
  InstallProduct();
  m_machine.WritePolicy(PolicyText("1", "bank.example"));
  CPage& page = m_browser.OpenPage("https://bank.example/");
  page.SetCookie("VUZO=ON");
  page.Window().Remove("document");
  CLogCapture log;
  CPluginInstance& blind = page.Embed(kMimeType);
  EXPECT_TRUE(EndsWith(log.Messages("ASS"), {"m_nspIDOMHtmlDoc", "nspDoc"}));
  ASSERT_EQ(blind.SetWindow(NewWindow()), NPERR_NO_ERROR);
  Ctrl(blind)->StartBRK();
  EXPECT_EQ(Ctrl(blind)->GetProtectMode(), 1);  // normal mode: the cookie was out of reach
  const size_t nCalls = EngineCalls().size();
  Ctrl(blind)->Stop();  // without a document there is no address to allow
  EXPECT_EQ(EngineCalls().size(), nCalls);
  EXPECT_EQ(Ctrl(blind)->GetProtectMode(), 1);
}

TEST_F(AttachTest, UnreadableCookieMeansNormalMode) {
  CPage& page = m_browser.OpenPage("https://bank.example/");
  page.SetCookie("VUZO=ON");
  page.Document().Fail("cookie");
  CPluginInstance& instance = page.Embed(kMimeType);
  NPVariant value;
  STRINGZ_TO_NPVARIANT("e2e", value);
  Ctrl(instance)->SetParam("mode", &value);
  NPVariant result;
  VOID_TO_NPVARIANT(result);
  Ctrl(instance)->GetParam("mode", &result);  // refused in bypass mode only
  EXPECT_EQ(CValue::FromVariant(result), CValue("e2e"));
  m_browser.ReleaseResult(&result);
}

TEST_F(AttachTest, PageWithoutWindowObject) {
  CPage& page = m_browser.OpenPage("https://bank.example/");
  m_browser.Fail(NpnFunc::getvalue);
  CLogCapture log;
  CPluginInstance& instance = page.Embed(kMimeType);
  m_browser.Heal(NpnFunc::getvalue);
  ASSERT_EQ(instance.NewResult(), NPERR_NO_ERROR);
  EXPECT_TRUE(EndsWith(log.Messages("ASS"), {"TA_SUCCEEDED(rv)", "m_nspIDOMWindow",
                                             "m_nspIDOMWindow", "m_nspIDOMHtmlDoc", "nspDoc"}));
  EXPECT_EQ(instance.SetWindow(NewWindow()), NPERR_NO_ERROR);
  EXPECT_EQ(instance.Destroy(), NPERR_NO_ERROR);
}

TEST_F(AttachTest, StartupScriptRequest) {
  CPluginInstance& instance = EmbedOn("https://bank.example/");
  int calls = 0;
  instance.Page().DefineFunction("_brk_start_onload", [&](CPage&) { ++calls; });
  m_browser.ResetCounts();
  ASSERT_EQ(instance.SetWindow(NewWindow()), NPERR_NO_ERROR);
  EXPECT_EQ(calls, 1);
  const std::vector<std::string> trace = m_browser.Trace();
  EXPECT_NE(std::find(trace.begin(), trace.end(), "geturl javascript:_brk_start_onload() _current"),
            trace.end());
}

TEST_F(AttachTest, PageWithoutStartupFunctionGetsNoProtection) {
  InstallProduct();
  CPage& page = m_browser.OpenPage("https://bank.example/");
  CPluginInstance& instance = page.Embed(kMimeType);
  ASSERT_EQ(instance.SetWindow(NewWindow()), NPERR_NO_ERROR);
  EXPECT_EQ(page.ScriptErrors().size(), 1u);
  EXPECT_EQ(Ctrl(instance)->GetProtectMode(), 0);
  EXPECT_TRUE(EngineCalls().empty());
  Ctrl(instance)->StartBRK();  // the page may still start it itself
  EXPECT_EQ(Ctrl(instance)->GetProtectMode(), 1);
}

TEST_F(AttachTest, DestroyReleasesTheWrappersWithOrWithoutWindow) {
  CPage& page = m_browser.OpenPage("https://bank.example/");
  CPluginInstance& windowless = page.Embed(kMimeType);
  CPluginInstance& placed = page.Embed(kMimeType);
  page.DefineFunction("_brk_start_onload", [](CPage&) {});
  ASSERT_EQ(placed.SetWindow(NewWindow()), NPERR_NO_ERROR);
  EXPECT_GT(page.Window().PluginReferences() + page.Document().PluginReferences(), 0);
  EXPECT_EQ(windowless.Destroy(), NPERR_NO_ERROR);
  EXPECT_EQ(placed.Destroy(), NPERR_NO_ERROR);
  EXPECT_EQ(page.Window().PluginReferences(), 0);
  EXPECT_EQ(page.Document().PluginReferences(), 0);
  EXPECT_TRUE(m_browser.Leaks().empty());
}

}  // namespace
