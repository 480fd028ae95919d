#include "testing/browser/ScriptedBrowser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace UserAgent {
const char* const kFirefox2 =
    "Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.8.1.20) Gecko/20081217 "
    "Firefox/2.0.0.20";
const char* const kFirefox30 =
    "Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.9.0.19) Gecko/2010031422 "
    "Firefox/3.0.19";
const char* const kFirefox35 =
    "Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US; rv:1.9.1.9) Gecko/20100315 Firefox/3.5.9";
const char* const kFirefox36 =
    "Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US; rv:1.9.2.3) Gecko/20100401 Firefox/3.6.3";
const char* const kFirefox4 = "Mozilla/5.0 (Windows NT 6.1; rv:2.0) Gecko/20100101 Firefox/4.0";
const char* const kChrome5 =
    "Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US) AppleWebKit/533.4 (KHTML, like Gecko) "
    "Chrome/5.0.375.99 Safari/533.4";
const char* const kSafari5 =
    "Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US) AppleWebKit/533.16 (KHTML, like Gecko) "
    "Version/5.0 Safari/533.16";
const char* const kOpera10 = "Opera/9.80 (Windows NT 6.1; U; en) Presto/2.5.24 Version/10.53";
const char* const kSeaMonkey2 =
    "Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US; rv:1.9.1.9) Gecko/20100317 SeaMonkey/2.0.4";
}  // namespace UserAgent

namespace {

std::atomic<CScriptedBrowser*> g_pActive{nullptr};

void UnknownTableEntry() {
  if (CScriptedBrowser* b = CScriptedBrowser::Active())
    b->Core().AddError("a table entry beyond the 48 browser functions was called");
}

CValues Values(const NPVariant* args, uint32_t argCount) {
  CValues values;
  for (uint32_t i = 0; args && i < argCount; ++i) values.push_back(CValue::FromVariant(args[i]));
  return values;
}

}  // namespace

std::string IdentifierName(NPIdentifier id) { return CBrowserCore::IdentifierName(id); }

// --- The page, as the core asks for it ------------------------------------------------------

bool CScriptedBrowser::IsPageObject(NPObject* pObject) const {
  return CScriptObject::FromNp(pObject) != nullptr;
}

namespace {
bool Answer(CScriptedBrowser& b, const CValue& v, NPVariant* result) {
  if (v.IsScriptError()) return false;
  if (result) b.ToPluginVariant(v, result);
  return true;
}
}  // namespace

bool CScriptedBrowser::Invoke(CCoreInstance&, NPObject* pObject, NPIdentifier name,
                              const NPVariant* args, uint32_t argCount, NPVariant* result) {
  return Answer(*this, CScriptObject::FromNp(pObject)->Call(IdentifierName(name), Values(args, argCount)),
                result);
}

bool CScriptedBrowser::InvokeDefault(CCoreInstance&, NPObject* pObject, const NPVariant* args,
                                     uint32_t argCount, NPVariant* result) {
  return Answer(*this, CScriptObject::FromNp(pObject)->CallSelf(Values(args, argCount)), result);
}

bool CScriptedBrowser::GetProperty(CCoreInstance&, NPObject* pObject, NPIdentifier name,
                                   NPVariant* result) {
  return Answer(*this, CScriptObject::FromNp(pObject)->Get(IdentifierName(name)), result);
}

bool CScriptedBrowser::SetProperty(CCoreInstance&, NPObject* pObject, NPIdentifier name,
                                   const NPVariant& value) {
  return CScriptObject::FromNp(pObject)->Set(IdentifierName(name), CValue::FromVariant(value));
}

bool CScriptedBrowser::RemoveProperty(CCoreInstance&, NPObject* pObject, NPIdentifier name) {
  CScriptObject::FromNp(pObject)->Remove(IdentifierName(name));
  return true;
}

bool CScriptedBrowser::HasProperty(CCoreInstance&, NPObject* pObject, NPIdentifier name) {
  return CScriptObject::FromNp(pObject)->HasProperty(IdentifierName(name));
}

bool CScriptedBrowser::HasMethod(CCoreInstance&, NPObject* pObject, NPIdentifier name) {
  return CScriptObject::FromNp(pObject)->HasMethod(IdentifierName(name));
}

bool CScriptedBrowser::Enumerate(CCoreInstance&, NPObject* pObject,
                                 std::vector<NPIdentifier>* pIds) {
  for (const std::string& name : CScriptObject::FromNp(pObject)->MemberNames())
    pIds->push_back(CBrowserCore::StringIdentifier(name));
  return true;
}

bool CScriptedBrowser::Evaluate(CCoreInstance& inst, NPObject*, const std::string& script,
                                NPVariant*) {
  return Of(inst)->Page().RunScript(script);
}

std::string CScriptedBrowser::DescribeObject(NPObject* pObject) const {
  CScriptObject* p = CScriptObject::FromNp(pObject);
  return p ? p->Label() : "page-object";
}

std::string CScriptedBrowser::DescribeVariant(const NPVariant& variant) const {
  return CValue::FromVariant(variant).Describe();
}

NPObject* CScriptedBrowser::WindowObject(CCoreInstance& inst) { return &Of(inst)->Page().Window(); }

NPObject* CScriptedBrowser::ElementObject(CCoreInstance& inst) {
  return static_cast<CScriptObject*>(Of(inst)->Element());
}

void* CScriptedBrowser::NetscapeWindow(CCoreInstance& inst) { return &Of(inst)->Page(); }

void CScriptedBrowser::RunScript(CCoreInstance& inst, const std::string& address) {
  Of(inst)->Page().RunScript(address);
}

void CScriptedBrowser::UrlRequest(CCoreInstance&, const std::string& method,
                                  const std::string& url, const std::string& target,
                                  const std::string&) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_urlRequests.push_back(method + " " + url + (target.empty() ? "" : " " + target));
}

bool CScriptedBrowser::Cookie(CCoreInstance& inst, const std::string&, std::string* pCookie) {
  *pCookie = Of(inst)->Page().Cookie();
  return true;
}

bool CScriptedBrowser::SetCookie(CCoreInstance& inst, const std::string&,
                                 const std::string& value) {
  Of(inst)->Page().SetCookie(value);
  return true;
}

void CScriptedBrowser::Status(CCoreInstance&, const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_statusTexts.push_back(text);
}

void CScriptedBrowser::InstanceEnding(CCoreInstance& inst) {
  std::vector<NPObject*> release;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (auto it = m_kept.begin(); it != m_kept.end();) {
      if (it->second == &inst.npp) {
        release.push_back(it->first);
        it = m_kept.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (NPObject* p : release) m_core.ReleaseByBrowser(p);
}

// --- Protected fields ----------------------------------------------------------------------------

namespace {
// A text-entry input (what browsers let a user type a line into).
bool IsTextEntry(CElement* e) {
  if (!e || e->Tag() != "input") return false;
  std::string type = e->Attribute("type");
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* t : {"", "text", "password", "email", "tel", "url", "search", "number"})
    if (type == t) return true;
  return false;
}
}  // namespace

bool CScriptedBrowser::GuardField(CCoreInstance& inst, NPObject* pField, std::string* pValue) {
  CElement* e = dynamic_cast<CElement*>(CScriptObject::FromNp(pField));
  if (!IsTextEntry(e) || &e->Page() != &Of(inst)->Page()) return false;
  *pValue = e->Value();
  e->Guard();
  return true;
}

void CScriptedBrowser::UnguardField(CCoreInstance&, NPObject* pField) {
  if (CElement* e = dynamic_cast<CElement*>(CScriptObject::FromNp(pField))) e->Unguard();
}

void CScriptedBrowser::ResetField(CCoreInstance&, NPObject* pField) {
  CElement* e = dynamic_cast<CElement*>(CScriptObject::FromNp(pField));
  if (e && e->IsGuarded()) {
    e->Unguard();
    e->Guard();
  }
}

void CScriptedBrowser::WakeMainThread() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_asyncCv.notify_all();
}

// --- The browser ---------------------------------------------------------------------------

CScriptedBrowser::CScriptedBrowser()
    : m_mainThread(std::this_thread::get_id()),
      m_nVersion(27),
      m_nTableSize(sizeof(NPNetscapeFuncs)),
      m_core(*this) {
  CScriptedBrowser* expected = nullptr;
  if (CBrowserCore::Active() != &m_core || !g_pActive.compare_exchange_strong(expected, this))
    ADD_FAILURE() << "only one scripted browser (one browser core) may exist at a time";
  m_core.SetUserAgent(UserAgent::kFirefox36);
  OpenPage("http://localhost/");
}

CScriptedBrowser::~CScriptedBrowser() {
  for (auto& instance : m_instances)
    if (instance->IsAlive()) instance->Destroy();
  ShutdownPlugin();
  {
    std::vector<std::pair<NPObject*, NPP>> kept;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      kept.swap(m_kept);
    }
    for (auto& [pObject, npp] : kept) m_core.ReleaseByBrowser(pObject);
  }
  CheckClean();
  CScriptedBrowser* expected = this;
  g_pActive.compare_exchange_strong(expected, nullptr);
}

CScriptedBrowser* CScriptedBrowser::Active() { return g_pActive.load(); }

void CScriptedBrowser::CheckClean() {
  std::vector<std::string> leaks = Leaks();
  std::vector<std::string> errors = Errors();
  std::string text;
  for (const std::string& e : errors) text += "\n  error: " + e;
  for (const std::string& l : leaks) text += "\n  leak: " + l;
  if (!text.empty()) ADD_FAILURE() << "the scripted browser saw misuse by the plug-in:" << text;
}

// --- Table --------------------------------------------------------------------------------

NPNetscapeFuncs* CScriptedBrowser::Table() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_tables.empty() && m_bTableCurrent)
    return reinterpret_cast<NPNetscapeFuncs*>(m_tables.back().get());
  NPNetscapeFuncs full{};
  CBrowserCore::FillFunctions(full);
  auto** entries = reinterpret_cast<void (**)()>(&full.geturl);
  for (int i = 1; i <= kNpnFuncCount; ++i)
    if (m_funcs[i].bRemoved) entries[i - 1] = nullptr;
  full.size = static_cast<uint16_t>(m_nTableSize);
  full.version = m_nVersion;
  // A block of exactly the declared size: reading beyond it is caught by the sanitizers.
  const size_t bytes = std::max<size_t>(m_nTableSize, 1);
  std::unique_ptr<unsigned char[]> block(new unsigned char[bytes]);
  memcpy(block.get(), &full, std::min(bytes, sizeof(full)));
  for (size_t at = sizeof(full); at + sizeof(void (*)()) <= bytes; at += sizeof(void (*)())) {
    void (*unknown)() = UnknownTableEntry;
    memcpy(block.get() + at, &unknown, sizeof(unknown));
  }
  m_tables.push_back(std::move(block));
  m_bTableCurrent = true;
  return reinterpret_cast<NPNetscapeFuncs*>(m_tables.back().get());
}

const NPNetscapeFuncs& CScriptedBrowser::AllFunctions() const {
  static const NPNetscapeFuncs s_all = [] {
    NPNetscapeFuncs all{};
    CBrowserCore::FillFunctions(all);
    all.size = sizeof(all);
    all.version = 27;
    return all;
  }();
  return s_all;
}

CScriptedBrowser& CScriptedBrowser::SetVersion(uint16_t version) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_nVersion = version;
  m_bTableCurrent = false;
  return *this;
}

CScriptedBrowser& CScriptedBrowser::SetTableSize(size_t bytes) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_nTableSize = bytes;
  m_bTableCurrent = false;
  return *this;
}

CScriptedBrowser& CScriptedBrowser::Remove(NpnFunc func) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_funcs[static_cast<int>(func)].bRemoved = true;
  m_bTableCurrent = false;
  return *this;
}

CScriptedBrowser& CScriptedBrowser::Restore(NpnFunc func) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_funcs[static_cast<int>(func)].bRemoved = false;
  m_bTableCurrent = false;
  return *this;
}

CScriptedBrowser& CScriptedBrowser::Fail(NpnFunc func, int after, int times) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  CFuncState& f = m_funcs[static_cast<int>(func)];
  f.nFailAfter = f.nCalls + after;
  f.nFailTimes = times;
  return *this;
}

CScriptedBrowser& CScriptedBrowser::Heal(NpnFunc func) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_funcs[static_cast<int>(func)].nFailTimes = 0;
  return *this;
}

bool CScriptedBrowser::OnCall(NpnFunc func, const std::string& line) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  CFuncState& f = m_funcs[static_cast<int>(func)];
  ++f.nCalls;
  if (std::this_thread::get_id() != m_mainThread) ++f.nOffMain;
  if (m_trace.size() < 1000000) m_trace.push_back(line);
  if (f.nFailTimes == 0 || f.nCalls <= f.nFailAfter) return false;
  if (f.nFailTimes > 0 && f.nCalls > f.nFailAfter + f.nFailTimes) return false;
  return true;
}

int CScriptedBrowser::Calls(NpnFunc func) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_funcs[static_cast<int>(func)].nCalls;
}

int CScriptedBrowser::TotalCalls() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  int total = 0;
  for (int i = 1; i <= kNpnFuncCount; ++i) total += m_funcs[i].nCalls;
  return total;
}

int CScriptedBrowser::OffMainThreadCalls(NpnFunc func) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_funcs[static_cast<int>(func)].nOffMain;
}

std::vector<std::string> CScriptedBrowser::Trace() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_trace;
}

void CScriptedBrowser::ResetCounts() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (CFuncState& f : m_funcs) {
    f.nFailAfter -= f.nCalls;
    f.nCalls = f.nOffMain = 0;
  }
  m_trace.clear();
}

// --- Browser state --------------------------------------------------------------------------

CScriptedBrowser& CScriptedBrowser::SetUserAgent(const std::string& userAgent) {
  m_core.SetUserAgent(userAgent);
  return *this;
}

CPage& CScriptedBrowser::OpenPage(const std::string& url) {
  m_pages.push_back(std::make_unique<CPage>(*this, url, nullptr));
  m_pPage = m_pages.back().get();
  return *m_pPage;
}

CPage& CScriptedBrowser::Page() { return *m_pPage; }

CPluginInstance* CScriptedBrowser::InstanceOf(NPP npp) const {
  CCoreInstance* inst = m_core.InstanceOf(npp);
  return inst ? Of(*inst) : nullptr;
}

// --- Thin forms of the core ------------------------------------------------------------------

void CScriptedBrowser::RunPendingScripts() { m_core.RunPendingScripts(); }
void CScriptedBrowser::AddError(const std::string& error) { m_core.AddError(error); }
std::vector<std::string> CScriptedBrowser::Errors() const { return m_core.Errors(); }
std::vector<std::string> CScriptedBrowser::TakeErrors() { return m_core.TakeErrors(); }
std::vector<std::string> CScriptedBrowser::Leaks() const { return m_core.Leaks(); }
void CScriptedBrowser::ForgiveLeaks() { m_core.ForgiveLeaks(); }
size_t CScriptedBrowser::LiveBlocks() const { return m_core.LiveBlocks(); }
uint32_t CScriptedBrowser::ReferenceCount(NPObject* pObject) const {
  return m_core.ReferenceCount(pObject);
}
void CScriptedBrowser::ReleaseResult(NPVariant* pVariant) { m_core.ReleaseResult(pVariant); }
int CScriptedBrowser::RunAsyncCalls() { return m_core.RunAsyncCalls(); }
int CScriptedBrowser::PendingAsyncCalls() const { return m_core.PendingAsyncCalls(); }

void CScriptedBrowser::Keep(NPObject* pObject) {
  if (!m_core.IsPluginObject(pObject)) {
    AddError("the page was given an object that is not alive");
    return;
  }
  m_core.RetainForBrowser(pObject);
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_kept.emplace_back(pObject, m_core.OwnerOf(pObject));
}

void CScriptedBrowser::ToPluginVariant(const CValue& value, NPVariant* pVariant) {
  switch (value.Type()) {
    case CValue::eNull:
      NULL_TO_NPVARIANT(*pVariant);
      break;
    case CValue::eBool:
      BOOLEAN_TO_NPVARIANT(value.Bool(), *pVariant);
      break;
    case CValue::eInt32:
      INT32_TO_NPVARIANT(value.Int(), *pVariant);
      break;
    case CValue::eDouble:
      DOUBLE_TO_NPVARIANT(value.Double(), *pVariant);
      break;
    case CValue::eString:
      m_core.ToPluginString(value.String(), pVariant);
      break;
    case CValue::eObject:
      m_core.RetainForPlugin(value.Object());
      OBJECT_TO_NPVARIANT(value.Object(), *pVariant);
      break;
    default:
      VOID_TO_NPVARIANT(*pVariant);
  }
}

void CScriptedBrowser::ToBrowserVariant(const CValue& value, NPVariant* pVariant,
                                        std::string& storage) {
  if (value.IsString()) {
    storage = value.String();
    STRINGN_TO_NPVARIANT(storage.data(), storage.size(), *pVariant);
  } else if (value.IsObject()) {
    OBJECT_TO_NPVARIANT(value.Object(), *pVariant);
  } else {
    ToPluginVariant(value, pVariant);
  }
}

// --- Plug-in library ------------------------------------------------------------------------

NPError CScriptedBrowser::LoadPlugin(const std::string& path) {
  return m_core.LoadPlugin(path, Table());
}

NPError CScriptedBrowser::AttachPlugin(NP_GetEntryPointsFunc getEntryPoints,
                                       NP_InitializeFunc initialize, NP_ShutdownFunc shutdown) {
  return m_core.AttachPlugin(getEntryPoints, initialize, shutdown, Table());
}

NPError CScriptedBrowser::ShutdownPlugin() { return m_core.ShutdownPlugin(true); }

// --- Instances ----------------------------------------------------------------------------

CPluginInstance::CPluginInstance(CScriptedBrowser& browser, CPage& page, CElement* pElement)
    : m_browser(browser), m_page(page), m_pElement(pElement),
      m_inst(browser.m_core.AddInstance(this)) {}

CPluginInstance::~CPluginInstance() = default;

NPError CPluginInstance::SetWindow(void* hWnd, uint32_t width, uint32_t height) {
  return m_browser.m_core.SetWindow(m_inst, hWnd, width, height);
}

NPError CPluginInstance::GetValue(NPPVariable variable, void* value) {
  return m_browser.m_core.GetValue(m_inst, variable, value);
}

NPObject* CPluginInstance::ScriptableObject() { return m_browser.m_core.ScriptableObject(m_inst); }

namespace {
// Arguments of a call into the plug-in, owned by the browser for the call.
struct CArgs {
  std::vector<NPVariant> variants;
  std::vector<std::string> storage;
  CArgs(CScriptedBrowser& b, const CValues& args) : variants(args.size()), storage(args.size()) {
    for (size_t i = 0; i < args.size(); ++i) b.ToBrowserVariant(args[i], &variants[i], storage[i]);
  }
};
CValue Outcome(CScriptedBrowser& b, bool ok, NPVariant* result) {
  CValue value = ok ? CValue::FromVariant(*result) : CValue::ScriptError();
  if (ok) b.ReleaseResult(result);
  return value;
}
}  // namespace

CValue CPluginInstance::Invoke(const std::string& method, const CValues& args) {
  NPObject* pObject = ScriptableObject();
  if (!pObject || !pObject->_class) return CValue::ScriptError();
  CBrowserCore& core = m_browser.m_core;
  NPIdentifier id = CBrowserCore::StringIdentifier(method);
  if (pObject->_class->hasMethod && !core.HasMethod(pObject, id)) return CValue::ScriptError();
  CArgs a(m_browser, args);
  NPVariant result;
  const bool ok = core.Invoke(pObject, id, a.variants.data(),
                              static_cast<uint32_t>(a.variants.size()), &result);
  return Outcome(m_browser, ok, &result);
}

CValue CPluginInstance::InvokeDefault(const CValues& args) {
  NPObject* pObject = ScriptableObject();
  if (!pObject || !pObject->_class) return CValue::ScriptError();
  CArgs a(m_browser, args);
  NPVariant result;
  const bool ok = m_browser.m_core.InvokeDefault(pObject, a.variants.data(),
                                                 static_cast<uint32_t>(a.variants.size()), &result);
  return Outcome(m_browser, ok, &result);
}

CValue CPluginInstance::GetProperty(const std::string& name) {
  NPObject* pObject = ScriptableObject();
  if (!pObject || !pObject->_class) return CValue::ScriptError();
  CBrowserCore& core = m_browser.m_core;
  NPIdentifier id = CBrowserCore::StringIdentifier(name);
  if (pObject->_class->hasProperty && !core.HasProperty(pObject, id)) return CValue();
  NPVariant result;
  const bool ok = core.GetProperty(pObject, id, &result);
  return Outcome(m_browser, ok, &result);
}

NPError CPluginInstance::Destroy() {
  if (!m_inst.bAlive) return NPERR_INVALID_INSTANCE_ERROR;
  return m_browser.m_core.DestroyInstance(m_inst);
}
