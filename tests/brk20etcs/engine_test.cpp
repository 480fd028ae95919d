// The engine library loader with the reference engine and its variants, and the engine object
// through the interface's slots.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "brk20etcs/brk20_ctx.h"
#include "brk20etcs/brk20_tablibrary.h"
#include "substitutes/brk25tab/Brk25TabJournal.h"
#include "testing/browser/ScriptedBrowser.h"
#include "testing/log/LogCapture.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// The path as the plug-in builds it: install directory, a backslash, the library's .dll name.
std::string EnginePath(const char* name) {
  return std::string(ZEROD_ENGINE_DIR) + "\\" + name + ".dll";
}

std::string Hex8(ULONG value) {
  char text[16];
  snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
  return text;
}

std::string Pointer(const void* p) {
  char text[32];
  snprintf(text, sizeof text, "%p", p);
  return text;
}

// A loaded engine library with its journal emptied.
class LoadedEngine {
 public:
  explicit LoadedEngine(const char* name) {
    CLogCapture log;
    m_bLoaded = m_library.Load(EnginePath(name).c_str());
    m_dwError = GetLastError();
    m_reports = log.Messages("ASS");
    if (m_bLoaded) Clear();
  }
  void Clear() {
    auto clear = reinterpret_cast<PFN_Brk25TabTest_ClearJournal>(reinterpret_cast<void (*)()>(
        GetProcAddress(m_library.GetModule(), "Brk25TabTest_ClearJournal")));
    if (clear) clear();
  }
  std::vector<std::string> Journal() const { return ReadBrk25TabJournal(m_library.GetModule()); }

  CBrk20TabLibrary m_library;
  BOOL m_bLoaded = FALSE;
  DWORD m_dwError = 0;  // the last error Load left
  std::vector<std::string> m_reports;
};

// The number N of "Brk25Tab_GetObject #N".
std::string ObjectTag(const std::vector<std::string>& journal) {
  for (const std::string& line : journal)
    if (line.rfind("Brk25Tab_GetObject #", 0) == 0) return line.substr(19);
  return "?";
}

TEST(Brk20TabLibrary, LoadsTheEngineAndResolvesEveryExport) {
  LoadedEngine engine("brk25tab");
  ASSERT_TRUE(engine.m_bLoaded);
  EXPECT_THAT(engine.m_reports, IsEmpty());
  EXPECT_TRUE(engine.m_library.IsLoaded());
  EXPECT_EQ(engine.m_library.GetFileName(), EnginePath("brk25tab"));
  EXPECT_NE(engine.m_library.Brk25Tab_GetObject, nullptr);
  EXPECT_NE(engine.m_library.Brk25Tab_SkipVerify, nullptr);
  EXPECT_NE(engine.m_library.Brk25Tab_GetRefCount, nullptr);
  EXPECT_NE(engine.m_library.Brk25Tab_OnTimer, nullptr);
  EXPECT_NE(engine.m_library.Brk25Tab_UsingTimer, nullptr);

  engine.m_library.Brk25Tab_SkipVerify(TRUE);
  CBrk25Tab* pEngine = engine.m_library.Brk25Tab_GetObject();
  ASSERT_NE(pEngine, nullptr);
  EXPECT_EQ(engine.m_library.Brk25Tab_GetRefCount(), 1);
  pEngine->Release();
  const std::vector<std::string> journal = engine.Journal();
  const std::string tag = ObjectTag(journal);
  EXPECT_THAT(journal, ElementsAre("Brk25Tab_SkipVerify 1", "Brk25Tab_GetObject " + tag,
                                   "Brk25Tab_GetRefCount", tag + " Release"));
}

TEST(Brk20TabLibrary, ASecondLoadIsReportedAndKeepsTheModule) {
  LoadedEngine engine("brk25tab");
  ASSERT_TRUE(engine.m_bLoaded);
  const HMODULE hFirst = engine.m_library.GetModule();
  CLogCapture log;
  EXPECT_TRUE(engine.m_library.Load(EnginePath("brk25tab").c_str()));
  EXPECT_EQ(engine.m_library.GetModule(), hFirst);
  EXPECT_THAT(log.Messages("ASS"), ElementsAre("module_ == NULL", "loaded_ == FALSE"));
}

TEST(Brk20TabLibrary, BadPathsAreRefusedBeforeLoading) {
  const std::string tooLong = std::string(ZEROD_ENGINE_DIR) + "\\" + std::string(300, 'x');
  const std::string longest = "C:\\" + std::string(MAX_PATH - 4, 'x');  // 259 characters
  const struct {
    const char* path;
    const char* report;
  } cases[] = {
      {nullptr, "lpszFileName != NULL"},
      {"", "0 < lstrlen(lpszFileName) && lstrlen(lpszFileName) < MAX_PATH"},
      {tooLong.c_str(), "0 < lstrlen(lpszFileName) && lstrlen(lpszFileName) < MAX_PATH"},
  };
  for (const auto& c : cases) {
    CBrk20TabLibrary library;
    CLogCapture log;
    EXPECT_FALSE(library.Load(c.path));
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_EQ(library.GetModule(), nullptr);
    EXPECT_STREQ(library.GetFileName(), "");
    EXPECT_THAT(log.Messages("ASS"), ElementsAre(c.report));
  }
  // 259 characters are a path (of no file).
  CBrk20TabLibrary library;
  CLogCapture log;
  EXPECT_FALSE(library.Load(longest.c_str()));
  EXPECT_EQ(library.GetFileName(), longest);
  EXPECT_THAT(log.Messages("ASS"), IsEmpty());
}

TEST(Brk20TabLibrary, AMissingLibraryFailsWithTheLoadersError) {
  CBrk20TabLibrary library;
  SetLastError(0);
  EXPECT_FALSE(library.Load(EnginePath("no_such_engine").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_EQ(library.GetModule(), nullptr);
}

TEST(Brk20TabLibrary, ALibraryWithoutTheObjectExportIsRefusedAndFreed) {
  LoadedEngine engine("brk25tab_noobject");
  EXPECT_FALSE(engine.m_bLoaded);
  EXPECT_EQ(engine.m_dwError, static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_THAT(engine.m_reports, ElementsAre("Brk25Tab_GetObject != NULL"));
  EXPECT_FALSE(engine.m_library.IsLoaded());
  EXPECT_EQ(engine.m_library.GetModule(), nullptr);
  EXPECT_EQ(GetModuleHandleA(EnginePath("brk25tab_noobject").c_str()), nullptr);
}

TEST(Brk20TabLibrary, MissingOptionalExportsAreOnlyReported) {
  LoadedEngine engine("brk25tab_nooptional");
  EXPECT_TRUE(engine.m_bLoaded);
  EXPECT_THAT(engine.m_reports,
              ElementsAre("Brk25Tab_UsingTimer != NULL", "Brk25Tab_OnTimer != NULL",
                          "Brk25Tab_SkipVerify != NULL", "Brk25Tab_GetRefCount != NULL"));
  EXPECT_NE(engine.m_library.Brk25Tab_GetObject, nullptr);
  EXPECT_EQ(engine.m_library.Brk25Tab_SkipVerify, nullptr);
}

TEST(Brk20TabLibrary, TheProcessWideLoaderIsOne) {
  EXPECT_EQ(&GetBrk20TabLibrary(), &GetBrk20TabLibrary());
  EXPECT_FALSE(GetBrk20TabLibrary().IsLoaded());
}

// --- The engine object ----------------------------------------------------------------------

// Calls slot `slot` of the object's table directly, as a caller built by another compiler would.
template <typename R, typename... A>
R CallSlot(CBrk25Tab* pEngine, int slot, A... args) {
  void** table = *reinterpret_cast<void***>(pEngine);
  return reinterpret_cast<R (*)(CBrk25Tab*, A...)>(table[slot])(pEngine, args...);
}

TEST(Brk25Tab, SlotsAreInTheAgreedOrder) {
  LoadedEngine engine("brk25tab");
  ASSERT_TRUE(engine.m_bLoaded);
  CBrk25Tab* pEngine = engine.m_library.Brk25Tab_GetObject();
  ASSERT_NE(pEngine, nullptr);
  HWND hWnd = ZerodCreateHostWindow();
  NPVariant key;
  VOID_TO_NPVARIANT(key);
  CallSlot<void>(pEngine, 0);
  CallSlot<BOOL>(pEngine, 1, static_cast<NPP>(nullptr), static_cast<NPNetscapeFuncs*>(nullptr),
                 hWnd);
  CallSlot<BOOL>(pEngine, 2);
  CallSlot<BOOL>(pEngine, 3);
  CallSlot<void>(pEngine, 5);
  CallSlot<void>(pEngine, 6, static_cast<LONG>(2));
  CallSlot<void>(pEngine, 7);
  CallSlot<void>(pEngine, 8);
  CallSlot<BOOL>(pEngine, 9, static_cast<NPVariant*>(nullptr), static_cast<NPVariant*>(nullptr));
  CallSlot<void>(pEngine, 10, hWnd);
  CallSlot<void>(pEngine, 11);
  CallSlot<BOOL>(pEngine, 12);
  CallSlot<void>(pEngine, 13, static_cast<CBrk20Ctx*>(nullptr));
  CallSlot<void>(pEngine, 14, static_cast<CParamStore*>(nullptr));
  CallSlot<void>(pEngine, 15, &key);
  CallSlot<BOOL>(pEngine, 16, static_cast<NPVariant*>(nullptr), static_cast<BSTR>(nullptr),
                 static_cast<NPVariant*>(nullptr));
  CallSlot<void>(pEngine, 17, static_cast<BSTR>(nullptr), &key);
  CallSlot<BOOL>(pEngine, 18);
  CallSlot<LONG>(pEngine, 4);
  ZerodDestroyHostWindow(hWnd);

  const std::vector<std::string> journal = engine.Journal();
  const std::string tag = ObjectTag(journal);
  const std::string window = Hex8(HandleToULong(hWnd));
  EXPECT_THAT(
      journal,
      ElementsAre("Brk25Tab_GetObject " + tag, tag + " Unused0",
                  tag + " StartProtect npp=(nil) funcs=(nil) size=0 hwnd=" + window + " -> 1",
                  tag + " ShutdownProtect", tag + " StopProtect", tag + " Unused5",
                  tag + " SetProtectLevel 2", tag + " Unused7", tag + " Unused8",
                  tag + " GetFieldText field=(nil) -> failed", tag + " SetWindow hwnd=" + window,
                  tag + " Unused11", tag + " SearchFields params=none",
                  tag + " SetContext ctx=(nil)", tag + " SetPageParams store=(nil) count=0",
                  tag + " SetIniEncKey void (kept: no browser table)",
                  tag + " GetFieldTextEx field=(nil) option=(null) -> failed",
                  tag + " SetFieldParam name=(null) value=void (kept: no browser table)",
                  tag + " PrepareStop", tag + " Release"));
}

// The parameter store's layout as the plug-in lays it out.
struct ParamStore {
  BSTR* ppNames = nullptr;
  NPVariant** ppValues = nullptr;
  int32_t nCount = 0;
};

void AddParam(ParamStore& store, const char16_t* name, NPVariant* pValue) {
  store.ppNames = static_cast<BSTR*>(
      realloc(store.ppNames, sizeof(BSTR) * static_cast<size_t>(store.nCount + 1)));
  store.ppValues = static_cast<NPVariant**>(
      realloc(store.ppValues, sizeof(NPVariant*) * static_cast<size_t>(store.nCount + 1)));
  store.ppNames[store.nCount] = SysAllocString(name);
  store.ppValues[store.nCount] = pValue;
  ++store.nCount;
}

void FreeParams(ParamStore& store) {
  for (int32_t i = 0; i < store.nCount; ++i) SysFreeString(store.ppNames[i]);
  free(store.ppNames);
  free(store.ppValues);
}

TEST(Brk25Tab, WorksWithTheBrowserItIsGiven) {
  LoadedEngine engine("brk25tab");
  ASSERT_TRUE(engine.m_bLoaded);
  CScriptedBrowser browser;
  CPage& page = browser.OpenPage("https://bank.example/login");
  CElement& field = page.Body().AddInput("user", "password", "secret");
  NPP npp = page.NewInstance().Npp();
  HWND hWnd = ZerodCreateHostWindow();

  CBrk25Tab* pEngine = engine.m_library.Brk25Tab_GetObject();
  ASSERT_NE(pEngine, nullptr);
  ParamStore store;
  pEngine->SetPageParams(reinterpret_cast<CParamStore*>(&store));
  EXPECT_TRUE(pEngine->StartProtect(npp, browser.Table(), hWnd));

  // The store is read afresh: entries added after SetPageParams are seen.
  NPVariant mode;
  STRINGZ_TO_NPVARIANT("e2e", mode);
  NPVariant digits;
  INT32_TO_NPVARIANT(131, digits);
  AddParam(store, u"mode", &mode);
  pEngine->SearchFields();
  AddParam(store, u"e2e_maxdigits", &digits);
  pEngine->SearchFields();

  // The field's text through the table; the result belongs to the caller.
  NPVariant vField;
  OBJECT_TO_NPVARIANT(field.Np(), vField);
  NPVariant result;
  VOID_TO_NPVARIANT(result);
  ASSERT_TRUE(pEngine->GetFieldText(&vField, &result));
  ASSERT_TRUE(NPVARIANT_IS_STRING(result));
  EXPECT_EQ(std::string(NPVARIANT_TO_STRING(result).UTF8Characters,
                        NPVARIANT_TO_STRING(result).UTF8Length),
            "secret");
  browser.AllFunctions().releasevariantvalue(&result);
  BSTR bstrOption = SysAllocString(u"opt");
  ASSERT_TRUE(pEngine->GetFieldTextEx(&vField, bstrOption, &result));
  browser.AllFunctions().releasevariantvalue(&result);
  SysFreeString(bstrOption);

  // Values handed over are the engine's to free (the browser fails the test on a leak).
  NPVariant key;
  browser.ToPluginVariant(CValue("k3y"), &key);
  pEngine->SetIniEncKey(&key);
  NPVariant fieldValue;
  browser.ToPluginVariant(CValue(field), &fieldValue);
  BSTR bstrName = SysAllocString(u"x_y");
  pEngine->SetFieldParam(bstrName, &fieldValue);
  SysFreeString(bstrName);
  pEngine->Release();

  const std::vector<std::string> journal = engine.Journal();
  const std::string tag = ObjectTag(journal);
  const std::string fieldText = Pointer(field.Np());
  EXPECT_THAT(
      journal,
      ElementsAre("Brk25Tab_GetObject " + tag,
                  tag + " SetPageParams store=" + Pointer(&store) + " count=0",
                  tag + " StartProtect npp=" + Pointer(npp) + " funcs=" + Pointer(browser.Table()) +
                      " size=" + std::to_string(browser.Table()->size) +
                      " hwnd=" + Hex8(HandleToULong(hWnd)) + " -> 1",
                  tag + " SearchFields params=mode=s:e2e",
                  tag + " SearchFields params=mode=s:e2e;e2e_maxdigits=i:131",
                  tag + " GetFieldText field=" + fieldText + " -> s:secret",
                  tag + " GetFieldTextEx field=" + fieldText + " option=opt -> s:secret",
                  tag + " SetIniEncKey s:k3y", tag + " SetFieldParam name=x_y value=o:" + fieldText,
                  tag + " Release"));
  FreeParams(store);
  ZerodDestroyHostWindow(hWnd);
  EXPECT_THAT(browser.Leaks(), IsEmpty());
  EXPECT_THAT(browser.Errors(), IsEmpty());
}

TEST(Brk25Tab, ReadsThePolicyContextInPlace) {
  LoadedEngine engine("brk25tab");
  ASSERT_TRUE(engine.m_bLoaded);
  CBrk20Ctx ctx;
  ctx.m_wLangId = 0x0412;
  ctx.m_strAllowed = "alpha;beta";
  ctx.m_nAllowStop = 1;
  CBrk25Tab* pEngine = engine.m_library.Brk25Tab_GetObject();
  ASSERT_NE(pEngine, nullptr);
  pEngine->SetContext(&ctx);
  pEngine->Release();
  const std::vector<std::string> journal = engine.Journal();
  const std::string tag = ObjectTag(journal);
  EXPECT_THAT(journal, ElementsAre("Brk25Tab_GetObject " + tag,
                                   tag + " SetContext ctx=" + Pointer(&ctx) +
                                       " lang=0x0412 allowstop=1 allowed=alpha;beta",
                                   tag + " Release"));
}

TEST(Brk25Tab, VariantsThatRefuse) {
  LoadedEngine refusing("brk25tab_refuse");
  ASSERT_TRUE(refusing.m_bLoaded);
  CBrk25Tab* pEngine = refusing.m_library.Brk25Tab_GetObject();
  ASSERT_NE(pEngine, nullptr);
  EXPECT_FALSE(pEngine->StartProtect(nullptr, nullptr, nullptr));
  pEngine->Release();
  EXPECT_EQ(refusing.Journal().at(1).substr(refusing.Journal().at(1).size() - 5), " -> 0");

  LoadedEngine empty("brk25tab_nullobject");
  ASSERT_TRUE(empty.m_bLoaded);
  EXPECT_EQ(empty.m_library.Brk25Tab_GetObject(), nullptr);
  EXPECT_THAT(empty.Journal(), ElementsAre("Brk25Tab_GetObject (nil)"));
}

TEST(Brk25Tab, TheJournalAlsoGoesToAFile) {
  char szDir[] = "/tmp/zerod-journal-XXXXXX";
  ASSERT_NE(mkdtemp(szDir), nullptr);
  const std::string path = std::string(szDir) + "/journal.txt";
  setenv("ZEROD_BRK25TAB_JOURNAL", path.c_str(), 1);
  LoadedEngine engine("brk25tab");
  ASSERT_TRUE(engine.m_bLoaded);
  engine.m_library.Brk25Tab_SkipVerify(FALSE);
  unsetenv("ZEROD_BRK25TAB_JOURNAL");
  FILE* file = fopen(path.c_str(), "r");
  ASSERT_NE(file, nullptr);
  char line[64] = {};
  ASSERT_NE(fgets(line, sizeof line, file), nullptr);
  fclose(file);
  EXPECT_STREQ(line, "Brk25Tab_SkipVerify 0\n");
  std::system(("rm -rf '" + std::string(szDir) + "'").c_str());
}

}  // namespace
