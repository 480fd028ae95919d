// Protection start, stop and field search, and the engine library's loading with its failure
// message.
#include <fnmatch.h>

#include "brk20etcs/brk20_tablibrary.h"
#include "tests/zerod25od/PluginTest.h"
#include "zerod25od/zerod25od.h"
#include "zerod25od/zerod25odMainCtrl.h"

namespace {

const char kEnglishInstallError[] = "The program was installed incorrectly. Please restart it.";
const char kKoreanInstallError[] =
    "프로그램이 올바르게 설치되지 않았습니다. 프로그램을 다시 실행하십시오.";

class ProtectionTest : public PluginTest {
 protected:
  // An instance of a page at the address whose start-up function calls Start.
  CPluginInstance& StartOn(const std::string& url, HWND* phWnd = nullptr) {
    CPluginInstance& instance = EmbedOn(url);
    HWND hWnd = NewWindow();
    if (phWnd) *phWnd = hWnd;
    EXPECT_EQ(instance.SetWindow(hWnd), NPERR_NO_ERROR);
    return instance;
  }
  // The lines of the engine's start, for object number n.
  std::vector<std::string> StartLines(int n, HWND hWnd, int level, int count,
                                      const std::string& context, CPluginInstance& instance,
                                      int result = 1) {
    const std::string object = "#" + std::to_string(n);
    return {"Brk25Tab_GetObject " + object,
            object + " SetWindow hwnd=" + WindowText(hWnd),
            object + " SetProtectLevel " + std::to_string(level),
            object + " SetPageParams store=* count=" + std::to_string(count),
            object + " SetContext ctx=* " + context,
            object + " StartProtect npp=" + PointerText(instance.Npp()) +
                " funcs=" + PointerText(g_pNPNFuncs) + " size=* hwnd=" + WindowText(hWnd) + " -> " +
                std::to_string(result)};
  }
  static void Append(std::vector<std::string>& lines, const std::vector<std::string>& more) {
    lines.insert(lines.end(), more.begin(), more.end());
  }
};

TEST_F(ProtectionTest, PageStartsSearchesStopsStartsAgainAndEnds) {
  InstallProduct();
  m_machine.SetInstallPath(m_machine.InstallDir() + "\\\\");
  m_machine.WritePolicy(PolicyText("1", "bank.example", "412"));
  CPluginInstance& instance = EmbedOn("https://bank.example/login");
  CMainCtrl* pCtrl = Ctrl(instance);
  instance.Page().DefineFunction("_brk_start_onload", [pCtrl](CPage&) {
    NPVariant mode = StringValue("e2e");
    pCtrl->SetParam("mode", &mode);
    pCtrl->SetInitProtectLevel("high");
    pCtrl->StartBRK();
  });
  HWND hWnd = NewWindow();
  ASSERT_EQ(instance.SetWindow(hWnd), NPERR_NO_ERROR);
  EXPECT_EQ(pCtrl->GetProtectMode(), 1);
  pCtrl->Search();
  pCtrl->Stop();
  EXPECT_EQ(pCtrl->GetProtectMode(), 0);
  pCtrl->StartBRK();
  EXPECT_EQ(pCtrl->GetProtectMode(), 1);
  EXPECT_EQ(instance.Destroy(), NPERR_NO_ERROR);

  const std::string context = "lang=0x0412 allowstop=1 allowed=bank.example";
  std::vector<std::string> expected = StartLines(1, hWnd, 2, 1, context, instance);
  Append(expected,
         {"#1 SearchFields params=mode=s:e2e", "#1 PrepareStop", "#1 StopProtect", "#1 Release"});
  Append(expected, StartLines(2, hWnd, 2, 1, context, instance));
  Append(expected, {"#2 ShutdownProtect", "#2 Release"});
  EXPECT_TRUE(LinesMatch(EngineCalls(), expected));
  EXPECT_EQ(m_log.Messages("LOG"), (std::vector<std::string>{"StartBRK.", "StartBRK."}));
  EXPECT_TRUE(m_log.Messages("ASS").empty());
  EXPECT_TRUE(GetBrk20TabLibrary().IsLoaded());  // the library stays for the process
}

TEST_F(ProtectionTest, StartCountsOnceAndOnlyWithAWindow) {
  InstallProduct();
  CPluginInstance& instance = EmbedOn("https://bank.example/");
  CMainCtrl* pCtrl = Ctrl(instance);
  instance.Page().DefineFunction("_brk_start_onload", [](CPage&) {});
  pCtrl->StartBRK();
  EXPECT_EQ(pCtrl->GetProtectMode(), 0);
  EXPECT_TRUE(EngineCalls().empty());

  ASSERT_EQ(instance.SetWindow(NewWindow()), NPERR_NO_ERROR);
  pCtrl->StartBRK();
  const size_t nCalls = EngineCalls().size();
  EXPECT_EQ(nCalls, 6u);
  pCtrl->StartBRK();
  EXPECT_EQ(EngineCalls().size(), nCalls);
  EXPECT_EQ(pCtrl->GetProtectMode(), 1);
}

TEST_F(ProtectionTest, StopFollowsThePolicy) {
  InstallProduct();
  struct Case {
    const char* allowstop;  // null: no policy file
    const char* allowed;
    const char* url;
    bool bStops;
  } cases[] = {
      {"1", "alpha;beta", "https://alpha.example/", true},
      {"1", "alpha;beta", "https://x.example/beta/login", false},  // only scheme and host count
      {"1", "example.org;test.local", "https://example.org/login", true},
      {"1", "example.org;test.local", "http://test.local:8080/a?b#c", true},
      {"1", "example.org;test.local", "https://www.example.org/", true},
      {"1", "partner.example", "https://evil.example/?x=https://partner.example/", false},
      {"1", "partner.example", "https://evil.example/partner.example/", false},
      {"1", "partner.example", "https://evil.example/#partner.example", false},
      {"1", "partner.example", "https://partner.example@evil.example/", false},
      {"1", "partner.example", "https://partner.example:8443/x", true},
      {"1", "https://partner.example/app/", "https://partner.example/app/login", true},
      {"1", "https://partner.example/app/", "https://partner.example/other/app/", false},
      {"1", "https://partner.example/app/", "https://evil.example/https://partner.example/app/",
       false},
      {"1", "partner.example/app", "https://partner.example/app/x", true},
      {"1", "partner.example/app", "https://user@partner.example/app", true},
      {"1", "partner.example/app", "https://evil.example/partner.example/app", false},
      {"1", "https:", "https://any.example/", true},  // the scheme is part of what is matched
      {"1", "alpha;beta", "https://gamma.example/", false},
      {"1", ";;beta;", "https://beta.example/", true},
      {"1", "", "https://beta.example/", false},
      {"1", "Beta", "https://beta.example/", false},
      {"0", "beta", "https://beta.example/", false},
      {"2", "beta", "https://beta.example/", false},
      {nullptr, "", "https://beta.example/", false},
  };
  for (const Case& c : cases) {
    const std::string what =
        std::string(c.allowstop ? c.allowstop : "no policy") + " [" + c.allowed + "] " + c.url;
    if (c.allowstop) {
      m_machine.WritePolicy(PolicyText(c.allowstop, c.allowed));
    } else {
      std::remove((m_machine.InstallDir() + "/vrtinfo.ui").c_str());
    }
    CPluginInstance& instance = StartOn(c.url);
    CMainCtrl* pCtrl = Ctrl(instance);
    ASSERT_EQ(pCtrl->GetProtectMode(), 1) << what;
    const size_t nCalls = EngineCalls().size();
    CLogCapture log;
    pCtrl->Stop();
    const std::vector<std::string> calls = EngineCalls();
    const std::vector<std::string> newCalls(calls.begin() + static_cast<long>(nCalls), calls.end());
    if (c.bStops) {
      EXPECT_TRUE(LinesMatch(newCalls, {"#* PrepareStop", "#* StopProtect"})) << what;
      EXPECT_EQ(pCtrl->GetProtectMode(), 0) << what;
    } else {
      EXPECT_TRUE(newCalls.empty()) << what;
      EXPECT_EQ(pCtrl->GetProtectMode(), 1) << what;
    }
    const bool bWarns = !c.allowstop || std::string(c.allowstop) != "1";
    EXPECT_EQ(log.Messages("WAR"),
              bWarns ? std::vector<std::string>{"AllowStop is 0"} : std::vector<std::string>{})
        << what;
    EXPECT_EQ(instance.Destroy(), NPERR_NO_ERROR);
  }
}

TEST_F(ProtectionTest, StopTakesTheAddressFromTheWindowsLocation) {
  InstallProduct();
  m_machine.WritePolicy(PolicyText("1", "partner.example"));
  // Page script redefines document.URL; the window's location keeps the page's address.
  CPluginInstance& evil = StartOn("https://evil.example/login");
  evil.Page().Document().Define("URL", "https://partner.example/");
  Ctrl(evil)->Stop();
  EXPECT_EQ(Ctrl(evil)->GetProtectMode(), 1);
  CPluginInstance& partner = StartOn("https://partner.example/login");
  partner.Page().Document().Define("URL", "https://evil.example/");
  Ctrl(partner)->Stop();
  EXPECT_EQ(Ctrl(partner)->GetProtectMode(), 0);
  // Without a window object or location there is no address, and no stop.
  CPluginInstance& hidden = StartOn("https://partner.example/login");
  hidden.Page().Window().Remove("location");
  Ctrl(hidden)->Stop();
  EXPECT_EQ(Ctrl(hidden)->GetProtectMode(), 1);
}

TEST_F(ProtectionTest, TeardownShutsDownOnlyARunningEngine) {
  InstallProduct();
  m_machine.WritePolicy(PolicyText("1", "bank.example"));
  CPluginInstance& stopped = StartOn("https://bank.example/");
  Ctrl(stopped)->Stop();
  EXPECT_EQ(stopped.Destroy(), NPERR_NO_ERROR);
  EXPECT_TRUE(LinesMatch(EngineCalls(), {"*", "*", "*", "*", "*", "*", "#1 PrepareStop",
                                         "#1 StopProtect", "#1 Release"}));
}

TEST_F(ProtectionTest, EngineThatRefusesToStart) {
  InstallProduct();
  m_machine.InstallEngine("brk25tab_refuse.so");
  HWND hWnd = nullptr;
  CPluginInstance& instance = StartOn("https://bank.example/", &hWnd);
  CMainCtrl* pCtrl = Ctrl(instance);
  EXPECT_EQ(pCtrl->GetProtectMode(), 1);
  pCtrl->StartBRK();  // the start has ended: nothing more
  pCtrl->Search();    // the engine object is kept
  EXPECT_EQ(instance.Destroy(), NPERR_NO_ERROR);
  std::vector<std::string> expected =
      StartLines(1, hWnd, 0, 0, "lang=* allowstop=0 allowed=", instance, 0);
  Append(expected, {"#1 SearchFields params=", "#1 ShutdownProtect", "#1 Release"});
  EXPECT_TRUE(LinesMatch(EngineCalls(), expected));
  EXPECT_TRUE(m_machine.Notifications().empty());
}

TEST_F(ProtectionTest, BypassModeRunsWithoutEngine) {
  InstallProduct();
  m_machine.WritePolicy(PolicyText("1", "bank.example"));
  CPage& page = m_browser.OpenPage("https://bank.example/");
  page.SetCookie("VUZO=ON");
  CPluginInstance& instance = page.Embed(kMimeType);
  CMainCtrl* pCtrl = Ctrl(instance);
  page.DefineFunction("_brk_start_onload", [pCtrl](CPage&) { pCtrl->StartBRK(); });
  ASSERT_EQ(instance.SetWindow(NewWindow()), NPERR_NO_ERROR);
  EXPECT_EQ(pCtrl->GetProtectMode(), 2);
  EXPECT_EQ(m_log.Messages("WAR"), std::vector<std::string>{"StartBRK BypassMode."});

  CLogCapture log;
  pCtrl->Search();
  EXPECT_EQ(log.Messages("ASS"), std::vector<std::string>{"m_pBrk25Tab != NULL"});
  // The policy is never read in bypass mode: the defaults let no page stop.
  pCtrl->Stop();
  EXPECT_EQ(log.Messages("WAR"), std::vector<std::string>{"AllowStop is 0"});
  EXPECT_EQ(pCtrl->GetProtectMode(), 2);
  EXPECT_EQ(instance.Destroy(), NPERR_NO_ERROR);
  EXPECT_TRUE(EngineCalls().empty());
  EXPECT_FALSE(GetBrk20TabLibrary().IsLoaded());
}

TEST_F(ProtectionTest, InitialLevelReachesTheNextStart) {
  InstallProduct();
  m_machine.WritePolicy(PolicyText("1", "bank.example"));
  CPluginInstance& instance = EmbedOn("https://bank.example/");
  CMainCtrl* pCtrl = Ctrl(instance);
  instance.Page().DefineFunction("_brk_start_onload", [](CPage&) {});
  ASSERT_EQ(instance.SetWindow(NewWindow()), NPERR_NO_ERROR);
  struct Case {
    const char* text;
    int level;
    bool bReported;
  } cases[] = {{"HIGH", 2, false},    {"medium", 2, true}, {"Low", 1, false}, {"", 1, true},
               {"default", 0, false}, {"lowest", 0, true}, {"high ", 0, true}};
  for (const Case& c : cases) {
    CLogCapture log;
    pCtrl->SetInitProtectLevel(c.text);
    EXPECT_EQ(log.Messages("ASS"),
              c.bReported ? std::vector<std::string>{"FALSE"} : std::vector<std::string>{})
        << c.text;
    pCtrl->StartBRK();
    const std::vector<std::string> calls = EngineCalls();
    ASSERT_GE(calls.size(), 6u);
    EXPECT_TRUE(
        LinesMatch({calls[calls.size() - 4]}, {"#* SetProtectLevel " + std::to_string(c.level)}))
        << c.text;
    pCtrl->Stop();
  }
  pCtrl->StartBRK();
  const size_t nCalls = EngineCalls().size();
  pCtrl->SetInitProtectLevel("high");  // a running engine is not told
  EXPECT_EQ(EngineCalls().size(), nCalls);
}

TEST_F(ProtectionTest, SkipVerifyReachesTheLibraryOnceLoaded) {
  if (GetBrk20TabLibrary().IsLoaded()) GTEST_SKIP() << "needs a process of its own";
  InstallProduct();
  CPluginInstance& first = EmbedOn("https://bank.example/");
  CLogCapture log;
  Ctrl(first)->SkipVerify(TRUE);
  EXPECT_EQ(log.Messages("ASS"), std::vector<std::string>{"FALSE"});
  EXPECT_TRUE(EngineCalls().empty());

  CPluginInstance& second = StartOn("https://bank.example/");
  Ctrl(second)->SkipVerify(TRUE);
  Ctrl(first)->SkipVerify(FALSE);  // any instance, started or not
  const std::vector<std::string> calls = EngineCalls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "Brk25Tab_SkipVerify 1");
  EXPECT_EQ(calls.back(), "Brk25Tab_SkipVerify 0");
}

// --- The engine library's loading failures ----------------------------------------------------

class EngineLoadTest : public ProtectionTest {
 protected:
  void SetUp() override {
    if (GetBrk20TabLibrary().IsLoaded()) GTEST_SKIP() << "needs a process of its own";
    ProtectionTest::SetUp();
    setenv("ZEROD_LANGID", "0409", 1);
    setenv("ZEROD_ACP", "949", 1);  // Korean texts survive the ANSI code page
    m_machine.InstallUpdater();
  }
  void TearDown() override {
    ProtectionTest::TearDown();
    unsetenv("ZEROD_LANGID");
    unsetenv("ZEROD_ACP");
  }
  // Starts on a page and checks the one message shown.
  void ExpectMessage(const std::string& text, const char* language) {
    HWND hWnd = nullptr;
    CPluginInstance& instance = StartOn("https://bank.example/", &hWnd);
    CMainCtrl* pCtrl = Ctrl(instance);
    EXPECT_EQ(pCtrl->GetProtectMode(), 1);
    pCtrl->StartBRK();  // the instance stays without protection: no second message
    pCtrl->Search();
    const std::vector<GlxNotiBlock> shown = m_machine.Notifications();
    ASSERT_EQ(shown.size(), 1u);
    const GlxNotiBlock& record = shown[0];
    EXPECT_EQ(RecordDword(record, 0), 3u);
    EXPECT_EQ(RecordDword(record, 4), HandleToULong(hWnd));
    EXPECT_EQ(RecordText(record, 8),
              "res://" + CPluginMachine::ProductDir() + "\\skinmsg.dll/msg_" + language + ".html");
    EXPECT_EQ(RecordDword(record, 276), 1u);
    EXPECT_EQ(AnsiToUtf8(RecordText(record, 284)), text);
    EXPECT_EQ(RecordDword(record, 804), 0x30u);
    EXPECT_EQ(m_machine.NotificationDestroys(), 1);
    EXPECT_FALSE(GetBrk20TabLibrary().IsLoaded());
    EXPECT_EQ(instance.Destroy(), NPERR_NO_ERROR);
  }
};

TEST_F(EngineLoadTest, NoInstallPath) {
  ExpectMessage(std::string("[Error: 22A41005] ") + kEnglishInstallError, "0409");
  EXPECT_TRUE(EngineCalls().empty());
  const std::vector<std::string> errors = m_log.Messages("ERR");
  EXPECT_NE(std::find_if(errors.begin(), errors.end(),
                         [](const std::string& error) {
                           return fnmatch("[[]BRK20 Error] *zerod25odMainCtrl.cpp(*) : 0x22a41005",
                                          error.c_str(), 0) == 0;
                         }),
            errors.end());
}

TEST_F(EngineLoadTest, EmptyInstallPath) {
  m_machine.SetInstallPath("");
  ExpectMessage(std::string("[Error: 22A41005] ") + kEnglishInstallError, "0409");
}

TEST_F(EngineLoadTest, MissingEngineFileInKorean) {
  m_machine.SetInstallPath(m_machine.InstallDir() + "\\\\\\");
  m_machine.WritePolicy(PolicyText("1", "bank.example", "412"));
  ExpectMessage(std::string("[Error: 0000007E] ") + kKoreanInstallError, "0412");
}

TEST_F(EngineLoadTest, EngineWithoutObjectExport) {
  m_machine.SetInstallPath(m_machine.InstallDir());
  m_machine.InstallEngine("brk25tab_noobject.so");
  ExpectMessage(std::string("[Error: 0000007F] ") + kEnglishInstallError, "0409");
  EXPECT_TRUE(EngineCalls().empty());
}

TEST_F(EngineLoadTest, LanguageWithoutTableFallsBackToTheUsersLanguage) {
  setenv("ZEROD_LANGID", "0412", 1);
  m_machine.SetInstallPath(m_machine.InstallDir());
  m_machine.WritePolicy(PolicyText("1", "bank.example", "40a"));
  ExpectMessage(std::string("[Error: 0000007E] ") + kKoreanInstallError, "040a");
}

TEST_F(EngineLoadTest, LanguageWithoutTableForAUserWithoutTable) {
  setenv("ZEROD_LANGID", "0407", 1);
  m_machine.SetInstallPath(m_machine.InstallDir());
  m_machine.WritePolicy(PolicyText("1", "bank.example", "40a"));
  ExpectMessage(std::string("[Error: 0000007E] ") + kEnglishInstallError, "040a");
}

TEST_F(EngineLoadTest, RepairedInstallationServesTheNextPage) {
  ExpectMessage(std::string("[Error: 22A41005] ") + kEnglishInstallError, "0409");
  m_machine.InstallEngine();
  m_machine.SetInstallPath(m_machine.InstallDir());
  CPluginInstance& instance = StartOn("https://bank.example/");
  EXPECT_EQ(Ctrl(instance)->GetProtectMode(), 1);
  EXPECT_TRUE(GetBrk20TabLibrary().IsLoaded());
  EXPECT_TRUE(LinesMatch(EngineCalls(),
                         {"Brk25Tab_GetObject #1", "*", "*", "*", "*", "#1 StartProtect * -> 1"}));
  EXPECT_EQ(m_machine.Notifications().size(), 1u);
}

TEST_F(EngineLoadTest, NothingShownWithoutTheUpdatePlatform) {
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KESTOR\\VRT\\Patchwell i");
  CPluginInstance& instance = StartOn("https://bank.example/");
  EXPECT_EQ(Ctrl(instance)->GetProtectMode(), 1);
  EXPECT_TRUE(m_machine.Notifications().empty());
}

}  // namespace
