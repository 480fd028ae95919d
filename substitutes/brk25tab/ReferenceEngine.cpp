// The reference engine: a working stand-in for the protection engine library brk25tab.dll. It
// implements the engine object, reads fields through the browser table it is given, reads the
// page parameter store and the policy context in place, and records every call (see
// Brk25TabJournal.h). Variants are built from this source:
//   BRK25TAB_WITHOUT_GETOBJECT  no Brk25Tab_GetObject export
//   BRK25TAB_WITHOUT_OPTIONAL   none of the four optional exports
//   BRK25TAB_NULL_OBJECT        Brk25Tab_GetObject answers null
//   BRK25TAB_REFUSE_START       StartProtect answers 0
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <windows.h>

#include "brk25tab.h"
#include "substitutes/brk25tab/Brk25TabJournal.h"

#if defined(_WIN32)
#define BRK25TAB_EXPORT extern "C" __declspec(dllexport)
#else
#define BRK25TAB_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// The layouts that the plug-in documents and the engine reads in place.
struct ParamStoreView {
  BSTR* ppNames;
  NPVariant** ppValues;
  int32_t nCount;
};

struct ContextView {
  WORD wLangId;
  const char* pszNotiSkinUrl;  // each a string object holding the address of its text
  const char* pszFaqUrl;
  const char* pszAllowed;
  int32_t nAntiDebug;
  int32_t nAllowVm;
  int32_t nAllowRemote;
  int32_t nAllowNotSupportOs;
  int32_t nAllowNotSupportBoard;
  int32_t nAllowStop;
};

struct Journal {
  std::mutex lock;
  std::string text;
  long nLive = 0;
  int nLastObject = 0;
};

Journal& TheJournal() {
  static Journal journal;
  return journal;
}

void Record(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Record(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string line(static_cast<size_t>(length > 0 ? length : 0), '\0');
  vsnprintf(line.data(), line.size() + 1, format, again);
  va_end(again);
  line += '\n';
  Journal& journal = TheJournal();
  std::lock_guard<std::mutex> guard(journal.lock);
  journal.text += line;
  if (const char* path = getenv("ZEROD_BRK25TAB_JOURNAL")) {
    if (FILE* file = fopen(path, "a")) {
      fputs(line.c_str(), file);
      fclose(file);
    }
  }
}

std::string Utf8(BSTR text) {
  if (!text) return "(null)";
  const int length = static_cast<int>(SysStringLen(text));
  if (length == 0) return std::string();
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
  return out;
}

std::string ValueText(const NPVariant* value) {
  if (!value) return "missing";
  char buffer[64];
  switch (value->type) {
    case NPVariantType_Void:
      return "void";
    case NPVariantType_Null:
      return "null";
    case NPVariantType_Bool:
      return NPVARIANT_TO_BOOLEAN(*value) ? "b:1" : "b:0";
    case NPVariantType_Int32:
      snprintf(buffer, sizeof buffer, "i:%d", static_cast<int>(NPVARIANT_TO_INT32(*value)));
      return buffer;
    case NPVariantType_Double:
      snprintf(buffer, sizeof buffer, "d:%g", NPVARIANT_TO_DOUBLE(*value));
      return buffer;
    case NPVariantType_String: {
      const NPString& text = NPVARIANT_TO_STRING(*value);
      return "s:" + (text.UTF8Characters ? std::string(text.UTF8Characters, text.UTF8Length)
                                         : std::string());
    }
    case NPVariantType_Object:
      snprintf(buffer, sizeof buffer, "o:%p", static_cast<void*>(NPVARIANT_TO_OBJECT(*value)));
      return buffer;
  }
  return "unknown";
}

class CReferenceEngine final : public CBrk25Tab {
 public:
  explicit CReferenceEngine(int nId) : m_nId(nId) {}

  void Unused0() override { Record("#%d Unused0", m_nId); }

  BOOL StartProtect(NPP instance, NPNetscapeFuncs* pNPNFuncs, HWND hWnd) override {
    m_npp = instance;
    m_pNPNFuncs = pNPNFuncs;
#ifdef BRK25TAB_REFUSE_START
    const BOOL bStarted = FALSE;
#else
    const BOOL bStarted = TRUE;
#endif
    Record("#%d StartProtect npp=%p funcs=%p size=%u hwnd=0x%08x -> %d", m_nId,
           static_cast<void*>(instance), static_cast<void*>(pNPNFuncs),
           pNPNFuncs ? static_cast<unsigned>(pNPNFuncs->size) : 0u,
           static_cast<unsigned>(HandleToULong(hWnd)), bStarted);
    return bStarted;
  }

  BOOL ShutdownProtect() override {
    Record("#%d ShutdownProtect", m_nId);
    return TRUE;
  }

  BOOL StopProtect() override {
    Record("#%d StopProtect", m_nId);
    return TRUE;
  }

  LONG Release() override {
    Record("#%d Release", m_nId);
    {
      Journal& journal = TheJournal();
      std::lock_guard<std::mutex> guard(journal.lock);
      --journal.nLive;
    }
    delete this;
    return 0;
  }

  void Unused5() override { Record("#%d Unused5", m_nId); }

  void SetProtectLevel(LONG nLevel) override {
    Record("#%d SetProtectLevel %d", m_nId, static_cast<int>(nLevel));
  }

  void Unused7() override { Record("#%d Unused7", m_nId); }
  void Unused8() override { Record("#%d Unused8", m_nId); }

  BOOL GetFieldText(NPVariant* pField, NPVariant* pResult) override {
    const BOOL bRead = ReadFieldValue(pField, pResult);
    Record("#%d GetFieldText field=%p -> %s", m_nId, FieldObject(pField),
           bRead ? ValueText(pResult).c_str() : "failed");
    return bRead;
  }

  void SetWindow(HWND hWnd) override {
    Record("#%d SetWindow hwnd=0x%08x", m_nId, static_cast<unsigned>(HandleToULong(hWnd)));
  }

  void Unused11() override { Record("#%d Unused11", m_nId); }

  BOOL SearchFields() override {
    Record("#%d SearchFields params=%s", m_nId, ParamsText().c_str());
    return TRUE;
  }

  void SetContext(CBrk20Ctx* pCtx) override {
    const auto* pView = reinterpret_cast<const ContextView*>(pCtx);
    if (!pView) {
      Record("#%d SetContext ctx=(nil)", m_nId);
      return;
    }
    Record("#%d SetContext ctx=%p lang=0x%04x allowstop=%d allowed=%s%s", m_nId,
           static_cast<void*>(pCtx), pView->wLangId, static_cast<int>(pView->nAllowStop),
           pView->pszAllowed ? pView->pszAllowed : "(null)",
           (HeaderFault("noti_skin_url", pView->pszNotiSkinUrl) +
            HeaderFault("faq_url", pView->pszFaqUrl) + HeaderFault("allowed", pView->pszAllowed))
               .c_str());
  }

  void SetPageParams(CParamStore* pParams) override {
    m_pParams = reinterpret_cast<const ParamStoreView*>(pParams);
    Record("#%d SetPageParams store=%p count=%d", m_nId, static_cast<void*>(pParams),
           m_pParams ? static_cast<int>(m_pParams->nCount) : 0);
  }

  void SetIniEncKey(NPVariant* pKey) override {
    const std::string text = ValueText(pKey);  // before the value is released
    Record("#%d SetIniEncKey %s%s", m_nId, text.c_str(), Take(pKey));
  }

  BOOL GetFieldTextEx(NPVariant* pField, BSTR bstrOption, NPVariant* pResult) override {
    const BOOL bRead = ReadFieldValue(pField, pResult);
    Record("#%d GetFieldTextEx field=%p option=%s -> %s", m_nId, FieldObject(pField),
           Utf8(bstrOption).c_str(), bRead ? ValueText(pResult).c_str() : "failed");
    return bRead;
  }

  void SetFieldParam(BSTR bstrName, NPVariant* pValue) override {
    const std::string text = ValueText(pValue);  // before the value is released
    Record("#%d SetFieldParam name=%s value=%s%s", m_nId, Utf8(bstrName).c_str(), text.c_str(),
           Take(pValue));
  }

  BOOL PrepareStop() override {
    Record("#%d PrepareStop", m_nId);
    return TRUE;
  }

 private:
  static void* FieldObject(const NPVariant* pField) {
    return pField && NPVARIANT_IS_OBJECT(*pField) ? static_cast<void*>(NPVARIANT_TO_OBJECT(*pField))
                                                  : nullptr;
  }

  // A context string is its text with a header of three 32-bit fields in front (reference
  // count, length, capacity). Empty when the header describes the text, else " NAME=r/l/c".
  static std::string HeaderFault(const char* name, const char* pszText) {
    if (!pszText) return std::string(" ") + name + "=null";
    int32_t header[3];
    memcpy(header, pszText - sizeof(header), sizeof(header));
    const int32_t nLength = static_cast<int32_t>(strlen(pszText));
    if (header[0] != 0 && header[1] == nLength && header[2] >= nLength) return std::string();
    char buffer[96];
    snprintf(buffer, sizeof buffer, " %s=%d/%d/%d", name, static_cast<int>(header[0]),
             static_cast<int>(header[1]), static_cast<int>(header[2]));
    return buffer;
  }

  // The field's "value" property, read through the browser table into the caller's result.
  BOOL ReadFieldValue(NPVariant* pField, NPVariant* pResult) {
    if (!m_pNPNFuncs || !m_pNPNFuncs->getproperty || !m_pNPNFuncs->getstringidentifier || !pField ||
        !NPVARIANT_IS_OBJECT(*pField) || !pResult)
      return FALSE;
    NPVariant value;
    VOID_TO_NPVARIANT(value);
    const NPIdentifier id = m_pNPNFuncs->getstringidentifier("value");
    if (!m_pNPNFuncs->getproperty(m_npp, NPVARIANT_TO_OBJECT(*pField), id, &value)) return FALSE;
    *pResult = value;
    return TRUE;
  }

  // Takes over the contents of a value handed to the engine: released through the table.
  const char* Take(NPVariant* pValue) {
    if (!pValue) return "";
    if (!m_pNPNFuncs || !m_pNPNFuncs->releasevariantvalue) return " (kept: no browser table)";
    m_pNPNFuncs->releasevariantvalue(pValue);
    return "";
  }

  // The parameter store as it is now.
  std::string ParamsText() const {
    if (!m_pParams) return "none";
    std::string text;
    for (int32_t i = 0; i < m_pParams->nCount; ++i) {
      if (i) text += ';';
      text += Utf8(m_pParams->ppNames ? m_pParams->ppNames[i] : nullptr) + "=" +
              ValueText(m_pParams->ppValues ? m_pParams->ppValues[i] : nullptr);
    }
    return text;
  }

  const int m_nId;
  NPP m_npp = nullptr;
  NPNetscapeFuncs* m_pNPNFuncs = nullptr;
  const ParamStoreView* m_pParams = nullptr;
};

}  // namespace

#ifndef BRK25TAB_WITHOUT_GETOBJECT
BRK25TAB_EXPORT CBrk25Tab* Brk25Tab_GetObject(void) {
#ifdef BRK25TAB_NULL_OBJECT
  Record("Brk25Tab_GetObject (nil)");
  return nullptr;
#else
  int nId;
  {
    Journal& journal = TheJournal();
    std::lock_guard<std::mutex> guard(journal.lock);
    nId = ++journal.nLastObject;
    ++journal.nLive;
  }
  Record("Brk25Tab_GetObject #%d", nId);
  return new CReferenceEngine(nId);
#endif
}
#endif

#ifndef BRK25TAB_WITHOUT_OPTIONAL
BRK25TAB_EXPORT BOOL Brk25Tab_SkipVerify(BOOL bSkip) {
  Record("Brk25Tab_SkipVerify %d", bSkip);
  return TRUE;
}

BRK25TAB_EXPORT LONG Brk25Tab_GetRefCount(void) {
  Record("Brk25Tab_GetRefCount");
  Journal& journal = TheJournal();
  std::lock_guard<std::mutex> guard(journal.lock);
  return journal.nLive;
}

BRK25TAB_EXPORT void Brk25Tab_OnTimer(void) { Record("Brk25Tab_OnTimer"); }

BRK25TAB_EXPORT BOOL Brk25Tab_UsingTimer(void) {
  Record("Brk25Tab_UsingTimer");
  return FALSE;
}
#endif

BRK25TAB_EXPORT size_t Brk25TabTest_ReadJournal(char* buffer, size_t size) {
  Journal& journal = TheJournal();
  std::lock_guard<std::mutex> guard(journal.lock);
  if (buffer && size > 0) {
    const size_t length = journal.text.size() < size - 1 ? journal.text.size() : size - 1;
    memcpy(buffer, journal.text.data(), length);
    buffer[length] = '\0';
  }
  return journal.text.size();
}

BRK25TAB_EXPORT void Brk25TabTest_ClearJournal(void) {
  Journal& journal = TheJournal();
  std::lock_guard<std::mutex> guard(journal.lock);
  journal.text.clear();
}

BRK25TAB_EXPORT long Brk25TabTest_LiveObjects(void) {
  Journal& journal = TheJournal();
  std::lock_guard<std::mutex> guard(journal.lock);
  return journal.nLive;
}
