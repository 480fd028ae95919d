// The scripted browser: a complete in-process NPAPI host for tests.
//
//   CScriptedBrowser browser;                       // Firefox 3.6, full table, minor version 27
//   CPage& page = browser.OpenPage("https://bank.example/");
//   CElement& field = page.Body().AddInput("user", "text", "alice");
//   NPP npp = page.NewInstance().Npp();
//   ... code under test calls the browser through browser.Table() ...
//   EXPECT_EQ(browser.Calls(NpnFunc::getproperty), 1);
//
// It implements every function of the browser table; any of them can be removed from the
// table or made to fail; the table's version and declared size are the test's. It counts and
// traces the calls, tracks every scripting-object reference and every NPN_MemAlloc block the
// plug-in holds, and fails the running test when the plug-in leaks or over-releases one (at
// the latest when the browser is destroyed). NPN_PluginThreadAsyncCall feeds a main-thread
// queue that the test runs, also while other threads wait (RunOnWorker).
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "hostcore/BrowserCore.h"
#include "npapi/npfunctions.h"
#include "testing/browser/Page.h"

// The member name an identifier stands for (an integer identifier gives its decimal text).
std::string IdentifierName(NPIdentifier id);

// User agents of the browsers the plug-in tells apart.
namespace UserAgent {
extern const char* const kFirefox2;
extern const char* const kFirefox30;
extern const char* const kFirefox35;
extern const char* const kFirefox36;
extern const char* const kFirefox4;
extern const char* const kChrome5;
extern const char* const kSafari5;
extern const char* const kOpera10;
extern const char* const kSeaMonkey2;
}  // namespace UserAgent

// One plug-in instance on a page; with a plug-in library behind it when made by Embed.
class CPluginInstance {
 public:
  CPluginInstance(CScriptedBrowser& browser, CPage& page, CElement* pElement);
  ~CPluginInstance();

  NPP Npp() { return &m_inst.npp; }
  CPage& Page() const { return m_page; }
  CElement* Element() const { return m_pElement; }
  bool IsAlive() const { return m_inst.bAlive; }
  NPError NewResult() const { return m_inst.nNewResult; }
  CCoreInstance& Core() { return m_inst; }

  // Instance callbacks (need a plug-in). Page scripts requested with a javascript: address
  // run after the callback returns, as in a browser.
  NPError SetWindow(void* hWnd, uint32_t width = 200, uint32_t height = 30);
  NPError GetValue(NPPVariable variable, void* value);
  // The plug-in's scriptable object; the browser keeps one reference until Destroy.
  NPObject* ScriptableObject();
  // Calls the scriptable object as a page script does; ScriptError when the call fails.
  CValue Invoke(const std::string& method, const CValues& args = {});
  CValue InvokeDefault(const CValues& args = {});
  CValue GetProperty(const std::string& name);
  // NPP_Destroy, then the browser drops what it held for the instance. Asked for while the
  // plug-in is on the stack of a browser that delays it (SetDelayedDestroy), it happens when
  // the outermost call into the plug-in returns.
  NPError Destroy();

 private:
  friend class CScriptedBrowser;
  friend class CPage;
  CScriptedBrowser& m_browser;
  CPage& m_page;
  CElement* m_pElement;
  CCoreInstance& m_inst;
};

// The scripted browser adds pages of script objects, counting, tracing and failing on demand
// to the browser core, which it answers for as the page.
class CScriptedBrowser : private IBrowserPage {
 public:
  CScriptedBrowser();
  ~CScriptedBrowser();
  CScriptedBrowser(const CScriptedBrowser&) = delete;
  CScriptedBrowser& operator=(const CScriptedBrowser&) = delete;

  // The browser of this process (one at a time).
  static CScriptedBrowser* Active();
  CBrowserCore& Core() { return m_core; }

  // --- The function table ---------------------------------------------------------------
  // The table as the browser hands it out: a block of exactly TableSize() bytes.
  NPNetscapeFuncs* Table();
  // Every function, whatever Remove and SetTableSize say: for a test's own calls.
  const NPNetscapeFuncs& AllFunctions() const;
  CScriptedBrowser& SetVersion(uint16_t version);
  uint16_t Version() const { return m_nVersion; }
  // Declared byte size; members beyond it are not in the block. Default: the whole table.
  CScriptedBrowser& SetTableSize(size_t bytes);
  size_t TableSize() const { return m_nTableSize; }
  // Leaves the member null in the table (handed out from now on).
  CScriptedBrowser& Remove(NpnFunc func);
  // Puts a removed member back.
  CScriptedBrowser& Restore(NpnFunc func);
  // The function stays in the table but fails: after `after` successful calls, `times` calls
  // (-1: every later call) answer its failure value (false, null, an error code, nothing).
  CScriptedBrowser& Fail(NpnFunc func, int after = 0, int times = -1);
  CScriptedBrowser& Heal(NpnFunc func);

  // --- Counting and tracing -------------------------------------------------------------
  int Calls(NpnFunc func) const;
  int TotalCalls() const;
  // Calls made on a thread other than the browser's main thread.
  int OffMainThreadCalls(NpnFunc func) const;
  // One line per call, e.g. "getproperty input#user.value", "memalloc 5".
  std::vector<std::string> Trace() const;
  void ResetCounts();

  // --- Browser state ---------------------------------------------------------------------
  CScriptedBrowser& SetUserAgent(const std::string& userAgent);
  const std::string& GetUserAgent() const { return m_core.UserAgent(); }
  CPage& OpenPage(const std::string& url);
  CPage& Page();
  const std::vector<std::string>& StatusTexts() const { return m_statusTexts; }
  const std::vector<std::string>& UrlRequests() const { return m_urlRequests; }
  const std::vector<std::string>& Exceptions() const { return m_core.Exceptions(); }
  std::thread::id MainThread() const { return m_mainThread; }
  CPluginInstance* InstanceOf(NPP npp) const;
  // Browsers differ in when an instance ended during a call into the plug-in (its element
  // removed by a getter the plug-in reads) sees NPP_Destroy: at once (the default) or, when
  // delayed, after the outermost call into the plug-in has returned.
  CScriptedBrowser& SetDelayedDestroy(bool bDelay) {
    m_core.SetDelayedDestroy(bDelay);
    return *this;
  }
  bool DelaysDestroy() const { return m_core.DelaysDestroy(); }

  // --- Plug-in library --------------------------------------------------------------------
  // Loads a library through its exports (NP_GetEntryPoints, then NP_Initialize with Table()).
  NPError LoadPlugin(const std::string& path);
  // The same with exports linked into the test.
  NPError AttachPlugin(NP_GetEntryPointsFunc getEntryPoints, NP_InitializeFunc initialize,
                       NP_ShutdownFunc shutdown);
  // Destroys the remaining instances, calls NP_Shutdown and unloads the library.
  NPError ShutdownPlugin();
  const NPPluginFuncs& PluginFuncs() const { return m_core.PluginFuncs(); }

  // --- Main-thread queue ------------------------------------------------------------------
  // Runs the queued NPN_PluginThreadAsyncCall calls on this (the main) thread; the count run.
  int RunAsyncCalls();
  int PendingAsyncCalls() const;
  enum EAsyncCalls { eServeAsyncCalls, eHoldAsyncCalls };
  // Runs work on a new thread; meanwhile the main thread serves the queue (or holds it, so
  // that the calls stay queued until RunAsyncCalls). Returns work's result.
  template <class F>
  auto RunOnWorker(F work, EAsyncCalls mode = eServeAsyncCalls) -> decltype(work());

  // --- References and blocks ------------------------------------------------------------
  // What the plug-in holds now: one line per object reference and per NPN_MemAlloc block.
  std::vector<std::string> Leaks() const;
  // Over-releases and other misuse seen so far (freeing an unknown block, releasing an object
  // the plug-in holds no reference to, using a destroyed instance, ...).
  std::vector<std::string> Errors() const;
  // Returns the errors and forgets them (for tests that provoke them on purpose).
  std::vector<std::string> TakeErrors();
  // Forgets the current leaks (for tests that provoke them on purpose).
  void ForgiveLeaks();
  size_t LiveBlocks() const;
  // Reference count of a scripting object as the browser keeps it.
  uint32_t ReferenceCount(NPObject* pObject) const;

  // --- Used by pages and instances --------------------------------------------------------
  template <class T, class... Args>
  T& Make(Args&&... args) {
    auto p = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *p;
    m_pageObjects.push_back(std::move(p));
    return ref;
  }
  // Fills a variant the plug-in will own (strings in a fresh block, objects retained).
  void ToPluginVariant(const CValue& value, NPVariant* pVariant);
  // Fills a variant the browser keeps owning (arguments of calls into the plug-in).
  void ToBrowserVariant(const CValue& value, NPVariant* pVariant, std::string& storage);
  // Releases a variant the plug-in gave the browser (a result): its block and reference.
  void ReleaseResult(NPVariant* pVariant);
  // The page keeps a plug-in object (a listener, a stored value) until its instance ends.
  void Keep(NPObject* pObject);
  void AddError(const std::string& error);
  // Runs the javascript: addresses the plug-in asked for (normally done when the outermost
  // call into the plug-in returns).
  void RunPendingScripts();
  // Calls into the plug-in; delayed instance ends and page scripts requested meanwhile run
  // when the outermost returns.
  template <class F>
  auto CallPlugin(F call) -> decltype(call()) {
    return m_core.CallPlugin(call);
  }
  // True while a call into the plug-in is on the stack.
  bool InPluginCall() const { return m_core.InPluginCall(); }

 private:
  friend class CPluginInstance;
  friend class CScriptObject;
  friend class CPage;

  struct CFuncState {
    bool bRemoved = false;
    int nFailAfter = 0;
    int nFailTimes = 0;  // 0: healthy; -1: for ever
    int nCalls = 0;
    int nOffMain = 0;
  };

  // The page, as the core asks for it.
  bool IsPageObject(NPObject* pObject) const override;
  bool Invoke(CCoreInstance& inst, NPObject* pObject, NPIdentifier name, const NPVariant* args,
              uint32_t argCount, NPVariant* result) override;
  bool InvokeDefault(CCoreInstance& inst, NPObject* pObject, const NPVariant* args,
                     uint32_t argCount, NPVariant* result) override;
  bool GetProperty(CCoreInstance& inst, NPObject* pObject, NPIdentifier name,
                   NPVariant* result) override;
  bool SetProperty(CCoreInstance& inst, NPObject* pObject, NPIdentifier name,
                   const NPVariant& value) override;
  bool RemoveProperty(CCoreInstance& inst, NPObject* pObject, NPIdentifier name) override;
  bool HasProperty(CCoreInstance& inst, NPObject* pObject, NPIdentifier name) override;
  bool HasMethod(CCoreInstance& inst, NPObject* pObject, NPIdentifier name) override;
  bool Enumerate(CCoreInstance& inst, NPObject* pObject, std::vector<NPIdentifier>* pIds) override;
  bool Evaluate(CCoreInstance& inst, NPObject* pObject, const std::string& script,
                NPVariant* result) override;
  std::string DescribeObject(NPObject* pObject) const override;
  std::string DescribeVariant(const NPVariant& variant) const override;
  NPObject* WindowObject(CCoreInstance& inst) override;
  NPObject* ElementObject(CCoreInstance& inst) override;
  void* NetscapeWindow(CCoreInstance& inst) override;
  void RunScript(CCoreInstance& inst, const std::string& address) override;
  void UrlRequest(CCoreInstance& inst, const std::string& method, const std::string& url,
                  const std::string& target, const std::string& body) override;
  bool Cookie(CCoreInstance& inst, const std::string& url, std::string* pCookie) override;
  bool SetCookie(CCoreInstance& inst, const std::string& url, const std::string& value) override;
  void Status(CCoreInstance& inst, const std::string& text) override;
  bool AcceptsStreams() const override { return true; }
  void InstanceEnding(CCoreInstance& inst) override;
  bool GuardField(CCoreInstance& inst, NPObject* pField, std::string* pValue) override;
  void UnguardField(CCoreInstance& inst, NPObject* pField) override;
  void ResetField(CCoreInstance& inst, NPObject* pField) override;
  void WakeMainThread() override;
  bool Traces() const override { return true; }
  bool OnCall(NpnFunc func, const std::string& line) override;

  static CPluginInstance* Of(CCoreInstance& inst) {
    return static_cast<CPluginInstance*>(inst.pPage);
  }
  void CheckClean();

  std::thread::id m_mainThread;
  mutable std::recursive_mutex m_mutex;
  std::vector<std::unique_ptr<CScriptObject>> m_pageObjects;
  std::vector<std::unique_ptr<CPage>> m_pages;
  std::vector<std::unique_ptr<CPluginInstance>> m_instances;
  CPage* m_pPage = nullptr;

  uint16_t m_nVersion;
  size_t m_nTableSize;
  std::vector<std::unique_ptr<unsigned char[]>> m_tables;  // every one handed out stays valid
  bool m_bTableCurrent = false;
  CFuncState m_funcs[kNpnFuncCount + 1];
  std::vector<std::string> m_trace;

  std::vector<std::string> m_statusTexts, m_urlRequests;
  std::vector<std::pair<NPObject*, NPP>> m_kept;
  std::condition_variable_any m_asyncCv;
  CBrowserCore m_core;
};

template <class F>
auto CScriptedBrowser::RunOnWorker(F work, EAsyncCalls mode) -> decltype(work()) {
  using R = decltype(work());
  bool bDone = false;
  std::conditional_t<std::is_void_v<R>, int, R> result{};
  std::thread worker([&] {
    if constexpr (std::is_void_v<R>)
      work();
    else
      result = work();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    bDone = true;
    m_asyncCv.notify_all();
  });
  for (;;) {
    if (mode == eServeAsyncCalls) RunAsyncCalls();
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    if (bDone) break;
    m_asyncCv.wait_for(lock, std::chrono::milliseconds(20), [&] {
      return bDone || (mode == eServeAsyncCalls && m_core.PendingAsyncCalls() > 0);
    });
  }
  worker.join();
  // Calls queued after the last serving but before the worker finished.
  if (mode == eServeAsyncCalls) RunAsyncCalls();
  if constexpr (!std::is_void_v<R>) return result;
}
