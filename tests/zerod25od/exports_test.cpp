// The library's exports, the browser table copy and the instance callbacks.
#include <cstring>
#include <memory>

#include "tests/zerod25od/PluginTest.h"
#include "zerod25od/NetscapeFunction.h"
#include "zerod25od/zerod25od.h"
#include "zerod25od/zerod25odMainCtrl.h"

namespace {

std::string PluginPath() { return CPluginMachine::ProductDir() + "/zerod25od.dll"; }

// A browser table of the given declared size, every byte of it patterned.
struct CTableBlock {
  explicit CTableBlock(size_t size, uint16_t version = NP_VERSION_MINOR)
      : bytes(new unsigned char[size < 4 ? 4 : size]) {
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    Table()->size = static_cast<uint16_t>(size);
    Table()->version = version;
  }
  NPNetscapeFuncs* Table() { return reinterpret_cast<NPNetscapeFuncs*>(bytes.get()); }
  std::unique_ptr<unsigned char[]> bytes;
};

class ExportsTest : public ::testing::Test {
 protected:
  void TearDown() override { NP_Shutdown(); }
  CLogCapture m_log;
};

TEST_F(ExportsTest, RealLibraryExportsTheEntryPointsOnly) {
  HMODULE hModule = LoadLibraryA(PluginPath().c_str());
  ASSERT_NE(hModule, nullptr) << PluginPath();
  for (const char* name : {"NP_GetEntryPoints", "NP_Initialize", "NP_Shutdown", "DllRegisterServer",
                           "DllUnregisterServer"})
    EXPECT_NE(GetProcAddress(hModule, name), nullptr) << name;
  for (const char* name :
       {"NPP_New", "NPP_GetValue", "g_pNPNFuncs", "g_pPluginModuleHandle", "InitNpRuntimeSdk",
        "GetBrk20TabLibrary", "GetLogSink", "LoadNotifyLibrary", "RegisterMozillaPlugin",
        "kPluginIdPrefix", "GetInstallPath"})
    EXPECT_EQ(GetProcAddress(hModule, name), nullptr) << name;
  FreeLibrary(hModule);
}

TEST_F(ExportsTest, ModuleHandleIsTheModuleOfTheCode) {
  // Linked into this program, the attach hook gives the program's own handle.
  EXPECT_EQ(g_pPluginModuleHandle, GetModuleHandleA(nullptr));
  char szPath[MAX_PATH] = {0};
  EXPECT_GT(GetModuleFileNameA(g_pPluginModuleHandle, szPath, MAX_PATH), 0u);
}

TEST_F(ExportsTest, GetEntryPointsFillsTheFiveMembersOnly) {
  NPPluginFuncs funcs;
  memset(&funcs, 0x5A, sizeof(funcs));
  funcs.size = 0x1234;
  NPPluginFuncs before = funcs;
  ASSERT_EQ(NP_GetEntryPoints(&funcs), NPERR_NO_ERROR);
  EXPECT_EQ(funcs.version, 16);
  EXPECT_EQ(funcs.size, 0x1234);
  EXPECT_NE(funcs.newp, nullptr);
  EXPECT_NE(funcs.destroy, nullptr);
  EXPECT_NE(funcs.setwindow, nullptr);
  EXPECT_NE(funcs.getvalue, nullptr);
  EXPECT_EQ(memcmp(&funcs.newstream, &before.newstream,
                   offsetof(NPPluginFuncs, getvalue) - offsetof(NPPluginFuncs, newstream)),
            0);
  EXPECT_EQ(funcs.setvalue, before.setvalue);

  EXPECT_EQ(NP_GetEntryPoints(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_EQ(m_log.Messages("ASS"), std::vector<std::string>{"aNPPFuncs"});
}

TEST_F(ExportsTest, InitializeCopiesTheWholeDeclaredTable) {
  const size_t sizes[] = {kMinNetscapeFuncsSize, NPN_TABLE_SIZE_THROUGH(construct),
                          sizeof(NPNetscapeFuncs), sizeof(NPNetscapeFuncs) + 40};
  for (size_t size : sizes) {
    CTableBlock block(size);
    ASSERT_EQ(NP_Initialize(block.Table()), NPERR_NO_ERROR) << size;
    ASSERT_NE(g_pNPNFuncs, nullptr);
    EXPECT_NE(g_pNPNFuncs, block.Table());
    EXPECT_EQ(memcmp(g_pNPNFuncs, block.Table(), size), 0) << size;
  }
  // Any minor version of major 0.
  CTableBlock newer(kMinNetscapeFuncsSize, 0x00FF);
  EXPECT_EQ(NP_Initialize(newer.Table()), NPERR_NO_ERROR);
  EXPECT_TRUE(m_log.Messages("ASS").empty());

  EXPECT_EQ(NP_Shutdown(), NPERR_NO_ERROR);
  EXPECT_EQ(g_pNPNFuncs, nullptr);
  EXPECT_EQ(NP_Shutdown(), NPERR_NO_ERROR);
}

TEST_F(ExportsTest, InitializeRefusesBadTables) {
  struct Case {
    size_t size;
    uint16_t version;
    NPError expected;
    const char* report;
  } cases[] = {
      {kMinNetscapeFuncsSize, 0x0100, NPERR_INCOMPATIBLE_VERSION_ERROR,
       "HIBYTE(aNPNFuncs->version) <= NP_VERSION_MAJOR"},
      {kMinNetscapeFuncsSize - 1, NP_VERSION_MINOR, NPERR_INVALID_FUNCTABLE_ERROR,
       "aNPNFuncs->size >= sizeof(NPNetscapeFuncs)"},
      {4, NP_VERSION_MINOR, NPERR_INVALID_FUNCTABLE_ERROR,
       "aNPNFuncs->size >= sizeof(NPNetscapeFuncs)"},
  };
  for (const Case& c : cases) {
    CTableBlock good(kMinNetscapeFuncsSize);
    ASSERT_EQ(NP_Initialize(good.Table()), NPERR_NO_ERROR);
    CLogCapture log;
    CTableBlock block(c.size, c.version);
    EXPECT_EQ(NP_Initialize(block.Table()), c.expected) << c.report;
    // The refused table leaves no copy behind, nor the earlier one.
    EXPECT_EQ(g_pNPNFuncs, nullptr) << c.report;
    EXPECT_EQ(log.Messages("ASS"), std::vector<std::string>{c.report});
  }
  CLogCapture log;
  EXPECT_EQ(NP_Initialize(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_EQ(log.Messages("ASS"), std::vector<std::string>{"aNPNFuncs != NULL"});
}

// --- Instance callbacks
// ---------------------------------------------------------------------------

class CallbacksTest : public PluginTest {};

TEST_F(CallbacksTest, ArgumentChecks) {
  const NPPluginFuncs& funcs = m_browser.PluginFuncs();
  NPP_t orphan{};  // an instance without a controller
  NPWindow window{};
  void* value = nullptr;
  auto call = [&](const char* what, NPError expected, std::vector<std::string> reports,
                  auto callback) {
    CLogCapture log;
    const NPError result = callback();
    EXPECT_EQ(result, expected) << what;
    EXPECT_EQ(log.Messages("ASS"), reports) << what;
  };
  call("new without instance", NPERR_INVALID_INSTANCE_ERROR, {}, [&] {
    return funcs.newp(const_cast<char*>(kMimeType), nullptr, NP_EMBED, 0, nullptr, nullptr,
                      nullptr);
  });
  call("destroy without instance", NPERR_INVALID_INSTANCE_ERROR, {"instance"},
       [&] { return funcs.destroy(nullptr, nullptr); });
  call("destroy without controller", NPERR_NO_ERROR, {},
       [&] { return funcs.destroy(&orphan, nullptr); });
  call("window without instance", NPERR_INVALID_INSTANCE_ERROR, {"instance"},
       [&] { return funcs.setwindow(nullptr, &window); });
  call("window without record", NPERR_GENERIC_ERROR, {"pNPWindow"},
       [&] { return funcs.setwindow(&orphan, nullptr); });
  call("window without controller", NPERR_GENERIC_ERROR, {},
       [&] { return funcs.setwindow(&orphan, &window); });
  call("value without instance", NPERR_INVALID_INSTANCE_ERROR, {"instance"},
       [&] { return funcs.getvalue(nullptr, NPPVpluginNameString, &value); });
  call("value without controller", NPERR_GENERIC_ERROR, {},
       [&] { return funcs.getvalue(&orphan, NPPVpluginNameString, &value); });
  EXPECT_EQ(value, nullptr);
}

TEST_F(CallbacksTest, GetValueAnswers) {
  CPluginInstance& instance = EmbedOn("https://bank.example/");
  const char* text = nullptr;
  EXPECT_EQ(instance.GetValue(NPPVpluginNameString, &text), NPERR_NO_ERROR);
  EXPECT_STREQ(text, "ZERod25od");
  EXPECT_EQ(instance.GetValue(NPPVpluginDescriptionString, &text), NPERR_NO_ERROR);
  EXPECT_STREQ(text, "Paxwell ZERod25od");

  void* untouched = &text;
  EXPECT_EQ(instance.GetValue(NPPVpluginNeedsXEmbed, &untouched), NPERR_GENERIC_ERROR);
  EXPECT_EQ(untouched, &text);
  EXPECT_EQ(instance.GetValue(NPPVpluginWindowBool, &untouched), NPERR_GENERIC_ERROR);

  CLogCapture log;
  EXPECT_EQ(instance.GetValue(NPPVpluginNameString, nullptr), NPERR_GENERIC_ERROR);
  EXPECT_EQ(log.Messages("ASS"), std::vector<std::string>{"value != NULL"});
}

TEST_F(CallbacksTest, OnlyTheFirstRealWindowCounts) {
  CPluginInstance& instance = EmbedOn("https://bank.example/");
  int scripts = 0;
  instance.Page().DefineFunction("_brk_start_onload", [&](CPage&) { ++scripts; });

  EXPECT_EQ(instance.SetWindow(nullptr), NPERR_NO_ERROR);
  EXPECT_FALSE(Ctrl(instance)->IsWindowSet());
  EXPECT_EQ(scripts, 0);

  EXPECT_EQ(instance.SetWindow(NewWindow()), NPERR_NO_ERROR);
  EXPECT_TRUE(Ctrl(instance)->IsWindowSet());
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(m_browser.Calls(NpnFunc::geturl), 1);

  EXPECT_EQ(instance.SetWindow(NewWindow()), NPERR_NO_ERROR);
  EXPECT_EQ(instance.SetWindow(nullptr), NPERR_NO_ERROR);
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(m_browser.Calls(NpnFunc::geturl), 1);
  EXPECT_TRUE(m_log.Messages("ASS").empty());
}

TEST_F(CallbacksTest, ControllerWithoutBrowserTable) {
  NP_Shutdown();  // behind the browser's back: the plug-in has no table now
  CLogCapture log;
  CPluginInstance& instance = EmbedOn("https://bank.example/");
  ASSERT_EQ(instance.NewResult(), NPERR_NO_ERROR);
  ASSERT_NE(Ctrl(instance), nullptr);
  const std::vector<std::string> reports = log.Messages("ASS");
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), "g_pNPNFuncs");

  CLogCapture windowLog;
  EXPECT_EQ(instance.SetWindow(NewWindow()), NPERR_NO_ERROR);
  EXPECT_TRUE(Ctrl(instance)->IsWindowSet());
  EXPECT_EQ(windowLog.Messages("ASS").front(), "g_pNPNFuncs");
  EXPECT_EQ(instance.Destroy(), NPERR_NO_ERROR);
}

TEST_F(CallbacksTest, DeadWindowIsReportedAndTaken) {
  CPluginInstance& instance = EmbedOn("https://bank.example/");
  int scripts = 0;
  instance.Page().DefineFunction("_brk_start_onload", [&](CPage&) { ++scripts; });
  HWND hWnd = NewWindow();
  ZerodDestroyHostWindow(hWnd);
  CLogCapture log;
  EXPECT_EQ(instance.SetWindow(hWnd), NPERR_NO_ERROR);
  EXPECT_TRUE(Ctrl(instance)->IsWindowSet());
  EXPECT_EQ(log.Messages("ASS"), std::vector<std::string>{"::IsWindow(m_hWnd)"});
  EXPECT_EQ(scripts, 1);
}

TEST_F(CallbacksTest, ScriptableObjectRequestAnswersWithoutError) {
  CPluginInstance& instance = EmbedOn("https://bank.example/");
  NPObject* pObject = reinterpret_cast<NPObject*>(&instance);
  EXPECT_EQ(instance.GetValue(NPPVpluginScriptableNPObject, &pObject), NPERR_NO_ERROR);
  ASSERT_NE(pObject, nullptr);
  EXPECT_NE(pObject, reinterpret_cast<NPObject*>(&instance));
  m_browser.AllFunctions().releaseobject(pObject);  // the answer's reference
}

TEST_F(CallbacksTest, DestroyBeforeAnyWindow) {
  CPluginInstance& instance = EmbedOn("https://bank.example/");
  EXPECT_EQ(instance.Destroy(), NPERR_NO_ERROR);
  EXPECT_EQ(instance.Npp()->pdata, nullptr);
  EXPECT_TRUE(m_browser.Leaks().empty());
  EXPECT_TRUE(EngineCalls().empty());
}

// --- The real library in the scripted browser -------------------------------------------------

// The library's string pools are never destroyed, so that strings of static objects outlive
// every order of destruction; unloading the library would leave them unreachable. The tests
// keep the library loaded until the process ends.
class RealLibraryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadLibraryA(PluginPath().c_str()); }
};

TEST_F(RealLibraryTest, InstanceLifecycle) {
  CPluginMachine machine;
  CLogCapture log;
  CScriptedBrowser browser;
  ASSERT_EQ(browser.LoadPlugin(PluginPath()), NPERR_NO_ERROR);
  EXPECT_EQ(browser.PluginFuncs().version, 16);

  CPage& page = browser.OpenPage("https://bank.example/");
  int scripts = 0;
  page.DefineFunction("_brk_start_onload", [&](CPage&) { ++scripts; });
  CPluginInstance& instance = page.Embed(kMimeType);
  ASSERT_EQ(instance.NewResult(), NPERR_NO_ERROR);
  const char* name = nullptr;
  EXPECT_EQ(instance.GetValue(NPPVpluginNameString, &name), NPERR_NO_ERROR);
  EXPECT_STREQ(name, "ZERod25od");

  HWND hWnd = ZerodCreateHostWindow();
  EXPECT_EQ(instance.SetWindow(hWnd), NPERR_NO_ERROR);
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(instance.Destroy(), NPERR_NO_ERROR);
  EXPECT_EQ(browser.ShutdownPlugin(), NPERR_NO_ERROR);
  ZerodDestroyHostWindow(hWnd);
  EXPECT_TRUE(log.Messages("ASS").empty());
}

TEST_F(RealLibraryTest, ThousandInstancesLeaveNothingBehind) {
  CPluginMachine machine;
  CScriptedBrowser browser;
  ASSERT_EQ(browser.LoadPlugin(PluginPath()), NPERR_NO_ERROR);
  HWND hWnd = ZerodCreateHostWindow();
  CPage& page = browser.OpenPage("https://bank.example/");
  page.SetCookie("VUZO=OFF");
  int scripts = 0;
  page.DefineFunction("_brk_start_onload", [&](CPage&) { ++scripts; });
  for (int i = 0; i < 1000; ++i) {
    CPluginInstance& instance = page.Embed(kMimeType);
    ASSERT_EQ(instance.NewResult(), NPERR_NO_ERROR);
    if (i % 2) {
      EXPECT_EQ(instance.SetWindow(hWnd), NPERR_NO_ERROR);
    }
    ASSERT_EQ(instance.Destroy(), NPERR_NO_ERROR);
    ASSERT_TRUE(browser.Leaks().empty()) << "after instance " << i;
  }
  EXPECT_EQ(scripts, 500);
  EXPECT_EQ(browser.LiveBlocks(), 0u);
  EXPECT_TRUE(browser.Errors().empty());
  EXPECT_EQ(browser.ShutdownPlugin(), NPERR_NO_ERROR);
  ZerodDestroyHostWindow(hWnd);
}

}  // namespace
