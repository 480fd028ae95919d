// The DOM wrapper interfaces: COM-style interfaces over the page's scripting objects, each with
// its identifier. Operations are listed in slot order; every interface begins with
// QueryInterface, AddRef and Release. The operations named Reserved... exist in the interfaces
// but are implemented by no class: they answer TA_E_NOTIMPL.
#pragma once

#include <windows.h>

#include "foundation/KesString.h"
#include "npapi/npruntime.h"
#include "npruntimesdk/TaNPObjectPtr.h"

// --- Result codes ---------------------------------------------------------------------------

typedef LONG TARESULT;

#define TA_OK ((TARESULT)0)
#define TA_E_NOTIMPL ((TARESULT)0x80004001L)      // the class does not implement the operation
#define TA_E_NOINTERFACE ((TARESULT)0x80004002L)  // QueryInterface: not implemented here
#define TA_E_POINTER ((TARESULT)0x80004003L)      // a holder queried through a null pointer
#define TA_E_FAIL ((TARESULT)0x80004005L)         // every other failure
#define TA_SUCCEEDED(rv) (((TARESULT)(rv)) >= 0)

// --- Identifiers ----------------------------------------------------------------------------

// An identifier from its registry form "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", at compile time.
consteval IID TaIidFromString(const char (&text)[39]) {
  auto hex = [&](int at, int digits) {
    uint32_t value = 0;
    for (int i = at; i < at + digits; ++i) {
      const char c = text[i];
      const uint32_t digit = c >= '0' && c <= '9'   ? c - '0'
                             : c >= 'a' && c <= 'f' ? c - 'a' + 10
                             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                    : throw "not a hexadecimal digit";
      value = value * 16 + digit;
    }
    return value;
  };
  if (text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-' ||
      text[37] != '}')
    throw "not an identifier";
  IID iid{hex(1, 8), static_cast<uint16_t>(hex(10, 4)), static_cast<uint16_t>(hex(15, 4)), {}};
  iid.Data4[0] = static_cast<uint8_t>(hex(20, 2));
  iid.Data4[1] = static_cast<uint8_t>(hex(22, 2));
  for (int i = 0; i < 6; ++i) iid.Data4[2 + i] = static_cast<uint8_t>(hex(25 + 2 * i, 2));
  return iid;
}

inline constexpr IID IID_ITaUnknown = TaIidFromString("{00000000-0000-0000-C000-000000000046}");
inline constexpr IID IID_IDOMNode = TaIidFromString("{444327d0-a7cd-4b2b-9970-ba6a64e79dbf}");
inline constexpr IID IID_IDOMElement = TaIidFromString("{e8c34a4d-8066-41e4-b377-350fda5e4800}");
inline constexpr IID IID_IDOMHtmlElement =
    TaIidFromString("{e6c68bbe-61bb-4111-a352-0417f2c242aa}");
inline constexpr IID IID_IDOMEventTarget =
    TaIidFromString("{bb0e2217-2ade-41dd-967e-5ef2ee4de607}");
inline constexpr IID IID_IDOMElementCSSInlineStyle =
    TaIidFromString("{8013ea06-2c32-4aa2-b36c-3cba80ed1e1e}");
inline constexpr IID IID_IDOMHtmlElementMetrics =
    TaIidFromString("{9c29c52c-b45b-44a2-8d8b-f4797042fd5b}");
inline constexpr IID IID_IDOMWindow = TaIidFromString("{2274651b-05ce-4ab0-aad1-a4e8e120780d}");
inline constexpr IID IID_IDOMDocument = TaIidFromString("{de315369-6071-4f99-8531-26399c546ecf}");
inline constexpr IID IID_IDOMDocumentEvent =
    TaIidFromString("{eab4ef04-817a-4771-901f-4fea08a7e7e5}");
inline constexpr IID IID_IDOMHtmlDocument =
    TaIidFromString("{e9d16a9c-ba2e-4332-946e-268b867ecd96}");
inline constexpr IID IID_IDOMWindowCollection =
    TaIidFromString("{24d30d0b-ade7-43c0-997d-731502dc1e39}");
inline constexpr IID IID_IDOMHistory = TaIidFromString("{f1d38069-ad68-4765-b9e2-24e75df435cc}");
inline constexpr IID IID_IDOMHtmlBodyElement =
    TaIidFromString("{eb102045-bcd4-46da-ac04-ea2c6e902d81}");
inline constexpr IID IID_IDOMNodeList = TaIidFromString("{0f5df492-53b3-4c54-9af8-5e1b8b3693eb}");
inline constexpr IID IID_IDOMCSSStyleDeclaration =
    TaIidFromString("{a2378035-3368-43f0-8fb2-81eed2cff76c}");
inline constexpr IID IID_IDOMViewCSS = TaIidFromString("{71779099-8cdf-468c-91cd-e99fc6e0c490}");
inline constexpr IID IID_IDOMHtmlInputElement =
    TaIidFromString("{34f7252f-eb48-40b4-b35a-e5c32ac1cf67}");
inline constexpr IID IID_IDOMHtmlInputSelection =
    TaIidFromString("{d6536f11-f6ca-4872-811e-e5edd36d50b4}");
inline constexpr IID IID_IDOMEvent = TaIidFromString("{73a661a9-03bb-406b-a2c9-ee0df3d00c5b}");
inline constexpr IID IID_IDOMHtmlObjectElement =
    TaIidFromString("{c60fb1ef-7b3c-4268-951e-b65cd3d7ec42}");
inline constexpr IID IID_IDOMHtmlFlashObjectElement =
    TaIidFromString("{8ee6cb81-44a6-4254-98b1-c54bef122dea}");
inline constexpr IID IID_IDOMHtmlFormElement =
    TaIidFromString("{c616a734-27a0-401c-9f98-6970e1c65208}");
inline constexpr IID IID_IDOMHtmlCollection =
    TaIidFromString("{688ceb85-3ee0-4b31-a4c0-93dcb269dbae}");

// --- Interfaces -----------------------------------------------------------------------------

struct IDOMCSSStyleDeclaration;
struct IDOMDocument;
struct IDOMElement;
struct IDOMEvent;
struct IDOMHistory;
struct IDOMHtmlBodyElement;
struct IDOMHtmlCollection;
struct IDOMHtmlElement;
struct IDOMHtmlFormElement;
struct IDOMNodeList;
struct IDOMViewCSS;
struct IDOMWindowCollection;

// The base of every interface (the identifier of COM's IUnknown).
struct ITaUnknown {
  // Stores the named interface with one more reference, or null and TA_E_NOINTERFACE.
  virtual TARESULT QueryInterface(REFIID iid, void** ppvObject) = 0;
  // The new reference count.
  virtual LONG AddRef() = 0;
  // The new reference count; at 0 the object is gone.
  virtual LONG Release() = 0;

 protected:
  ~ITaUnknown() = default;
};

struct IDOMNode : ITaUnknown {
  virtual TARESULT GetDummy(CString& strDummy) = 0;
  virtual TARESULT IsSameNode(IDOMNode* other, BOOL* _retval) = 0;
  virtual TARESULT GetNodeObject(CTaNPObjectPtr& opNode) = 0;
  virtual TARESULT GetNodeName(CString& strNodeName) = 0;
  virtual TARESULT AppendChild(IDOMNode* newChild, IDOMNode** _retval) = 0;

 protected:
  ~IDOMNode() = default;
};

struct IDOMElement : IDOMNode {
  virtual TARESULT GetElementObject(CTaNPObjectPtr& opElement) = 0;
  virtual TARESULT GetAttribute(const CString& strName, CString& strValue) = 0;
  virtual TARESULT SetAttribute(const CString& strName, const CString& strValue) = 0;

 protected:
  ~IDOMElement() = default;
};

struct IDOMHtmlElement : IDOMElement {
  virtual TARESULT ReservedElement(LPVOID pReserved) = 0;

 protected:
  ~IDOMHtmlElement() = default;
};

struct IDOMEventTarget : ITaUnknown {
  virtual TARESULT AddEventListener(const CString& strType, const CTaNPObjectPtr& listener,
                                    BOOL useCapture) = 0;
  virtual TARESULT RemoveEventListener(const CString& strType, const CTaNPObjectPtr& listener,
                                       BOOL useCapture) = 0;
  virtual TARESULT DispatchEvent(IDOMEvent* event, BOOL* _retval) = 0;

 protected:
  ~IDOMEventTarget() = default;
};

struct IDOMElementCSSInlineStyle : ITaUnknown {
  virtual TARESULT GetStyle(IDOMCSSStyleDeclaration** _retval) = 0;

 protected:
  ~IDOMElementCSSInlineStyle() = default;
};

struct IDOMHtmlElementMetrics : ITaUnknown {
  virtual TARESULT GetOffsetTop(int* pnOffsetTop) = 0;
  virtual TARESULT GetOffsetLeft(int* pnOffsetLeft) = 0;
  virtual TARESULT GetOffsetWidth(int* pnOffsetWidth) = 0;
  virtual TARESULT GetOffsetHeight(int* pnOffsetHeight) = 0;
  virtual TARESULT GetOffsetParent(IDOMElement** _retval) = 0;
  virtual TARESULT GetScrollTop(int* pnScrollTop) = 0;
  virtual TARESULT GetScrollLeft(int* pnScrollLeft) = 0;
  virtual TARESULT GetClientHeight(int* pnClientHeight) = 0;
  virtual TARESULT GetClientWidth(int* pnClientWidth) = 0;

 protected:
  ~IDOMHtmlElementMetrics() = default;
};

struct IDOMWindow : ITaUnknown {
  virtual TARESULT GetDocument(IDOMDocument** _retval) = 0;
  virtual TARESULT GetParent(IDOMWindow** _retval) = 0;
  virtual TARESULT GetFrames(IDOMWindowCollection** _retval) = 0;
  virtual TARESULT GetHistory(IDOMHistory** _retval) = 0;
  virtual TARESULT Focus() = 0;
  virtual TARESULT Blur() = 0;

 protected:
  ~IDOMWindow() = default;
};

struct IDOMDocument : ITaUnknown {
  virtual TARESULT CreateElement(const CString& strTagName, IDOMElement** _retval) = 0;
  virtual TARESULT GetDefaultView(IDOMViewCSS** _retval) = 0;
  virtual TARESULT GetElementsByTagName(const CString& strName, IDOMNodeList** _retval) = 0;
  virtual TARESULT GetElementById(const CString& strId, IDOMHtmlElement** _retval) = 0;
  virtual TARESULT GetActiveElement(IDOMHtmlElement** _retval) = 0;
  virtual TARESULT HasFocus(BOOL* _retval) = 0;

 protected:
  ~IDOMDocument() = default;
};

struct IDOMDocumentEvent : ITaUnknown {
  virtual TARESULT CreateEvent(const CString& strEventType, IDOMEvent** _retval) = 0;

 protected:
  ~IDOMDocumentEvent() = default;
};

struct IDOMHtmlDocument : IDOMDocument {
  virtual TARESULT GetTitle(CString& strTitle) = 0;
  virtual TARESULT SetTitle(const CString& strTitle) = 0;
  virtual TARESULT GetURL(CString& strURL) = 0;
  virtual TARESULT GetBody(IDOMHtmlBodyElement** _retval) = 0;
  // The typed wrapper of a page element (input, form, object, embed) as its IDOMHtmlElement.
  virtual TARESULT GetElementFromObject(CTaNPObjectPtr opElement, IDOMHtmlElement** _retval) = 0;
  virtual TARESULT GetCookie(CString& strCookie) = 0;

 protected:
  ~IDOMHtmlDocument() = default;
};

struct IDOMWindowCollection : ITaUnknown {
  virtual TARESULT ReservedCollection() = 0;
  virtual TARESULT GetLength(int* pnLength) = 0;

 protected:
  ~IDOMWindowCollection() = default;
};

struct IDOMHistory : ITaUnknown {
  virtual TARESULT ReservedHistory(LPVOID pReserved) = 0;
  virtual TARESULT GetNavigationMode(CString& strMode) = 0;
  virtual TARESULT SetNavigationMode(const CString& strMode) = 0;

 protected:
  ~IDOMHistory() = default;
};

// Its reserved operation is the one of IDOMHtmlElement: one implementation serves both slots.
struct IDOMHtmlBodyElement : ITaUnknown {
  virtual TARESULT ReservedElement(LPVOID pReserved) = 0;

 protected:
  ~IDOMHtmlBodyElement() = default;
};

struct IDOMNodeList : ITaUnknown {
  virtual TARESULT GetLength(int* pnLength) = 0;
  // Null with TA_OK for an element that has no typed wrapper.
  virtual TARESULT Item(int nIndex, IDOMHtmlElement** _retval) = 0;

 protected:
  ~IDOMNodeList() = default;
};

// Colours are COLORREF values (red in the low byte); font sizes come in pixels (unit 5).
struct IDOMCSSStyleDeclaration : ITaUnknown {
  virtual TARESULT ReservedStyle2(LPVOID pReserved1, LPVOID pReserved2) = 0;
  virtual TARESULT ReservedStyle3(LPVOID pReserved1, LPVOID pReserved2, LPVOID pReserved3) = 0;
  virtual TARESULT GetFontFamily(CString& strFontFamily) = 0;
  virtual TARESULT GetFontSize(int* pnUnitType, int* pnValue) = 0;
  virtual TARESULT GetBackgroundColor(unsigned* pColor) = 0;
  virtual TARESULT GetColor(unsigned* pColor) = 0;
  virtual TARESULT SetColor(const unsigned* pColor) = 0;

 protected:
  ~IDOMCSSStyleDeclaration() = default;
};

struct IDOMViewCSS : ITaUnknown {
  // The pseudo-element is not passed on: the browser is always asked for the element itself.
  virtual TARESULT GetComputedStyle(IDOMElement* element, const CString& strPseudoElt,
                                    IDOMCSSStyleDeclaration** _retval) = 0;

 protected:
  ~IDOMViewCSS() = default;
};

struct IDOMHtmlInputElement : ITaUnknown {
  virtual TARESULT GetName(CString& strName) = 0;
  virtual TARESULT GetId(CString& strId) = 0;
  virtual TARESULT SetName(const CString& strName) = 0;
  virtual TARESULT GetValue(CString& strValue) = 0;
  // The browser's UTF-8 bytes in a new NPN_MemAlloc block that the caller owns.
  virtual TARESULT GetValueNPString(NPString& npsValue) = 0;
  virtual TARESULT SetValue(const CString& strValue) = 0;
  // Takes the NPN_MemAlloc block of npsValue and frees it, whatever the outcome.
  virtual TARESULT SetValueNPString(const NPString& npsValue) = 0;
  virtual TARESULT GetForm(IDOMHtmlFormElement** _retval) = 0;
  virtual TARESULT Blur() = 0;
  virtual TARESULT Focus() = 0;
  virtual TARESULT GetMaxLength(int* aMaxLength) = 0;
  virtual TARESULT SetMaxLength(int nMaxLength) = 0;
  virtual TARESULT GetType(CString& strType) = 0;
  virtual TARESULT SetType(const CString& strType) = 0;

 protected:
  ~IDOMHtmlInputElement() = default;
};

// The four selection-position operations may be called from any thread.
struct IDOMHtmlInputSelection : ITaUnknown {
  virtual TARESULT GetTextLength(int* aTextLength) = 0;
  virtual TARESULT GetSelectionStart(int* aSelectionStart) = 0;
  virtual TARESULT SetSelectionStart(int nSelectionStart) = 0;
  virtual TARESULT GetSelectionEnd(int* aSelectionEnd) = 0;
  virtual TARESULT SetSelectionEnd(int nSelectionEnd) = 0;
  virtual TARESULT SetSelectionRange(int nSelectionStart, int nSelectionEnd) = 0;

 protected:
  ~IDOMHtmlInputSelection() = default;
};

struct IDOMEvent : ITaUnknown {
  virtual TARESULT GetType(CString& strType) = 0;
  virtual TARESULT ReservedEvent1(LPVOID pReserved) = 0;
  virtual TARESULT ReservedEvent2(LPVOID pReserved) = 0;
  virtual TARESULT ReservedEvent3(LPVOID pReserved) = 0;
  virtual TARESULT ReservedEvent4(LPVOID pReserved) = 0;
  virtual TARESULT ReservedEvent5(LPVOID pReserved) = 0;
  virtual TARESULT StopPropagation() = 0;
  virtual TARESULT PreventDefault() = 0;
  virtual TARESULT InitEvent(const CString& strEventType, BOOL canBubble, BOOL cancelable) = 0;
  virtual TARESULT GetEventObject(CTaNPObjectPtr& opEvent) = 0;

 protected:
  ~IDOMEvent() = default;
};

// Its reserved operation is the one of IDOMHtmlElement: one implementation serves both slots.
struct IDOMHtmlObjectElement : ITaUnknown {
  virtual TARESULT ReservedElement(LPVOID pReserved) = 0;

 protected:
  ~IDOMHtmlObjectElement() = default;
};

struct IDOMHtmlFlashObjectElement : ITaUnknown {
  // Calls the movie's scripting entry "CallFunction" with the request, unchanged.
  virtual TARESULT CallFunction(const CString& strRequest, CString& strResponse) = 0;

 protected:
  ~IDOMHtmlFlashObjectElement() = default;
};

struct IDOMHtmlFormElement : ITaUnknown {
  virtual TARESULT GetName(CString& strName) = 0;
  virtual TARESULT GetElements(IDOMHtmlCollection** _retval) = 0;
  virtual TARESULT Reset() = 0;

 protected:
  ~IDOMHtmlFormElement() = default;
};

// Items are input-field wrappers (as their IDOMHtmlElement) or plain node wrappers.
struct IDOMHtmlCollection : ITaUnknown {
  virtual TARESULT GetLength(int* pnLength) = 0;
  virtual TARESULT Item(int nIndex, IDOMNode** _retval) = 0;
  virtual TARESULT NamedItem(const CString& strName, IDOMNode** _retval) = 0;

 protected:
  ~IDOMHtmlCollection() = default;
};

// --- Answers of QueryInterface ---------------------------------------------------------------

// The interface pointer in *ppvObject, then one more reference through it.
template <class I>
TARESULT TaAnswerInterface(I* pInterface, void** ppvObject) {
  *ppvObject = pInterface;
  pInterface->AddRef();
  return TA_OK;
}

inline TARESULT TaNoInterface(void** ppvObject) {
  *ppvObject = NULL;
  return TA_E_NOINTERFACE;
}

// --- Reference counting of the wrapper classes ----------------------------------------------

// AddRef and Release of a wrapper class with the count m_nRefCnt. Release at zero sets the
// count to 1, so that calls made while the object is destroyed cannot destroy it again.
#define TA_IMPLEMENT_REFCOUNT(Class)           \
  LONG Class::AddRef() { return ++m_nRefCnt; } \
  LONG Class::Release() {                      \
    if (--m_nRefCnt != 0) return m_nRefCnt;    \
    m_nRefCnt = 1;                             \
    delete this;                               \
    return 0;                                  \
  }
