// The browser side of NPAPI, once for every host: loading a plug-in through its exports,
// instances, identifiers, browser memory, the registry of scripting objects with their
// references, and the 48 browser functions. What touches a page is asked of the host's
// IBrowserPage (the scripted browser, the jsdom page host, the native-messaging host).
//
//   CBrowserCore core(myPage);                 // one core per process at a time
//   core.LoadPlugin("zerod25od.so", core.Table());
//   CCoreInstance& inst = core.AddInstance(pElementData);
//   core.NewInstance(inst, "application/kestor/vrt/zerod25od", argn, argv);
//   core.SetWindow(inst, hWnd, 200, 30);
//   NPObject* pObject = core.ScriptableObject(inst);
//   core.Invoke(pObject, CBrowserCore::StringIdentifier("GetProtectMode"), nullptr, 0, &result);
//
// Every NPN_MemAlloc block and every reference the plug-in holds is counted, so a host can
// show what the plug-in leaks or over-releases (Leaks, Errors).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "npapi/npfunctions.h"
#include "zerod_keyboard.h"

// The browser functions, numbered by their position in the table (1 to 48).
enum class NpnFunc : int {
  geturl = 1,
  posturl,
  requestread,
  newstream,
  write,
  destroystream,
  status,
  uagent,
  memalloc,
  memfree,
  memflush,
  reloadplugins,
  getJavaEnv,
  getJavaPeer,
  geturlnotify,
  posturlnotify,
  getvalue,
  setvalue,
  invalidaterect,
  invalidateregion,
  forceredraw,
  getstringidentifier,
  getstringidentifiers,
  getintidentifier,
  identifierisstring,
  utf8fromidentifier,
  intfromidentifier,
  createobject,
  retainobject,
  releaseobject,
  invoke,
  invokeDefault,
  evaluate,
  getproperty,
  setproperty,
  removeproperty,
  hasproperty,
  hasmethod,
  releasevariantvalue,
  setexception,
  pushpopupsenabledstate,
  poppopupsenabledstate,
  enumerate,
  pluginthreadasynccall,
  construct,
  getvalueforurl,
  setvalueforurl,
  getauthenticationinfo
};
constexpr int kNpnFuncCount = 48;
const char* NpnFuncName(NpnFunc func);

// One plug-in instance: an <object> or <embed> element of a page.
struct CCoreInstance {
  NPP_t npp{};
  int nId = 0;
  void* pPage = nullptr;  // the host's own record of the element
  std::string strType;
  std::vector<std::string> argn, argv;
  bool bAlive = true;       // until NPP_New fails or the instance is destroyed
  bool bNewCalled = false;  // NPP_New runs or has succeeded: NPP_Destroy is due
  bool bDestroyPending = false;  // delayed until the outermost call into the plug-in returns
  NPError nNewResult = NPERR_NO_ERROR;
  NPWindow window{};
  NPObject* pScriptable = nullptr;  // the browser's reference from NPP_GetValue
};

// What a host adds to the core: its page. Page objects are the host's own scripting objects;
// the core calls these members for them and for everything else a page answers.
class IBrowserPage {
 public:
  virtual ~IBrowserPage() = default;

  // --- Page objects ----------------------------------------------------------------------
  virtual bool IsPageObject(NPObject* pObject) const = 0;
  // Results are variants the plug-in will own (CBrowserCore::ToPluginString, RetainForPlugin).
  virtual bool Invoke(CCoreInstance& inst, NPObject* pObject, NPIdentifier name,
                      const NPVariant* args, uint32_t argCount, NPVariant* result) = 0;
  virtual bool InvokeDefault(CCoreInstance& inst, NPObject* pObject, const NPVariant* args,
                             uint32_t argCount, NPVariant* result) = 0;
  virtual bool Construct(CCoreInstance&, NPObject*, const NPVariant*, uint32_t, NPVariant*) {
    return false;
  }
  virtual bool GetProperty(CCoreInstance& inst, NPObject* pObject, NPIdentifier name,
                           NPVariant* result) = 0;
  virtual bool SetProperty(CCoreInstance& inst, NPObject* pObject, NPIdentifier name,
                           const NPVariant& value) = 0;
  virtual bool RemoveProperty(CCoreInstance& inst, NPObject* pObject, NPIdentifier name) = 0;
  virtual bool HasProperty(CCoreInstance& inst, NPObject* pObject, NPIdentifier name) = 0;
  virtual bool HasMethod(CCoreInstance& inst, NPObject* pObject, NPIdentifier name) = 0;
  // Member names of a page object (for NPN_Enumerate).
  virtual bool Enumerate(CCoreInstance& inst, NPObject* pObject, std::vector<NPIdentifier>* pIds) = 0;
  // NPN_Evaluate: the script's value in the instance's page.
  virtual bool Evaluate(CCoreInstance& inst, NPObject* pObject, const std::string& script,
                        NPVariant* result) = 0;
  // The plug-in and the browser hold no reference to a page object any more.
  virtual void PageObjectUnreferenced(NPObject*) {}
  // A short name for traces and leak reports ("input#user").
  virtual std::string DescribeObject(NPObject*) const { return "page-object"; }
  // A value for traces: void, null, true, 7, 2.5, "abc", [input#user], [plug-in object].
  virtual std::string DescribeVariant(const NPVariant& variant) const;

  // --- The page around an instance -------------------------------------------------------
  // The window and the element of an instance, not yet retained (the core retains them for
  // the plug-in); null when the page has none.
  virtual NPObject* WindowObject(CCoreInstance& inst) = 0;
  virtual NPObject* ElementObject(CCoreInstance& inst) = 0;
  virtual void* NetscapeWindow(CCoreInstance&) { return nullptr; }
  // Answers browser values beyond the window and element objects; false: the core's answer.
  virtual bool OverrideValue(CCoreInstance&, NPNVariable, void*) { return false; }
  // A javascript: address the plug-in asked for, run after the outermost call into the
  // plug-in returns. The address is passed whole.
  virtual void RunScript(CCoreInstance& inst, const std::string& address) = 0;
  // Any other address: a navigation or post the host shows or records.
  virtual void UrlRequest(CCoreInstance&, const std::string& method, const std::string& url,
                          const std::string& target, const std::string& body) {
    (void)method, (void)url, (void)target, (void)body;
  }
  virtual bool Cookie(CCoreInstance& inst, const std::string& url, std::string* pCookie) = 0;
  virtual bool SetCookie(CCoreInstance&, const std::string&, const std::string&) { return false; }
  virtual void Status(CCoreInstance&, const std::string&) {}
  // The plug-in's streams to the page are accepted (and go nowhere) or refused.
  virtual bool AcceptsStreams() const { return false; }
  // The instance ends: the host drops what it holds of it (plug-in objects it was given).
  virtual void InstanceEnding(CCoreInstance&) {}

  // --- Protected fields (the keyboard path, zerod_keyboard.h) ----------------------------
  // Starts guarding an input of the instance's page: from now on its edits reach no page
  // listener but CBrowserCore::DeliverEdit, and the field shows placeholders. *pValue: the
  // field's value at that moment (taken into the engine). False: no text-entry input of this
  // page, or the page refused. Page script may run meanwhile.
  virtual bool GuardField(CCoreInstance&, NPObject*, std::string*) { return false; }
  // The guard ends; the field is emptied.
  virtual void UnguardField(CCoreInstance&, NPObject*) {}
  // The engine holds no text for the field any more: the field is emptied.
  virtual void ResetField(CCoreInstance&, NPObject*) {}

  // --- Main thread and accounting ----------------------------------------------------------
  // Something was queued for the main thread (RunAsyncCalls): wake it up. Any thread.
  virtual void WakeMainThread() {}
  // Every browser function call, with a line describing it when Traces() is true; answering
  // true makes the call fail with its failure value.
  virtual bool Traces() const { return false; }
  virtual bool OnCall(NpnFunc, const std::string&) { return false; }
};

class CBrowserCore {
 public:
  explicit CBrowserCore(IBrowserPage& page);
  ~CBrowserCore();
  CBrowserCore(const CBrowserCore&) = delete;
  CBrowserCore& operator=(const CBrowserCore&) = delete;

  // The core of this process (one at a time); the browser functions work on it.
  static CBrowserCore* Active();
  IBrowserPage& Page() const { return m_page; }

  // --- Settings ------------------------------------------------------------------------------
  void SetUserAgent(const std::string& ua);
  const std::string& UserAgent() const { return m_strUserAgent; }
  // Functions that touch the page are refused off the main thread (reported as an error).
  void SetMainThreadOnly(bool b) { m_bMainThreadOnly = b; }
  // Objects whose last reference goes on another thread end on the main thread.
  void SetDeallocateOnMainThread(bool b) { m_bDeallocateOnMain = b; }
  std::thread::id MainThread() const { return m_mainThread; }
  bool IsMainThread() const { return std::this_thread::get_id() == m_mainThread; }

  // --- The function table -------------------------------------------------------------------
  static void FillFunctions(NPNetscapeFuncs& funcs);
  // The whole table, version 0.27 (stays valid for the core's life).
  NPNetscapeFuncs* Table() { return &m_table; }

  // --- Plug-in library ------------------------------------------------------------------------
  // Loads a library through its exports (NP_GetEntryPoints, then NP_Initialize with table).
  NPError LoadPlugin(const std::string& path, NPNetscapeFuncs* table);
  // Why the last LoadPlugin failed, in words (the loader's own for a library that cannot load).
  const std::string& LoadError() const { return m_strLoadError; }
  NPError AttachPlugin(NP_GetEntryPointsFunc getEntryPoints, NP_InitializeFunc initialize,
                       NP_ShutdownFunc shutdown, NPNetscapeFuncs* table);
  // Destroys the live instances, calls NP_Shutdown and, when asked, unloads the library.
  NPError ShutdownPlugin(bool bUnload = true);
  bool PluginReady() const { return m_bPluginReady; }
  const NPPluginFuncs& PluginFuncs() const { return m_pluginFuncs; }

  // --- Instances --------------------------------------------------------------------------------
  // An instance record (NPP) for the host's element; NewInstance runs NPP_New for it.
  CCoreInstance& AddInstance(void* pPage);
  NPError NewInstance(CCoreInstance& inst, const std::string& type, std::vector<std::string> argn,
                      std::vector<std::string> argv);
  NPError SetWindow(CCoreInstance& inst, void* hWnd, uint32_t width, uint32_t height);
  NPError GetValue(CCoreInstance& inst, NPPVariable variable, void* value);
  // The plug-in's scriptable object; the browser keeps one reference until the instance ends.
  NPObject* ScriptableObject(CCoreInstance& inst);
  // NPP_Destroy (when NPP_New ran), then what the browser held for the instance goes. Asked
  // for while the plug-in is on the stack of a core that delays it (SetDelayedDestroy), it
  // happens when the outermost call into the plug-in returns.
  NPError DestroyInstance(CCoreInstance& inst);
  // Browsers differ in when an instance ended during a call into the plug-in sees
  // NPP_Destroy: at once (the default) or after the outermost call has returned.
  void SetDelayedDestroy(bool bDelay) { m_bDelayDestroy = bDelay; }
  bool DelaysDestroy() const { return m_bDelayDestroy; }
  // True while a call into the plug-in is on the stack.
  bool InPluginCall() const;
  // A live instance, or null.
  CCoreInstance* InstanceOf(NPP npp) const;
  CCoreInstance* InstanceById(int id) const;
  std::vector<CCoreInstance*> Instances() const;
  size_t LiveInstances() const;

  // --- Protected fields ------------------------------------------------------------------------
  // The keyboard path the plug-in's engine gets from NPN_GetValue(NPNVzerodKeyboard).
  static const ZerodKeyboard* Keyboard();
  // An edit of a guarded field made on the page (typing, paste, a value set another way),
  // handed to the engine that holds the field: code points [start, end) replaced by the UTF-8
  // text, `length` placeholders after it. False when no engine holds the field, or when the
  // engine refused the edit (the field is then emptied through ResetField).
  bool DeliverEdit(NPObject* pField, uint32_t start, uint32_t end, const std::string& text,
                   uint32_t length);
  // The instance whose engine guards the field, or null.
  CCoreInstance* GuardOf(NPObject* pField) const;
  size_t GuardedFields() const;

  // --- Calls into the plug-in -------------------------------------------------------------------
  // Runs a call into the plug-in; delayed instance ends and javascript: addresses asked for
  // meanwhile run when the outermost call returns.
  template <class F>
  auto CallPlugin(F call) -> decltype(call()) {
    EnterCall();
    auto result = call();
    LeaveCall();
    return result;
  }
  // Calls of a plug-in object, as page script makes them. The object is held for the call;
  // the argument array handed on is never null (browsers pass one also without arguments).
  // A result is the caller's (ReleaseResult).
  bool Invoke(NPObject* pObject, NPIdentifier name, const NPVariant* args, uint32_t argCount,
              NPVariant* result);
  bool InvokeDefault(NPObject* pObject, const NPVariant* args, uint32_t argCount,
                     NPVariant* result);
  bool Construct(NPObject* pObject, const NPVariant* args, uint32_t argCount, NPVariant* result);
  bool GetProperty(NPObject* pObject, NPIdentifier name, NPVariant* result);
  bool SetProperty(NPObject* pObject, NPIdentifier name, const NPVariant& value);
  bool HasMethod(NPObject* pObject, NPIdentifier name);
  bool HasProperty(NPObject* pObject, NPIdentifier name);
  // The message of NPN_SetException during the last calls, taken by the caller.
  std::string TakeException();
  const std::vector<std::string>& Exceptions() const { return m_exceptions; }
  void QueueScript(CCoreInstance& inst, const std::string& address);
  void RunPendingScripts();

  // --- Objects and variants ---------------------------------------------------------------------
  // References the plug-in holds (retain, variants it is given) and the browser holds (the
  // page keeps a plug-in object). Page objects join the registry when first retained.
  void RetainForPlugin(NPObject* pObject);
  void ReleaseForPlugin(NPObject* pObject);
  // A result of the plug-in carries a reference that becomes the browser's.
  void TransferToBrowser(NPObject* pObject);
  void RetainForBrowser(NPObject* pObject);
  void ReleaseByBrowser(NPObject* pObject);
  // A live scripting object: a page object or a plug-in object with references.
  bool IsLive(NPObject* pObject) const;
  bool IsPluginObject(NPObject* pObject) const;
  // The instance a plug-in object was created for (null for page objects and dead objects).
  NPP OwnerOf(NPObject* pObject) const;
  NPObject* CreateObject(NPP npp, NPClass* aClass);
  uint32_t ReferenceCount(NPObject* pObject) const;
  int PluginReferences(NPObject* pObject) const;
  // A string variant in a fresh block the receiver frees; void when memory runs out.
  bool ToPluginString(const std::string& text, NPVariant* pVariant);
  // Releases a variant the plug-in handed to the browser (a result): its block and reference.
  void ReleaseResult(NPVariant* pVariant);
  // Releases a variant the browser made for the plug-in (NPN_ReleaseVariantValue's work).
  void ReleaseVariantValue(NPVariant* pVariant, const char* what = "releasevariantvalue");
  // A short name: the page's label, "plugin-object#N" or "<dead object>".
  std::string Describe(NPObject* pObject) const;
  std::string DescribeVariant(const NPVariant& variant) const;

  // --- Memory ---------------------------------------------------------------------------------
  void* AllocBlock(uint32_t size);
  bool FreeBlock(void* p, const char* what);
  size_t LiveBlocks() const;

  // --- Identifiers (for the process, like a browser's: the plug-in may keep them) -------------
  static NPIdentifier StringIdentifier(const std::string& name);
  static NPIdentifier IntIdentifier(int32_t n);
  // The identifier of a page property name: canonical array indexes are integers.
  static NPIdentifier IdentifierOfName(const std::string& name);
  static bool FindIdentifier(NPIdentifier id, bool* pbString, std::string* pName, int32_t* pn);
  // The member name (an integer gives its decimal text); empty for an unknown identifier.
  static std::string IdentifierName(NPIdentifier id);

  // --- Main-thread queue --------------------------------------------------------------------
  void PostToMain(NPP npp, void (*func)(void*), void* userData);
  // Runs the queued calls on this (the main) thread; the number run.
  int RunAsyncCalls();
  int PendingAsyncCalls() const;

  // --- Misuse and leaks ---------------------------------------------------------------------
  void AddError(const std::string& error);
  std::vector<std::string> Errors() const;
  std::vector<std::string> TakeErrors();
  // One line per reference the plug-in holds and per block it has not freed.
  std::vector<std::string> Leaks() const;
  void ForgiveLeaks();
  size_t PageObjectCount() const;
  size_t PluginObjectCount() const;

 private:
  struct CImpl;
  friend struct CImpl;
  struct CObjectInfo {
    bool bPage = false;
    int nPluginRefs = 0;
    int nBrowserRefs = 0;
    int nForgiven = 0;
    NPP npp = nullptr;
    int nSerial = 0;
  };
  struct CBlock {
    uint32_t nSize;
    int nSerial;
    bool bForgiven = false;
  };
  struct CGuard {
    NPObject* pField;  // the browser holds a reference while it guards
    NPP npp;
    ZerodKeyboardSink* pSink;
  };
  struct CAsyncCall {
    NPP npp;
    void (*func)(void*);
    void* userData;
    NPObject* pDeallocate;
  };

  void EnterCall();
  void LeaveCall();
  void RunPendingDestroys();
  CGuard* FindGuard(NPObject* pField);
  // Ends every guard of an ended instance (the page's fields are emptied).
  void EndGuards(CCoreInstance& inst);
  // Counts a call; true when it must fail.
  bool Enter(NpnFunc func, const std::function<std::string()>& detail);
  bool OnMain(const char* function);
  void Unreferenced(NPObject* pObject, bool bPage, std::unique_lock<std::recursive_mutex>& lock);
  void Deallocate(NPObject* pObject);
  bool IsStream(NPStream* stream) const;
  NPError RequestUrl(NPP npp, const char* method, const char* url, const char* target,
                     const std::string& body);

  IBrowserPage& m_page;
  std::thread::id m_mainThread;
  bool m_bMainThreadOnly = false;
  bool m_bDeallocateOnMain = false;
  std::string m_strUserAgent;
  std::string m_strLoadError;
  NPNetscapeFuncs m_table{};
  mutable std::recursive_mutex m_mutex;

  void* m_hLibrary = nullptr;
  NP_ShutdownFunc m_pfnShutdown = nullptr;
  NPPluginFuncs m_pluginFuncs{};
  bool m_bPluginReady = false;

  std::vector<std::unique_ptr<CCoreInstance>> m_instances;  // an NPP stays a valid address
  int m_nCallDepth = 0;
  bool m_bDelayDestroy = false;
  std::vector<CCoreInstance*> m_pendingDestroys;
  std::vector<std::pair<int, std::string>> m_pendingScripts;
  std::vector<std::string> m_exceptions;
  std::string m_strPendingException;
  std::vector<NPBool> m_popupStates;
  std::vector<std::unique_ptr<NPStream>> m_streams;

  std::map<NPObject*, CObjectInfo> m_objects;
  std::map<void*, CBlock> m_blocks;
  int m_nSerial = 0;
  std::vector<std::string> m_errors;
  std::deque<CAsyncCall> m_asyncCalls;
  std::vector<CGuard> m_guards;
};
