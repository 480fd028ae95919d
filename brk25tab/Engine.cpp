// The protection engine brk25tab: finds the page's protected fields through the browser table,
// has the browser guard each of them through its keyboard path (zerod_keyboard.h), holds what
// the user types into them and answers the plug-in's text requests from that alone.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <windows.h>

#include "brk25tab.h"
#include "brk25tab/HeldText.h"
#include "zerod_keyboard.h"

#if defined(_WIN32)
#define BRK25TAB_EXPORT extern "C" __declspec(dllexport)
#else
#define BRK25TAB_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

std::atomic<long> g_nLiveObjects{0};

// At most this many inputs of a page are looked at by one search.
const int32_t kMaxInputs = 4096;

std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string Utf8Of(BSTR text) {
  if (!text) return std::string();
  const int length = static_cast<int>(SysStringLen(text));
  if (length == 0) return std::string();
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], bytes, nullptr, nullptr);
  return out;
}

// A `brkfsc_` field setting: true protects, false withdraws the claim; anything else is no
// setting (-1).
int Switch(const NPVariant* value) {
  if (!value) return -1;
  switch (value->type) {
    case NPVariantType_Bool:
      return NPVARIANT_TO_BOOLEAN(*value) ? 1 : 0;
    case NPVariantType_Int32:
      return NPVARIANT_TO_INT32(*value) == 1 ? 1 : NPVARIANT_TO_INT32(*value) == 0 ? 0 : -1;
    case NPVariantType_Double:
      return NPVARIANT_TO_DOUBLE(*value) == 1 ? 1 : NPVARIANT_TO_DOUBLE(*value) == 0 ? 0 : -1;
    case NPVariantType_String: {
      const NPString& s = NPVARIANT_TO_STRING(*value);
      const std::string text =
          LowerAscii(s.UTF8Characters ? std::string(s.UTF8Characters, s.UTF8Length) : "");
      return text == "true" ? 1 : text == "false" ? 0 : -1;
    }
    default:
      return -1;
  }
}

class CProtectionEngine;

// The sink the browser calls with the edits of the fields this engine protects.
struct CSink {
  ZerodKeyboardSink sink;  // first: the browser's pointer is this record's
  CProtectionEngine* pEngine;
};

// One field this engine protects (or is asking the browser to protect).
struct CField {
  NPObject* pObject = nullptr;  // retained
  std::string strId, strName;   // lower case, for `brkfsc_` settings
  bool bBuiltIn = false;        // a password field or e2e_tovel02="true"
  bool bNamed = false;          // named by a `brkfsc_` setting
  uint32_t nCap = ZEROD_KEYBOARD_MAX_CHARS;
  CHeldText text;
};

// What a search found of one input.
struct CCandidate {
  NPObject* pObject;  // retained by the search
  std::string strId, strName;
  bool bBuiltIn;
  bool bNamed;
  int32_t nMaxLength;
};

class CProtectionEngine final : public CBrk25Tab {
 public:
  CProtectionEngine() {
    m_sink.sink.edit = &CProtectionEngine::OnEdit;
    m_sink.pEngine = this;
    ++g_nLiveObjects;
  }

  void Unused0() override {}

  BOOL StartProtect(NPP instance, NPNetscapeFuncs* pNPNFuncs, HWND hWnd) override {
    CBusy busy(this);
    if (m_bRunning || m_bEnded) return m_bRunning;
    m_npp = instance;
    m_pFuncs = pNPNFuncs;
    m_hWnd = hWnd;
    if (!instance || !TableUsable()) return FALSE;
    const ZerodKeyboard* pKeyboard = nullptr;
    if (m_pFuncs->getvalue(instance, NPNVzerodKeyboard, &pKeyboard) != NPERR_NO_ERROR ||
        !pKeyboard || pKeyboard->size < sizeof(ZerodKeyboard) ||
        pKeyboard->version < ZEROD_KEYBOARD_VERSION || !pKeyboard->protect ||
        !pKeyboard->unprotect || !pKeyboard->reset || !pKeyboard->alive)
      return FALSE;  // without the browser's keyboard path nothing can be protected
    m_pKeyboard = pKeyboard;
    m_bRunning = true;
    Search();
    return TRUE;
  }

  BOOL ShutdownProtect() override {
    CBusy busy(this);
    Stop();
    return TRUE;
  }

  BOOL StopProtect() override {
    CBusy busy(this);
    Stop();
    return TRUE;
  }

  LONG Release() override {
    {
      CBusy busy(this);
      Stop();
      WipeString(m_strIniEncKey);
      m_bEnded = true;
    }  // the object goes when the outermost call on it returns
    return 0;
  }

  void Unused5() override {}
  void SetProtectLevel(LONG nLevel) override { m_nLevel = nLevel; }
  void Unused7() override {}
  void Unused8() override {}

  BOOL GetFieldText(NPVariant* pField, NPVariant* pResult) override {
    CBusy busy(this);
    return Answer(pField, pResult);
  }

  void SetWindow(HWND hWnd) override { m_hWnd = hWnd; }
  void Unused11() override {}

  BOOL SearchFields() override {
    CBusy busy(this);
    if (!m_bRunning) return FALSE;
    Search();
    return TRUE;
  }

  void SetContext(CBrk20Ctx* pCtx) override { m_pCtx = pCtx; }
  void SetPageParams(CParamStore* pParams) override { m_pParams = pParams; }

  void SetIniEncKey(NPVariant* pKey) override {
    CBusy busy(this);
    if (!pKey) return;
    if (NPVARIANT_IS_STRING(*pKey)) {
      WipeString(m_strIniEncKey);
      const NPString& s = NPVARIANT_TO_STRING(*pKey);
      if (s.UTF8Characters) m_strIniEncKey.assign(s.UTF8Characters, s.UTF8Length);
      WipeMemory(const_cast<NPUTF8*>(s.UTF8Characters), s.UTF8Length);
    }
    Take(pKey);
  }

  // The option text of a field request changes nothing: the answer is the held text.
  BOOL GetFieldTextEx(NPVariant* pField, BSTR, NPVariant* pResult) override {
    CBusy busy(this);
    return Answer(pField, pResult);
  }

  // `brkfsc_ID` set to true protects the inputs whose id (or, without an id, whose name) is ID,
  // compared without regard to ASCII case; false withdraws that; other values change nothing.
  void SetFieldParam(BSTR bstrName, NPVariant* pValue) override {
    CBusy busy(this);
    const int nSwitch = Switch(pValue);
    Take(pValue);
    const std::string name = LowerAscii(Utf8Of(bstrName));
    if (nSwitch < 0 || name.empty()) return;
    bool bFound = false;
    for (auto& [strName, bOn] : m_named)
      if (strName == name) {
        bOn = nSwitch == 1;
        bFound = true;
      }
    if (!bFound) m_named.emplace_back(name, nSwitch == 1);
    if (!m_bRunning) return;
    if (nSwitch == 1) {
      Search();
      return;
    }
    // A withdrawn claim un-protects only what no other rule protects.
    std::vector<NPObject*> withdrawn;
    for (const auto& field : m_fields) {
      field->bNamed = IsNamed(field->strId, field->strName);
      if (!field->bNamed && !field->bBuiltIn) withdrawn.push_back(field->pObject);
    }
    for (NPObject* pObject : withdrawn) Unprotect(pObject);
  }

  BOOL PrepareStop() override { return TRUE; }

 private:
  ~CProtectionEngine() { --g_nLiveObjects; }

  // Counts the calls on the object that are under way; the object ends after the outermost.
  class CBusy {
   public:
    explicit CBusy(CProtectionEngine* p) : m_p(p) { ++m_p->m_nBusy; }
    ~CBusy() {
      if (--m_p->m_nBusy == 0 && m_p->m_bEnded) delete m_p;
    }
    CBusy(const CBusy&) = delete;
    CBusy& operator=(const CBusy&) = delete;

   private:
    CProtectionEngine* m_p;
  };

  // The browser functions the engine calls, all within the table's declared size.
  bool TableUsable() const {
    if (!m_pFuncs) return false;
    const size_t size = m_pFuncs->size;
    auto Has = [&](size_t offset, const void* member) {
      return offset + sizeof(void*) <= size && member != nullptr;
    };
    return Has(offsetof(NPNetscapeFuncs, getvalue), reinterpret_cast<void*>(m_pFuncs->getvalue)) &&
           Has(offsetof(NPNetscapeFuncs, memalloc), reinterpret_cast<void*>(m_pFuncs->memalloc)) &&
           Has(offsetof(NPNetscapeFuncs, getstringidentifier),
               reinterpret_cast<void*>(m_pFuncs->getstringidentifier)) &&
           Has(offsetof(NPNetscapeFuncs, getintidentifier),
               reinterpret_cast<void*>(m_pFuncs->getintidentifier)) &&
           Has(offsetof(NPNetscapeFuncs, retainobject),
               reinterpret_cast<void*>(m_pFuncs->retainobject)) &&
           Has(offsetof(NPNetscapeFuncs, releaseobject),
               reinterpret_cast<void*>(m_pFuncs->releaseobject)) &&
           Has(offsetof(NPNetscapeFuncs, invoke), reinterpret_cast<void*>(m_pFuncs->invoke)) &&
           Has(offsetof(NPNetscapeFuncs, getproperty),
               reinterpret_cast<void*>(m_pFuncs->getproperty)) &&
           Has(offsetof(NPNetscapeFuncs, releasevariantvalue),
               reinterpret_cast<void*>(m_pFuncs->releasevariantvalue));
  }

  // The page may be read: the engine runs and its instance lives. Page script run by a read
  // may stop the engine or end the instance.
  bool CanRead() const { return m_bRunning && !m_bEnded && m_pKeyboard->alive(m_npp); }

  // Takes over the contents of a value handed to the engine.
  void Take(NPVariant* pValue) {
    if (!pValue) return;
    if (m_pFuncs && m_pFuncs->releasevariantvalue) m_pFuncs->releasevariantvalue(pValue);
  }

  bool IsNamed(const std::string& id, const std::string& name) const {
    const std::string& key = id.empty() ? name : id;
    if (key.empty()) return false;
    for (const auto& [strName, bOn] : m_named)
      if (bOn && strName == key) return true;
    return false;
  }

  // --- Reading the page ------------------------------------------------------------------

  bool Get(NPObject* pObject, const char* name, NPVariant* pResult) {
    VOID_TO_NPVARIANT(*pResult);
    if (!CanRead()) return false;
    return m_pFuncs->getproperty(m_npp, pObject, m_pFuncs->getstringidentifier(name), pResult);
  }

  NPObject* GetObject(NPObject* pObject, const char* name) {
    NPVariant value;
    if (!Get(pObject, name, &value)) return nullptr;
    if (NPVARIANT_IS_OBJECT(value)) return NPVARIANT_TO_OBJECT(value);  // the reference is ours
    m_pFuncs->releasevariantvalue(&value);
    return nullptr;
  }

  // A string member (empty when it is none).
  std::string GetText(NPObject* pObject, const char* name) {
    NPVariant value;
    if (!Get(pObject, name, &value)) return std::string();
    std::string text;
    if (NPVARIANT_IS_STRING(value) && NPVARIANT_TO_STRING(value).UTF8Characters)
      text.assign(NPVARIANT_TO_STRING(value).UTF8Characters, NPVARIANT_TO_STRING(value).UTF8Length);
    m_pFuncs->releasevariantvalue(&value);
    return text;
  }

  int32_t GetInt(NPObject* pObject, const char* name, int32_t fallback) {
    NPVariant value;
    if (!Get(pObject, name, &value)) return fallback;
    int32_t n = fallback;
    if (NPVARIANT_IS_INT32(value))
      n = NPVARIANT_TO_INT32(value);
    else if (NPVARIANT_IS_DOUBLE(value) && NPVARIANT_TO_DOUBLE(value) >= -2147483648.0 &&
             NPVARIANT_TO_DOUBLE(value) <= 2147483647.0)
      n = static_cast<int32_t>(NPVARIANT_TO_DOUBLE(value));
    m_pFuncs->releasevariantvalue(&value);
    return n;
  }

  std::string GetAttribute(NPObject* pElement, const char* name) {
    if (!CanRead()) return std::string();
    NPVariant arg, value;
    STRINGZ_TO_NPVARIANT(name, arg);
    VOID_TO_NPVARIANT(value);
    if (!m_pFuncs->invoke(m_npp, pElement, m_pFuncs->getstringidentifier("getAttribute"), &arg, 1,
                          &value))
      return std::string();
    std::string text;
    if (NPVARIANT_IS_STRING(value) && NPVARIANT_TO_STRING(value).UTF8Characters)
      text.assign(NPVARIANT_TO_STRING(value).UTF8Characters, NPVARIANT_TO_STRING(value).UTF8Length);
    m_pFuncs->releasevariantvalue(&value);
    return text;
  }

  // The inputs of the instance's document (retained), in document order.
  std::vector<NPObject*> Inputs() {
    std::vector<NPObject*> inputs;
    NPObject* pWindow = nullptr;
    if (!CanRead() || m_pFuncs->getvalue(m_npp, NPNVWindowNPObject, &pWindow) != NPERR_NO_ERROR ||
        !pWindow)
      return inputs;
    NPObject* pDocument = GetObject(pWindow, "document");
    m_pFuncs->releaseobject(pWindow);
    if (!pDocument) return inputs;
    NPObject* pList = nullptr;
    if (CanRead()) {
      NPVariant arg, value;
      STRINGZ_TO_NPVARIANT("input", arg);
      VOID_TO_NPVARIANT(value);
      if (m_pFuncs->invoke(m_npp, pDocument, m_pFuncs->getstringidentifier("getElementsByTagName"),
                           &arg, 1, &value)) {
        if (NPVARIANT_IS_OBJECT(value))
          pList = NPVARIANT_TO_OBJECT(value);
        else
          m_pFuncs->releasevariantvalue(&value);
      }
    }
    m_pFuncs->releaseobject(pDocument);
    if (!pList) return inputs;
    int32_t count = GetInt(pList, "length", 0);
    if (count > kMaxInputs) count = kMaxInputs;
    for (int32_t i = 0; i < count && CanRead(); ++i) {
      NPVariant item;
      VOID_TO_NPVARIANT(item);
      if (!m_pFuncs->getproperty(m_npp, pList, m_pFuncs->getintidentifier(i), &item)) break;
      if (NPVARIANT_IS_OBJECT(item))
        inputs.push_back(NPVARIANT_TO_OBJECT(item));
      else
        m_pFuncs->releasevariantvalue(&item);
    }
    m_pFuncs->releaseobject(pList);
    return inputs;
  }

  // Looks at the page's inputs and protects those the rules name. Fields already protected stay
  // protected (a field whose type changed keeps its guard).
  void Search() {
    std::vector<CCandidate> candidates;
    for (NPObject* pInput : Inputs()) {
      CCandidate c{pInput, "", "", false, false, -1};
      if (CanRead()) {
        const std::string type = LowerAscii(GetText(pInput, "type"));
        c.bBuiltIn = type == "password" || GetAttribute(pInput, "e2e_tovel02") == "true";
        c.strId = LowerAscii(GetText(pInput, "id"));
        c.strName = LowerAscii(GetText(pInput, "name"));
        c.bNamed = IsNamed(c.strId, c.strName);
        if (c.bBuiltIn || c.bNamed) c.nMaxLength = GetInt(pInput, "maxLength", -1);
      }
      candidates.push_back(std::move(c));
    }
    for (CCandidate& c : candidates) {
      if ((c.bBuiltIn || c.bNamed) && CanRead()) Protect(c);
      m_pFuncs->releaseobject(c.pObject);
    }
  }

  // --- Fields -----------------------------------------------------------------------------

  CField* Find(NPObject* pObject) {
    for (auto& field : m_fields)
      if (field->pObject == pObject) return field.get();
    return nullptr;
  }

  void Protect(const CCandidate& c) {
    if (CField* pKnown = Find(c.pObject)) {
      pKnown->bBuiltIn = pKnown->bBuiltIn || c.bBuiltIn;
      pKnown->bNamed = c.bNamed;
      return;
    }
    auto field = std::make_unique<CField>();
    field->pObject = m_pFuncs->retainobject(c.pObject);
    field->strId = c.strId;
    field->strName = c.strName;
    field->bBuiltIn = c.bBuiltIn;
    field->bNamed = c.bNamed;
    if (c.nMaxLength >= 0 && c.nMaxLength < ZEROD_KEYBOARD_MAX_CHARS)
      field->nCap = static_cast<uint32_t>(c.nMaxLength);
    m_fields.push_back(std::move(field));
    // The field's value arrives as the first edit, before protect returns; page script run
    // meanwhile may stop the engine or end the instance.
    const NPError result = m_pKeyboard->protect(m_npp, c.pObject, &m_sink.sink);
    if (result == NPERR_NO_ERROR && CanRead()) return;
    if (result == NPERR_NO_ERROR && m_pKeyboard->alive(m_npp))
      m_pKeyboard->unprotect(m_npp, c.pObject, &m_sink.sink);
    Drop(c.pObject);
  }

  // Forgets a field: its text wiped, its reference released.
  void Drop(NPObject* pObject) {
    for (auto it = m_fields.begin(); it != m_fields.end(); ++it)
      if ((*it)->pObject == pObject) {
        std::unique_ptr<CField> field = std::move(*it);
        m_fields.erase(it);
        field->text.Release();
        m_pFuncs->releaseobject(field->pObject);
        return;
      }
  }

  void Unprotect(NPObject* pObject) {
    CField* pField = Find(pObject);
    if (!pField) return;
    pField->text.Release();  // wiped before the page is told
    if (m_pKeyboard->alive(m_npp)) m_pKeyboard->unprotect(m_npp, pObject, &m_sink.sink);
    Drop(pObject);
  }

  // Every field un-protected and its text wiped.
  void Stop() {
    m_bRunning = false;
    if (!m_pKeyboard) return;
    while (!m_fields.empty()) Unprotect(m_fields.front()->pObject);
  }

  BOOL Answer(NPVariant* pField, NPVariant* pResult) {
    if (!pResult) return FALSE;
    if (!pField || !NPVARIANT_IS_OBJECT(*pField) || !m_pFuncs) return FALSE;
    CField* pHeld = Find(NPVARIANT_TO_OBJECT(*pField));
    if (!pHeld) return FALSE;  // not a field of this engine: the result stays undefined
    const size_t bytes = pHeld->text.Utf8Size();
    char* p = static_cast<char*>(m_pFuncs->memalloc(static_cast<uint32_t>(bytes)));
    if (!p) return FALSE;
    pHeld->text.WriteUtf8(p);
    STRINGN_TO_NPVARIANT(p, static_cast<uint32_t>(bytes), *pResult);
    return TRUE;
  }

  static bool OnEdit(ZerodKeyboardSink* pSink, NPObject* pObject, uint32_t start, uint32_t end,
                     const char* text, uint32_t textBytes, uint32_t length) {
    CProtectionEngine* p = reinterpret_cast<CSink*>(pSink)->pEngine;
    if (p->m_bEnded) return false;
    CField* pField = p->Find(pObject);
    if (!pField) return false;
    return pField->text.Replace(start, end, text, textBytes, pField->nCap, length);
  }

  CSink m_sink{};
  NPP m_npp = nullptr;
  NPNetscapeFuncs* m_pFuncs = nullptr;
  const ZerodKeyboard* m_pKeyboard = nullptr;
  HWND m_hWnd = nullptr;
  LONG m_nLevel = 0;
  CBrk20Ctx* m_pCtx = nullptr;
  CParamStore* m_pParams = nullptr;
  std::string m_strIniEncKey;
  std::vector<std::pair<std::string, bool>> m_named;  // `brkfsc_` settings, in order
  std::vector<std::unique_ptr<CField>> m_fields;
  bool m_bRunning = false;
  bool m_bEnded = false;  // released: goes with the outermost call
  int m_nBusy = 0;
};

}  // namespace

BRK25TAB_EXPORT CBrk25Tab* Brk25Tab_GetObject(void) { return new (std::nothrow) CProtectionEngine; }

// Verification of the installation is the plug-in's; the switch changes nothing here.
BRK25TAB_EXPORT BOOL Brk25Tab_SkipVerify(BOOL) { return TRUE; }

// Engine objects handed out and not yet released.
BRK25TAB_EXPORT LONG Brk25Tab_GetRefCount(void) { return g_nLiveObjects.load(); }

// The engine needs no timer.
BRK25TAB_EXPORT void Brk25Tab_OnTimer(void) {}
BRK25TAB_EXPORT BOOL Brk25Tab_UsingTimer(void) { return FALSE; }
