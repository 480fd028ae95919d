// A plug-in library for the page host's tests: it starts the DOM layer for each instance and
// offers the page one method per wrapper operation, so that page scripts drive the wrappers
// against jsdom's DOM. Text crosses as hexadecimal bytes of the ANSI code page, the form the
// wrappers hold it in.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "npapi/npfunctions.h"
#include "npruntimesdk/TaDomHtmlInputElement.h"
#include "npruntimesdk/TaInterfacePtr.h"
#include "npruntimesdk/npngate.h"
#include "npruntimesdk/npruntimesdk.h"

// Lets page script reach the DOM wrappers through one scriptable object per instance.
// NP_Initialize stores the browser's table, New starts the wrapper layer with it and fetches
// window and document, and GetValue creates the scriptable object when it is first asked for. A
// call then enters through Invoke, which hands methods dealing in raw objects to
// InvokeObjectMethod and looks up the others in Methods(), whose text goes back through
// ReturnText. Instance state hangs on npp->pdata, while the table and the kept objects belong to
// the whole library. A wrapper's failure is reported as the text "fail"; a false return means that
// the call itself did not fit.
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The browser's table, borrowed from NP_Initialize until NP_Shutdown. New passes it to
// InitNpRuntimeSdk, so it has to be set before an instance is made.
NPNetscapeFuncs* g_pTable = nullptr;

// One per instance, created in New and deleted in Destroy. The wrappers stay empty if the layer
// could not start, which is why the methods test spDoc before they use it.
struct CProbe {
  CTaFactory* pFactory = nullptr;
  CTaInterfacePtr<IDOMWindow> spWindow;
  CTaInterfacePtr<IDOMHtmlDocument> spDoc;
  // Null until GetValue is first asked; from then on it holds one reference of the probe's own.
  NPObject* pScriptable = nullptr;
};

// Invoke receives only the NPObject, so the instance it belongs to has to travel inside the
// object.
struct CProbeObject : NPObject {
  NPP npp;
};

// Writes two digits for each byte. The cast to unsigned char matters for bytes from 0x80 up: with
// a signed char 0xE9 would widen to ffffffe9 and be cut to "ff" by the three-byte buffer instead
// of giving "e9".
std::string Hex(const CString& text) {
  std::string hex;
  char two[3];
  for (int i = 0; i < text.GetLength(); ++i) {
    snprintf(two, sizeof(two), "%02x", static_cast<unsigned char>(text[i]));
    hex += two;
  }
  return hex;
}

// The reverse of Hex: "6162" becomes "ab". A single digit left at the end is ignored, and the text
// stops at a 00 byte because the CString is built from a C string. The digits must be hexadecimal,
// as std::stoi throws when it can read none.
CString FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return CString(bytes.c_str());
}

// Goes by the length, since an NPString need not end in a zero byte. Anything but a string counts
// as empty text.
std::string Text(const NPVariant& v) {
  return NPVARIANT_IS_STRING(v)
             ? std::string(v.value.stringValue.UTF8Characters, v.value.stringValue.UTF8Length)
             : std::string();
}

// A browser may deliver a whole number as a double, so both forms are taken, and a fraction is cut
// off: 2.9 gives 2. Other types give 0, including a boolean, so page script has to pass flags as 1
// or 0.
int Int(const NPVariant& v) {
  if (NPVARIANT_IS_INT32(v)) return v.value.intValue;
  if (NPVARIANT_IS_DOUBLE(v)) return static_cast<int>(v.value.doubleValue);
  return 0;
}

// The characters are copied into NPN_MemAlloc memory because the caller frees the result with the
// browser's allocator. For empty text a null block is accepted, as its length is 0 and nothing is
// copied.
void ReturnText(const std::string& text, NPVariant* result) {
  char* p = static_cast<char*>(NPN_MemAlloc(static_cast<uint32_t>(text.size())));
  if (!p && !text.empty()) return;
  if (!text.empty()) memcpy(p, text.data(), text.size());
  STRINGN_TO_NPVARIANT(p, text.size(), *result);
}

// Setters have nothing to tell, so success shows as empty text.
std::string Result(TARESULT rv) { return TA_SUCCEEDED(rv) ? "" : "fail"; }

// Elements by id, as wrappers of the interface asked for.
template <class I>
CTaInterfacePtr<I> ById(CProbe* p, const std::string& id, REFIID iid) {
  // Goes in two steps: the document finds the element, then the element is asked for the wanted
  // interface. The pointer comes back empty when there is no document, when the lookup fails or
  // when the interface is refused, so callers test only the pointer.
  CTaInterfacePtr<IDOMHtmlElement> spElement;
  CTaInterfacePtr<I> sp;
  if (p->spDoc && TA_SUCCEEDED(p->spDoc->GetElementById(CString(id.c_str()), spElement.Receive())))
    sp.QueryFrom(spElement.Get(), iid);
  return sp;
}

// An element's id; a plain node (no element wrapper) shows as "node".
std::string IdOf(ITaUnknown* pUnknown) {
  CTaInterfacePtr<IDOMElement> spElement;
  CTaInterfacePtr<IDOMNode> spNode;
  CString text;
  // The element interface is tried before the node interface, because an element is a node too and
  // would otherwise lose its id. An element whose attribute cannot be read falls through to the
  // node test.
  if (TA_SUCCEEDED(spElement.QueryFrom(pUnknown, IID_IDOMElement)) &&
      TA_SUCCEEDED(spElement->GetAttribute("id", text)))
    return static_cast<LPCSTR>(text);
  return TA_SUCCEEDED(spNode.QueryFrom(pUnknown, IID_IDOMNode)) ? "node" : "?";
}

// A wrapper of a page element handed over by page script, as the interface asked for.
template <class I>
CTaInterfacePtr<I> Element(CProbe* p, const NPVariant& element, REFIID iid) {
  // Starts from the object itself, so it also serves elements that have no id. The document is
  // still needed, since it makes the wrapper.
  CTaInterfacePtr<IDOMHtmlElement> spElement;
  CTaInterfacePtr<I> sp;
  if (p->spDoc && NPVARIANT_IS_OBJECT(element) &&
      TA_SUCCEEDED(p->spDoc->GetElementFromObject(CTaNPObjectPtr(NPVARIANT_TO_OBJECT(element)),
                                                  spElement.Receive())))
    sp.QueryFrom(spElement.Get(), iid);
  return sp;
}

// A field's selection wrapper over a page object (on whatever thread calls).
CTaInterfacePtr<IDOMHtmlInputSelection> Selection(NPP npp, const NPVariant& field) {
  CTaInterfacePtr<IDOMHtmlInputSelection> sp;
  if (!NPVARIANT_IS_OBJECT(field)) return sp;
  // Built straight from the instance and the page object, without the document or the probe's
  // state, which is what lets it work without CProbe. The cast picks the selection interface among
  // those the class implements.
  CTaDomHtmlInputElement* pInput =
      new CTaDomHtmlInputElement(npp, CTaNPObjectPtr(NPVARIANT_TO_OBJECT(field)));
  sp = static_cast<IDOMHtmlInputSelection*>(pInput);
  return sp;
}

// --- Objects across the page ---------------------------------------------------------------

// Page objects the probe holds (keep), and its own counting objects (make): calling one counts.
NPObject* g_pKept[2] = {nullptr, nullptr};

// Each object has its own count, which "heard" reads later without calling it.
struct CCounter : NPObject {
  int n = 0;
};
// Pairs new with the delete in DeallocateCounter. The delete has to go through CCounter, because
// NPObject has no virtual destructor.
NPObject* AllocateCounter(NPP, NPClass*) { return new CCounter; }
void DeallocateCounter(NPObject* p) { delete static_cast<CCounter*>(p); }
// Counts first and then answers, so the first call returns 1.
bool CallCounter(NPObject* p, const NPVariant*, uint32_t, NPVariant* result) {
  INT32_TO_NPVARIANT(++static_cast<CCounter*>(p)->n, *result);
  return true;
}
// The slots go by position; the only behaviour filled in is invokeDefault, so the object can be
// called like a function but offers no methods or properties. Its address also serves as the mark
// by which "heard" recognises a counter.
NPClass g_counterClass = {
    1,       AllocateCounter, DeallocateCounter, nullptr, nullptr, nullptr, CallCounter,
    nullptr, nullptr,         nullptr,           nullptr, nullptr, nullptr};

// Iterates by reference so that the slots themselves are cleared. A second call, as when "drop" is
// followed by Destroy, then finds nothing to release.
void DropKept() {
  for (NPObject*& p : g_pKept) {
    if (p) NPN_ReleaseObject(p);
    p = nullptr;
  }
}

// Methods whose results are no text: true when the name is one of them.
bool InvokeObjectMethod(NPP npp, CProbe* p, const std::string& name, const NPVariant* args,
                        uint32_t argCount, NPVariant* result) {
  // Gives null for an index past the arguments as well as for a value that is no object, so the
  // conditions below check count and type in one test.
  const auto object = [&](uint32_t i) {
    return i < argCount && NPVARIANT_IS_OBJECT(args[i]) ? NPVARIANT_TO_OBJECT(args[i]) : nullptr;
  };
  if (name == "keep" && object(0)) {
    // The first object goes into slot 0 and later ones into slot 1, replacing what was there.
    // Keeping a, b and c leaves a and c held, with b released.
    NPObject*& slot = g_pKept[0] ? g_pKept[1] : g_pKept[0];
    if (slot) NPN_ReleaseObject(slot);
    slot = NPN_RetainObject(object(0));
    STRINGN_TO_NPVARIANT(static_cast<NPUTF8*>(nullptr), 0, *result);
  } else if (name == "keptTwice") {
    // Compares bare pointers, which tells whether one page object reached the plug-in as the same
    // NPObject both times. Two empty slots also count as the same.
    const char* answer = g_pKept[0] == g_pKept[1] ? "same" : "different";
    NPUTF8* text = static_cast<NPUTF8*>(NPN_MemAlloc(static_cast<uint32_t>(strlen(answer))));
    if (text) memcpy(text, answer, strlen(answer));
    STRINGN_TO_NPVARIANT(text, text ? strlen(answer) : 0, *result);
  } else if (name == "kept" && g_pKept[0]) {
    // The caller releases the result, so it gets a reference of its own and the slot keeps the one
    // it has.
    OBJECT_TO_NPVARIANT(NPN_RetainObject(g_pKept[0]), *result);
  } else if (name == "drop") {
    DropKept();
    STRINGN_TO_NPVARIANT(static_cast<NPUTF8*>(nullptr), 0, *result);
  } else if (name == "make") {
    NPObject* pCounter = NPN_CreateObject(npp, &g_counterClass);
    if (!pCounter) return false;
    // The reference that NPN_CreateObject returned passes on to the caller, so no retain is needed
    // here, unlike in "kept" and "echo".
    OBJECT_TO_NPVARIANT(pCounter, *result);
  } else if (name == "echo" && object(0)) {
    // Arguments are only lent for the length of the call, so returning one needs a new reference.
    OBJECT_TO_NPVARIANT(NPN_RetainObject(object(0)), *result);
  } else if (name == "listen" && argCount == 3 && object(0) && object(2) &&
             NPVARIANT_IS_STRING(args[1])) {
    CTaInterfacePtr<IDOMEventTarget> spTarget;
    CTaInterfacePtr<IDOMHtmlElement> spElement;
    const std::string type = Text(args[1]);
    // Starts as a failure, so a missing document, an object that is no element or a refused
    // interface is reported like a failed AddEventListener.
    TARESULT rv = TA_E_FAIL;
    if (p->spDoc &&
        TA_SUCCEEDED(
            p->spDoc->GetElementFromObject(CTaNPObjectPtr(object(0)), spElement.Receive())) &&
        TA_SUCCEEDED(spTarget.QueryFrom(spElement.Get(), IID_IDOMEventTarget)))
      rv = spTarget->AddEventListener(CString(type.c_str()), CTaNPObjectPtr(object(2)), FALSE);
    const char* answer = TA_SUCCEEDED(rv) ? "" : "fail";
    NPUTF8* text = static_cast<NPUTF8*>(NPN_MemAlloc(static_cast<uint32_t>(strlen(answer))));
    if (text && *answer) memcpy(text, answer, strlen(answer));
    STRINGN_TO_NPVARIANT(text, text ? strlen(answer) : 0, *result);
  } else if (name == "heard" && object(0) && object(0)->_class == &g_counterClass) {
    // The class comparison in the condition has to come before this cast; another object does not
    // have CCounter's layout.
    INT32_TO_NPVARIANT(static_cast<CCounter*>(object(0))->n, *result);
  } else {
    // Known names end up here too when their conditions are not met, for example "kept" while slot
    // 0 is empty.
    return false;
  }
  return true;
}

// Must name the same methods as the branches of InvokeObjectMethod. A name left out here would be
// looked up in Methods() instead, and HasMethod would not announce it to the page.
bool IsObjectMethod(const std::string& name) {
  for (const char* n : {"keep", "keptTwice", "kept", "drop", "make", "echo", "listen", "heard"})
    if (name == n) return true;
  return false;
}

using Args = std::vector<NPVariant>;
using Method = std::function<std::string(NPP, CProbe*, const Args&)>;

// Maps a name to its argument count and its code. Invoke compares the count before it calls, so
// each lambda may index its arguments up to that count without a check. The map is built on the
// first call and lives as long as the library.
const std::map<std::string, std::pair<size_t, Method>>& Methods() {
  static const std::map<std::string, std::pair<size_t, Method>> methods = {
      {"docUrl",
       {0,
        [](NPP, CProbe* p, const Args&) {
          CString s;
          // "fail" cannot be mistaken for a result, since hexadecimal text contains neither i nor
          // l.
          return p->spDoc && TA_SUCCEEDED(p->spDoc->GetURL(s)) ? Hex(s) : "fail";
        }}},
      {"docCookie",
       {0,
        [](NPP, CProbe* p, const Args&) {
          CString s;
          return p->spDoc && TA_SUCCEEDED(p->spDoc->GetCookie(s)) ? Hex(s) : "fail";
        }}},
      {"docTitle",
       {0,
        [](NPP, CProbe* p, const Args&) {
          CString s;
          return p->spDoc && TA_SUCCEEDED(p->spDoc->GetTitle(s)) ? Hex(s) : "fail";
        }}},
      {"activeElement",
       {0,
        [](NPP, CProbe* p, const Args&) {
          CTaInterfacePtr<IDOMHtmlElement> sp;
          // Success alone is not enough, because the pointer may still be empty. The returns are
          // written as std::string since a lambda with no stated return type needs the same type
          // from each of them.
          if (!p->spDoc || !TA_SUCCEEDED(p->spDoc->GetActiveElement(sp.Receive())) || !sp)
            return std::string("fail");
          CString name;
          sp->GetNodeName(name);
          // Joins node name and id, so a focused field reads like "INPUT#user".
          return std::string(static_cast<LPCSTR>(name)) + "#" + IdOf(sp.Get());
        }}},
      {"exists",
       {1,
        [](NPP, CProbe* p, const Args& a) {
          CTaInterfacePtr<IDOMHtmlElement> sp;
          const TARESULT rv =
              p->spDoc ? p->spDoc->GetElementById(CString(Text(a[0]).c_str()), sp.Receive())
                       : TA_E_FAIL;
          // Three answers: the lookup failed, it succeeded and found the element, or it succeeded
          // with nothing found.
          return !TA_SUCCEEDED(rv) ? std::string("fail") : sp ? "yes" : "no";
        }}},
      {"value",
       {1,
        [](NPP, CProbe* p, const Args& a) {
          auto sp = ById<IDOMHtmlInputElement>(p, Text(a[0]), IID_IDOMHtmlInputElement);
          CString s;
          return sp && TA_SUCCEEDED(sp->GetValue(s)) ? Hex(s) : "fail";
        }}},
      {"setValue",
       {2,
        [](NPP, CProbe* p, const Args& a) {
          auto sp = ById<IDOMHtmlInputElement>(p, Text(a[0]), IID_IDOMHtmlInputElement);
          // The id crosses as plain text and the value as hexadecimal, so values outside ASCII
          // reach the wrapper byte for byte.
          return sp ? Result(sp->SetValue(FromHex(Text(a[1])))) : "fail";
        }}},
      {"getAttr",
       {2,
        [](NPP, CProbe* p, const Args& a) {
          auto sp = Element<IDOMElement>(p, a[0], IID_IDOMElement);
          CString s;
          return sp && TA_SUCCEEDED(sp->GetAttribute(CString(Text(a[1]).c_str()), s)) ? Hex(s)
                                                                                      : "fail";
        }}},
      {"setAttr",
       {3,
        [](NPP, CProbe* p, const Args& a) {
          auto sp = Element<IDOMElement>(p, a[0], IID_IDOMElement);
          // Only the attribute's value is hexadecimal; its name is passed as it stands.
          return sp ? Result(sp->SetAttribute(CString(Text(a[1]).c_str()), FromHex(Text(a[2]))))
                    : "fail";
        }}},
      {"formOf",
       {1,
        [](NPP, CProbe* p, const Args& a) {
          auto sp = ById<IDOMHtmlInputElement>(p, Text(a[0]), IID_IDOMHtmlInputElement);
          CTaInterfacePtr<IDOMHtmlFormElement> spForm;
          CString s;
          if (!sp || !TA_SUCCEEDED(sp->GetForm(spForm.Receive()))) return std::string("fail");
          // A field outside any form is a valid answer and must stay distinct from a failed call.
          if (!spForm) return std::string("null");
          return TA_SUCCEEDED(spForm->GetName(s)) ? Hex(s) : "fail";
        }}},
      {"formElements",
       {1,
        [](NPP, CProbe* p, const Args& a) {
          auto spForm = Element<IDOMHtmlFormElement>(p, a[0], IID_IDOMHtmlFormElement);
          CTaInterfacePtr<IDOMHtmlCollection> spElements;
          int n = 0;
          if (!spForm || !TA_SUCCEEDED(spForm->GetElements(spElements.Receive())) || !spElements ||
              !TA_SUCCEEDED(spElements->GetLength(&n)))
            return std::string("fail");
          std::string ids;
          for (int i = 0; i < n; ++i) {
            CTaInterfacePtr<IDOMNode> spNode;
            // The pointer alone decides: it starts empty for each index, and an empty one is
            // listed as "null", so the positions in the list keep matching the collection's
            // indexes.
            spElements->Item(i, spNode.Receive());
            // The comma goes before every item but the first, giving for example "user,pass". The
            // right-hand side is a std::string, which makes the plus signs join text.
            ids += (i ? "," : "") + (spNode ? IdOf(spNode.Get()) : std::string("null"));
          }
          return ids;
        }}},
      {"formNamedItem",
       {2,
        [](NPP, CProbe* p, const Args& a) {
          auto spForm = Element<IDOMHtmlFormElement>(p, a[0], IID_IDOMHtmlFormElement);
          CTaInterfacePtr<IDOMHtmlCollection> spElements;
          CTaInterfacePtr<IDOMNode> spNode;
          if (!spForm || !TA_SUCCEEDED(spForm->GetElements(spElements.Receive())) || !spElements ||
              !TA_SUCCEEDED(spElements->NamedItem(CString(Text(a[1]).c_str()), spNode.Receive())))
            return std::string("fail");
          // No match is "null" and not "fail", the same distinction as in formOf.
          return spNode ? IdOf(spNode.Get()) : std::string("null");
        }}},
      {"formName",
       {1,
        [](NPP, CProbe* p, const Args& a) {
          auto spForm = Element<IDOMHtmlFormElement>(p, a[0], IID_IDOMHtmlFormElement);
          CString s;
          return spForm && TA_SUCCEEDED(spForm->GetName(s)) ? Hex(s) : "fail";
        }}},
      {"formReset",
       {1,
        [](NPP, CProbe* p, const Args& a) {
          auto spForm = Element<IDOMHtmlFormElement>(p, a[0], IID_IDOMHtmlFormElement);
          return spForm ? Result(spForm->Reset()) : "fail";
        }}},
      {"dispatch",
       {4,
        [](NPP, CProbe* p, const Args& a) {
          CTaInterfacePtr<IDOMDocumentEvent> spDocEvent;
          CTaInterfacePtr<IDOMEvent> spEvent;
          auto spTarget = Element<IDOMEventTarget>(p, a[0], IID_IDOMEventTarget);
          BOOL bResult = FALSE;
          // The order matters: Element gives a target only when the document exists, so testing
          // spTarget first covers the use of spDoc. After that the event must be created and
          // initialised before it can be dispatched.
          if (!spTarget ||
              !TA_SUCCEEDED(spDocEvent.QueryFrom(p->spDoc.Get(), IID_IDOMDocumentEvent)) ||
              !TA_SUCCEEDED(spDocEvent->CreateEvent("HTMLEvents", spEvent.Receive())) || !spEvent ||
              !TA_SUCCEEDED(
                  spEvent->InitEvent(CString(Text(a[1]).c_str()), Int(a[2]), Int(a[3]))) ||
              !TA_SUCCEEDED(spTarget->DispatchEvent(spEvent.Get(), &bResult)))
            return std::string("fail");
          // A false result is an answer of its own and is kept apart from "fail", which stands for
          // a step that did not work.
          return std::string(bResult ? "1" : "0");
        }}},
      {"colors",
       {1,
        [](NPP, CProbe* p, const Args& a) {
          CTaInterfacePtr<IDOMViewCSS> spView;
          CTaInterfacePtr<IDOMCSSStyleDeclaration> spStyle;
          auto spElement = Element<IDOMElement>(p, a[0], IID_IDOMElement);
          // Each step needs the one before it: element, view, then the element's computed style.
          // The first one missing ends the chain.
          if (!spElement || !p->spDoc ||
              !TA_SUCCEEDED(p->spDoc->GetDefaultView(spView.Receive())) || !spView ||
              !TA_SUCCEEDED(spView->GetComputedStyle(spElement.Get(), "", spStyle.Receive())) ||
              !spStyle)
            return std::string("fail");
          unsigned color = 0, background = 0;
          const TARESULT rvColor = spStyle->GetColor(&color);
          const TARESULT rvBackground = spStyle->GetBackgroundColor(&background);
          char text[64];
          // Each colour has its own mark, so one can fail while the other is still shown. Values
          // are padded to six digits: 0xff0080 and 0 give "ff0080 000000". Even with both marks
          // and eight digits each, the text fits the buffer easily.
          snprintf(text, sizeof(text), "%s%06x %s%06x", TA_SUCCEEDED(rvColor) ? "" : "fail:", color,
                   TA_SUCCEEDED(rvBackground) ? "" : "fail:", background);
          return std::string(text);
        }}},
      {"selection",
       {1,
        [](NPP npp, CProbe*, const Args& a) {
          auto sp = Selection(npp, a[0]);
          // Answers as "start,end", for example "1,5", and only if both reads succeed.
          int start = -1, end = -1;
          if (!sp || !TA_SUCCEEDED(sp->GetSelectionStart(&start)) ||
              !TA_SUCCEEDED(sp->GetSelectionEnd(&end)))
            return std::string("fail");
          return std::to_string(start) + "," + std::to_string(end);
        }}},
      {"setSelectionStart",
       {2,
        [](NPP npp, CProbe*, const Args& a) {
          auto sp = Selection(npp, a[0]);
          return sp ? Result(sp->SetSelectionStart(Int(a[1]))) : "fail";
        }}},
      {"setSelectionEnd",
       {2,
        [](NPP npp, CProbe*, const Args& a) {
          auto sp = Selection(npp, a[0]);
          return sp ? Result(sp->SetSelectionEnd(Int(a[1]))) : "fail";
        }}},
      {"setSelectionRange",
       {3,
        [](NPP npp, CProbe*, const Args& a) {
          auto sp = Selection(npp, a[0]);
          // Start and end are passed on as they come, so the wrapper and the page decide about
          // values out of range.
          return sp ? Result(sp->SetSelectionRange(Int(a[1]), Int(a[2]))) : "fail";
        }}},
  };
  return methods;
}

// The name is a copy in browser memory and has to go back through NPN_MemFree. An integer
// identifier has no name and gives null, which becomes empty text and matches no method.
std::string NameOf(NPIdentifier id) {
  NPUTF8* name = NPN_UTF8FromIdentifier(id);
  std::string text = name ? name : "";
  if (name) NPN_MemFree(name);
  return text;
}

// Only the object's own field is set here; the browser fills in the class and the reference count
// after this returns.
NPObject* Allocate(NPP npp, NPClass*) {
  CProbeObject* p = new CProbeObject;
  p->npp = npp;
  return p;
}
void Deallocate(NPObject* p) { delete static_cast<CProbeObject*>(p); }
// Covers both sets of methods, because the page can call only what is announced here.
bool HasMethod(NPObject*, NPIdentifier id) {
  const std::string name = NameOf(id);
  return Methods().count(name) != 0 || IsObjectMethod(name);
}
bool Invoke(NPObject* obj, NPIdentifier id, const NPVariant* args, uint32_t argCount,
            NPVariant* result) {
  const std::string name = NameOf(id);
  const auto it = Methods().find(name);
  const NPP npp = static_cast<CProbeObject*>(obj)->npp;
  // These methods are asked first, as they check their own arguments and have no fixed count in
  // the table. They also need the instance's CProbe, so without pdata the call fails.
  if (IsObjectMethod(name))
    return npp && result && npp->pdata &&
           InvokeObjectMethod(npp, static_cast<CProbe*>(npp->pdata), name, args, argCount, result);
  // The count has to match exactly: setAttr with two arguments is refused before its code runs.
  if (it == Methods().end() || argCount != it->second.first || !npp || !result) return false;
  ReturnText(it->second.second(npp, static_cast<CProbe*>(npp->pdata), Args(args, args + argCount)),
             result);
  return true;
}

NPClass g_probeClass = {1,       Allocate, Deallocate, nullptr, HasMethod, Invoke, nullptr,
                        nullptr, nullptr,  nullptr,    nullptr, nullptr,   nullptr};

// Reports success even when the wrapper layer does not start. The page can then still call the
// methods and sees "fail" from those that need the document, instead of having no plug-in at all.
NPError New(NPMIMEType, NPP npp, uint16_t, int16_t, char**, char**, NPSavedData*) {
  if (!npp) return NPERR_INVALID_INSTANCE_ERROR;
  CProbe* p = new CProbe;
  npp->pdata = p;
  p->pFactory = InitNpRuntimeSdk(g_pTable, npp);
  if (p->pFactory && TA_SUCCEEDED(p->pFactory->GetWindow(p->spWindow.Receive())) && p->spWindow) {
    CTaInterfacePtr<IDOMDocument> spDoc;
    // The window gives out the general document interface, so the HTML one that the methods use
    // has to be asked for separately.
    if (TA_SUCCEEDED(p->spWindow->GetDocument(spDoc.Receive())))
      p->spDoc.QueryFrom(spDoc.Get(), IID_IDOMHtmlDocument);
  }
  return NPERR_NO_ERROR;
}

NPError Destroy(NPP npp, NPSavedData**) {
  CProbe* p = npp ? static_cast<CProbe*>(npp->pdata) : nullptr;
  if (!p) return NPERR_NO_ERROR;
  // Wrappers are let go before TermNpRuntimeSdk ends the layer they came from; the other order
  // would release them into a layer already shut down.
  p->spDoc.Release();
  p->spWindow.Release();
  TermNpRuntimeSdk(p->pFactory);
  // Gives up only the probe's own reference. If the page still holds the object, Deallocate runs
  // later.
  if (p->pScriptable) NPN_ReleaseObject(p->pScriptable);
  DropKept();
  delete p;
  // With pdata cleared, a later GetValue answers an error and a second Destroy returns early.
  npp->pdata = nullptr;
  return NPERR_NO_ERROR;
}

NPError SetWindow(NPP, NPWindow*) { return NPERR_NO_ERROR; }

// Creates the object once and returns that same one each time, with a further reference for the
// caller, which has to release it. Other variables, or an instance without a probe, give an error.
NPError GetValue(NPP npp, NPPVariable variable, void* value) {
  CProbe* p = npp ? static_cast<CProbe*>(npp->pdata) : nullptr;
  if (!p || variable != NPPVpluginScriptableNPObject) return NPERR_GENERIC_ERROR;
  if (!p->pScriptable) p->pScriptable = NPN_CreateObject(npp, &g_probeClass);
  *static_cast<NPObject**>(value) = p->pScriptable ? NPN_RetainObject(p->pScriptable) : nullptr;
  return NPERR_NO_ERROR;
}

}  // namespace

// Sets only the entries the probe implements and leaves the rest of the table as the browser
// passed it.
PROBE_EXPORT NPError NP_GetEntryPoints(NPPluginFuncs* pFuncs) {
  if (!pFuncs) return NPERR_INVALID_FUNCTABLE_ERROR;
  pFuncs->version = 16;
  pFuncs->newp = New;
  pFuncs->destroy = Destroy;
  pFuncs->setwindow = SetWindow;
  pFuncs->getvalue = GetValue;
  return NPERR_NO_ERROR;
}

// A null table is stored as it is and reported as an error, so the browser should not go on to
// create instances.
PROBE_EXPORT NPError NP_Initialize(NPNetscapeFuncs* pTable) {
  g_pTable = pTable;
  return pTable ? NPERR_NO_ERROR : NPERR_INVALID_FUNCTABLE_ERROR;
}

// Forgets the table, which belongs to the browser and need not outlive this call.
PROBE_EXPORT NPError NP_Shutdown() {
  g_pTable = nullptr;
  return NPERR_NO_ERROR;
}
