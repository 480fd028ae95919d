// Every wrapper operation that reads, writes or calls a member of a scripting object, in four
// page states: the member works, is absent, fails, or answers a value of the wrong type. Each
// row gives the operation's result, its out parameter and its reports in each state, and the
// browser calls it makes when the member works.
#include <optional>

#include "npruntimesdk/TaDomCSSStyleDeclaration.h"
#include "npruntimesdk/TaDomDocument.h"
#include "npruntimesdk/TaDomEvent.h"
#include "npruntimesdk/TaDomHistory.h"
#include "npruntimesdk/TaDomHtmlCollection.h"
#include "npruntimesdk/TaDomHtmlDocument.h"
#include "npruntimesdk/TaDomHtmlElement.h"
#include "npruntimesdk/TaDomHtmlFlashObjectElement.h"
#include "npruntimesdk/TaDomHtmlFormElement.h"
#include "npruntimesdk/TaDomHtmlInputElement.h"
#include "npruntimesdk/TaDomNodeList.h"
#include "npruntimesdk/TaDomViewCSS.h"
#include "npruntimesdk/TaDomWindow.h"
#include "npruntimesdk/TaDomWindowCollection.h"
#include "npruntimesdk/npngate.h"
#include "tests/dom/DomTest.h"

namespace {

// The states of the member.
enum EState { eWorks, eAbsent, eFails, eWrongType };
const char* const kStateNames[] = {"works", "absent", "fails", "wrong type"};

struct COperation {
  std::string name;
  // The scripting object whose member the operation uses.
  std::function<CScriptObject&(CDomEnv&)> target;
  std::string member;
  // What the member answers in the wrong-type state (nullopt: a write, no answer to check).
  std::optional<CValue> wrongValue;
  // Makes the wrapper, calls Mark, runs the operation and returns Done's outcome.
  std::function<COutcome(CDomEnv&)> run;
  COutcome works, absent, fails;
  std::optional<COutcome> wrong;
  Lines trace;  // the browser calls when the member works
  // Prepares the page before the member is put into its state.
  std::function<void(CDomEnv&)> setup = nullptr;
};

void PrintTo(const COperation& op, std::ostream* os) { *os << op.name; }

// Puts the member into the state.
void Prepare(CScriptObject& target, const std::string& member, EState eState,
             const std::optional<CValue>& wrongValue) {
  switch (eState) {
    case eWorks:
      break;
    case eAbsent:
      target.Remove(member);
      break;
    case eFails:
      target.Fail(member);
      break;
    case eWrongType:
      if (target.HasMethod(member)) {
        const CValue value = *wrongValue;
        target.DefineMethod(member, [value](const CValues&) { return value; });
      } else {
        target.Define(member, *wrongValue);
      }
      break;
  }
}

// Shorthands of the rows. (Objects that the page makes with an element keep the label the
// element had when it was made: the box's style is "div[1].style".)
CScriptObject& Window(CDomEnv& env) { return env.m_page.Window(); }
CScriptObject& Document(CDomEnv& env) { return env.m_page.Document(); }
CScriptObject& User(CDomEnv& env) { return env.Element("user"); }
CScriptObject& Box(CDomEnv& env) { return env.Element("box"); }
CScriptObject& Form(CDomEnv& env) { return env.Element("login"); }
CScriptObject& Frames(CDomEnv& env) { return *Window(env).Get("frames").PageObject(); }
CScriptObject& Inputs(CDomEnv& env) { return env.InputList(); }
CScriptObject& Click(CDomEnv& env) { return env.ClickEvent(); }
CScriptObject& Movie(CDomEnv& env) { return env.Element("movie"); }
CScriptObject& Controls(CDomEnv& env) { return *Form(env).Get("elements").PageObject(); }
CScriptObject& BoxStyle(CDomEnv& env) { return env.Element("box").Style(); }

const Lines kFalse = {"FALSE"};

// Makes the wrapper T around the target as its interface I, marks, and runs call on it.
template <class T, class I>
std::function<COutcome(CDomEnv&)> Run(std::function<CScriptObject&(CDomEnv&)> target,
                                      std::function<COutcome(CDomEnv&, I*)> call) {
  return [target, call](CDomEnv& env) {
    CTaInterfacePtr<I> sp = env.Wrap<T, I>(target(env));
    env.Mark();
    return call(env, sp.Get());
  };
}

// A string getter: TA_OK with the value; absent: kept; failed or wrong type: as failed says.
template <class T, class I>
COperation StringGetter(std::string name, std::function<CScriptObject&(CDomEnv&)> target,
                        std::string label, std::string member, std::string value,
                        TARESULT (I::*pfn)(CString&), COutcome failed) {
  COperation op{name,
                target,
                member,
                CValue(7),
                Run<T, I>(target,
                          [pfn](CDomEnv& env, I* p) {
                            CString str = "?";
                            const TARESULT rv = (p->*pfn)(str);
                            return env.Done(rv, OutText(str));
                          }),
                {TA_OK, value, {}},
                {TA_E_FAIL, "kept", kFalse},
                failed,
                failed,
                ReadTrace(label, member, "\"" + value + "\"")};
  return op;
}

// A number getter over a member holding the double 12.9 (read as 12).
template <class T, class I>
COperation NumberGetter(std::string name, std::function<CScriptObject&(CDomEnv&)> target,
                        std::string label, std::string member, TARESULT (I::*pfn)(int*),
                        COutcome failed) {
  COperation op{name,
                target,
                member,
                CValue("12"),
                Run<T, I>(target,
                          [pfn](CDomEnv& env, I* p) {
                            int n = kIntMarker;
                            const TARESULT rv = (p->*pfn)(&n);
                            return env.Done(rv, OutText(n));
                          }),
                {TA_OK, "12", {}},
                {TA_E_FAIL, "kept", kFalse},
                failed,
                failed,
                ReadTrace(label, member, "12.9"),
                [target, member](CDomEnv& env) { target(env).Define(member, 12.9); }};
  return op;
}

// A getter that hands out a new wrapper with nHolders holders around child.
template <class T, class I, class O>
COperation WrapperGetter(std::string name, std::function<CScriptObject&(CDomEnv&)> target,
                         std::string label, std::string member, TARESULT (I::*pfn)(O**),
                         std::string child, int nHolders, COutcome wrong) {
  COperation op{name,
                target,
                member,
                CValue("x"),
                Run<T, I>(target,
                          [pfn](CDomEnv& env, I* p) {
                            COut<O> out;
                            const TARESULT rv = (p->*pfn)(&out);
                            return env.Done(rv, out.Text());
                          }),
                {TA_OK, "wrapper", {}},
                {TA_E_FAIL, "kept", kFalse},
                {TA_E_FAIL, "null", kFalse},
                wrong,
                ReadTrace(label, member, "[" + child + "]", ChildTrace(child, nHolders))};
  return op;
}

// A method without arguments whose result is dropped.
template <class T, class I>
COperation VoidMethod(std::string name, std::function<CScriptObject&(CDomEnv&)> target,
                      std::string label, std::string member, TARESULT (I::*pfn)()) {
  COperation op{name,
                target,
                member,
                CValue("x"),
                Run<T, I>(target, [pfn](CDomEnv& env, I* p) { return env.Done((p->*pfn)(), ""); }),
                {TA_OK, "", {}},
                {TA_E_FAIL, "", kFalse},
                {TA_E_FAIL, "", kFalse},
                COutcome{TA_OK, "", {}},
                CallTrace(label, member, "", "void")};
  return op;
}

// A write of a string (nullopt wrong value: writes have no answer to check).
template <class T, class I>
COperation StringSetter(std::string name, std::function<CScriptObject&(CDomEnv&)> target,
                        std::string label, std::string member, TARESULT (I::*pfn)(const CString&),
                        bool bPresenceCheck, COutcome absent) {
  COperation op{
      name,
      target,
      member,
      std::nullopt,
      Run<T, I>(target,
                [pfn, target, member](CDomEnv& env, I* p) {
                  const TARESULT rv = (p->*pfn)(CString("fresh"));
                  const COutcome outcome = env.Done(rv, "");
                  return COutcome{outcome.rv, target(env).Get(member).ToText(), outcome.reports};
                }),
      {TA_OK, "fresh", {}},
      absent,
      {TA_E_FAIL, "[script error]", kFalse},
      std::nullopt,
      WriteTrace(label, member, "\"fresh\"", 5, bPresenceCheck)};
  return op;
}

// A write of a number.
template <class T, class I>
COperation NumberSetter(std::string name, std::function<CScriptObject&(CDomEnv&)> target,
                        std::string label, std::string member, TARESULT (I::*pfn)(int),
                        bool bPresenceCheck, COutcome absent) {
  COperation op{
      name,
      target,
      member,
      std::nullopt,
      Run<T, I>(target,
                [pfn, target, member](CDomEnv& env, I* p) {
                  const TARESULT rv = (p->*pfn)(3);
                  const COutcome outcome = env.Done(rv, "");
                  return COutcome{outcome.rv, target(env).Get(member).ToText(), outcome.reports};
                }),
      {TA_OK, "3", {}},
      absent,
      {TA_E_FAIL, "[script error]", kFalse},
      std::nullopt,
      WriteTrace(label, member, "3", -1, bPresenceCheck)};
  return op;
}

std::vector<COperation> Operations() {
  const COutcome kKept = {TA_E_FAIL, "kept", kFalse};
  const COutcome kEmptied = {TA_E_FAIL, "", kFalse};
  const COutcome kEmptiedOk = {TA_OK, "", kFalse};
  const COutcome kNull = {TA_E_FAIL, "null", kFalse};
  std::vector<COperation> ops;

  // --- Window, frames, history ---
  ops.push_back(WrapperGetter<CTaDomWindow, IDOMWindow>("Window_GetDocument", Window, "window",
                                                        "document", &IDOMWindow::GetDocument,
                                                        "document", 2, kKept));
  ops.push_back(WrapperGetter<CTaDomWindow, IDOMWindow>(
      "Window_GetParent", Window, "window", "parent", &IDOMWindow::GetParent, "window", 4, kKept));
  ops.push_back(WrapperGetter<CTaDomWindow, IDOMWindow>(
      "Window_GetFrames", Window, "window", "frames", &IDOMWindow::GetFrames, "frames", 4, kKept));
  ops.push_back(WrapperGetter<CTaDomWindow, IDOMWindow>("Window_GetHistory", Window, "window",
                                                        "history", &IDOMWindow::GetHistory,
                                                        "history", 4, kKept));
  ops.push_back(VoidMethod<CTaDomWindow, IDOMWindow>("Window_Focus", Window, "window", "focus",
                                                     &IDOMWindow::Focus));
  ops.push_back(VoidMethod<CTaDomWindow, IDOMWindow>("Window_Blur", Window, "window", "blur",
                                                     &IDOMWindow::Blur));
  ops.push_back(NumberGetter<CTaDomWindowCollection, IDOMWindowCollection>(
      "WindowCollection_GetLength", Frames, "frames", "length", &IDOMWindowCollection::GetLength,
      kKept));
  {
    auto history = [](CDomEnv& env) -> CScriptObject& { return env.m_page.History(); };
    auto mode = [](CDomEnv& env) { env.m_page.History().Define("navigationMode", "fast"); };
    COperation get = StringGetter<CTaDomHistory, IDOMHistory>(
        "History_GetNavigationMode", history, "history", "navigationMode", "fast",
        &IDOMHistory::GetNavigationMode, kKept);
    get.setup = mode;
    ops.push_back(get);
    // An absent mode fails without a report.
    COperation set = StringSetter<CTaDomHistory, IDOMHistory>(
        "History_SetNavigationMode", history, "history", "navigationMode",
        &IDOMHistory::SetNavigationMode, true, {TA_E_FAIL, "undefined", {}});
    set.setup = mode;
    ops.push_back(set);
  }

  // --- Documents ---
  ops.push_back(StringGetter<CTaDomHtmlDocument, IDOMHtmlDocument>(
      "HtmlDocument_GetTitle", Document, "document", "title", "Bank", &IDOMHtmlDocument::GetTitle,
      kEmptied));
  ops.push_back(StringGetter<CTaDomHtmlDocument, IDOMHtmlDocument>(
      "HtmlDocument_GetURL", Document, "document", "URL", "https://bank.example/login",
      &IDOMHtmlDocument::GetURL, kEmptied));
  ops.push_back(StringGetter<CTaDomHtmlDocument, IDOMHtmlDocument>(
      "HtmlDocument_GetCookie", Document, "document", "cookie", "sid=42",
      &IDOMHtmlDocument::GetCookie, kEmptied));
  // An absent title is reported and still written.
  ops.push_back(StringSetter<CTaDomHtmlDocument, IDOMHtmlDocument>(
      "HtmlDocument_SetTitle", Document, "document", "title", &IDOMHtmlDocument::SetTitle, true,
      {TA_OK, "fresh", kFalse}));
  ops.push_back(WrapperGetter<CTaDomHtmlDocument, IDOMHtmlDocument>(
      "HtmlDocument_GetBody", Document, "document", "body", &IDOMHtmlDocument::GetBody, "body", 4,
      kNull));
  ops.push_back(WrapperGetter<CTaDomDocument, IDOMDocument>(
      "Document_GetDefaultView", Document, "document", "defaultView", &IDOMDocument::GetDefaultView,
      "window", 1, kNull));
  ops.push_back(WrapperGetter<CTaDomHtmlDocument, IDOMHtmlDocument, IDOMViewCSS>(
      "HtmlDocument_GetDefaultView", Document, "document", "defaultView",
      &IDOMDocument::GetDefaultView, "window", 1, kNull));
  {
    // The focused field is an input: a new input-field wrapper.
    COperation op = WrapperGetter<CTaDomDocument, IDOMDocument>(
        "Document_GetActiveElement", Document, "document", "activeElement",
        &IDOMDocument::GetActiveElement, "input#user", 4, kNull);
    op.trace =
        ReadTrace("document", "activeElement", "[input#user]", InputWrapperTrace("input#user"));
    op.setup = [](CDomEnv& env) { env.m_page.Focus(&env.Element("user")); };
    ops.push_back(op);
  }
  {
    COperation op{"Document_GetElementById",
                  Document,
                  "getElementById",
                  CValue(3),
                  Run<CTaDomDocument, IDOMDocument>(Document,
                                                    [](CDomEnv& env, IDOMDocument* p) {
                                                      COut<IDOMHtmlElement> out;
                                                      const TARESULT rv =
                                                          p->GetElementById("user", &out);
                                                      return env.Done(rv, out.Text());
                                                    }),
                  {TA_OK, "wrapper", {}},
                  kKept,
                  kNull,
                  kNull,
                  CallTrace("document", "getElementById", "\"user\"", "[input#user]", {4},
                            InputWrapperTrace("input#user"))};
    ops.push_back(op);
  }
  {
    COperation op{
        "Document_CreateElement",
        Document,
        "createElement",
        CValue(3),
        Run<CTaDomDocument, IDOMDocument>(Document,
                                          [](CDomEnv& env, IDOMDocument* p) {
                                            COut<IDOMElement> out;
                                            const TARESULT rv = p->CreateElement("p", &out);
                                            return env.Done(rv, out.Text());
                                          }),
        {TA_OK, "wrapper", {}},
        kKept,
        kNull,
        kNull,
        CallTrace("document", "createElement", "\"p\"", "[p[1]]", {1}, ChildTrace("p[1]", 2))};
    ops.push_back(op);
  }
  {
    COperation op{"Document_GetElementsByTagName",
                  Document,
                  "getElementsByTagName",
                  CValue(3),
                  Run<CTaDomDocument, IDOMDocument>(Document,
                                                    [](CDomEnv& env, IDOMDocument* p) {
                                                      COut<IDOMNodeList> out;
                                                      const TARESULT rv =
                                                          p->GetElementsByTagName("input", &out);
                                                      return env.Done(rv, out.Text());
                                                    }),
                  {TA_OK, "wrapper", {}},
                  kKept,
                  kNull,
                  kNull,
                  CallTrace("document", "getElementsByTagName", "\"input\"",
                            "[document.getElementsByTagName(input)]", {5},
                            ChildTrace("document.getElementsByTagName(input)", 1))};
    ops.push_back(op);
  }
  {
    COperation op{"Document_HasFocus",
                  Document,
                  "hasFocus",
                  CValue("yes"),
                  Run<CTaDomDocument, IDOMDocument>(Document,
                                                    [](CDomEnv& env, IDOMDocument* p) {
                                                      BOOL b = kIntMarker;
                                                      const TARESULT rv = p->HasFocus(&b);
                                                      return env.Done(rv, OutText(b));
                                                    }),
                  // A document without hasFocus counts as focused.
                  {TA_OK, "1", {}},
                  {TA_E_FAIL, "1", kFalse},
                  {TA_E_FAIL, "0", kFalse},
                  COutcome{TA_E_FAIL, "0", kFalse},
                  CallTrace("document", "hasFocus", "", "true")};
    ops.push_back(op);
  }
  {
    COperation op{"DocumentEvent_CreateEvent",
                  Document,
                  "createEvent",
                  CValue(3),
                  Run<CTaDomDocument, IDOMDocumentEvent>(Document,
                                                         [](CDomEnv& env, IDOMDocumentEvent* p) {
                                                           COut<IDOMEvent> out;
                                                           const TARESULT rv =
                                                               p->CreateEvent("HTMLEvents", &out);
                                                           return env.Done(rv, out.Text());
                                                         }),
                  {TA_OK, "wrapper", {}},
                  kKept,
                  kNull,
                  kNull,
                  CallTrace("document", "createEvent", "\"HTMLEvents\"", "[event:HTMLEvents]", {10},
                            ChildTrace("event:HTMLEvents", 2))};
    ops.push_back(op);
  }

  {
    // The element is wrapped by its tag; a tag name that cannot be read gives no wrapper.
    const COutcome kNoWrapper = {TA_E_FAIL, "null", {"FALSE", "FALSE", "FALSE"}};
    COperation op{
        "HtmlDocument_GetElementFromObject",
        User,
        "tagName",
        CValue(5),
        Run<CTaDomHtmlDocument, IDOMHtmlDocument>(Document,
                                                  [](CDomEnv& env, IDOMHtmlDocument* p) {
                                                    COut<IDOMHtmlElement> out;
                                                    const TARESULT rv = p->GetElementFromObject(
                                                        env.Hold(env.Element("user")), &out);
                                                    return env.Done(rv, out.Text());
                                                  }),
        {TA_OK, "wrapper", {}},
        kNoWrapper,
        kNoWrapper,
        kNoWrapper,
        Join({{"retainobject input#user"},
              InputWrapperTrace("input#user"),
              {"releaseobject input#user"}})};
    ops.push_back(op);
  }

  // --- Elements ---
  using HtmlElement = CTaDomHtmlElement;
  ops.push_back(StringGetter<HtmlElement, IDOMHtmlElement>(
      "Element_GetNodeName", Box, "div#box", "nodeName", "DIV", &IDOMNode::GetNodeName, kKept));
  {
    COperation op{"Element_GetAttribute",
                  Box,
                  "getAttribute",
                  CValue(5),
                  Run<HtmlElement, IDOMHtmlElement>(Box,
                                                    [](CDomEnv& env, IDOMHtmlElement* p) {
                                                      CString str = "?";
                                                      const TARESULT rv =
                                                          p->GetAttribute("title", str);
                                                      return env.Done(rv, OutText(str));
                                                    }),
                  // A failed call keeps the value and still succeeds; another answer is "".
                  {TA_OK, "Hello", {}},
                  kKept,
                  {TA_OK, "kept", kFalse},
                  COutcome{TA_OK, "", {}},
                  CallTrace("div#box", "getAttribute", "\"title\"", "\"Hello\"", {5})};
    ops.push_back(op);
  }
  {
    COperation op{"Element_SetAttribute",
                  Box,
                  "setAttribute",
                  CValue(5),
                  Run<HtmlElement, IDOMHtmlElement>(
                      Box,
                      [](CDomEnv& env, IDOMHtmlElement* p) {
                        const TARESULT rv = p->SetAttribute("title", "fresh");
                        const COutcome o = env.Done(rv, "");
                        return COutcome{o.rv, env.Element("box").Attribute("title"), o.reports};
                      }),
                  {TA_OK, "fresh", {}},
                  {TA_E_FAIL, "Hello", kFalse},
                  {TA_E_FAIL, "Hello", kFalse},
                  COutcome{TA_OK, "Hello", {}},
                  CallTrace("div#box", "setAttribute", "\"title\", \"fresh\"", "void", {5, 5})};
    ops.push_back(op);
  }
  for (const bool bAdd : {true, false}) {
    const std::string member = bAdd ? "addEventListener" : "removeEventListener";
    COperation op{bAdd ? "EventTarget_AddEventListener" : "EventTarget_RemoveEventListener",
                  Box,
                  member,
                  CValue(5),
                  Run<HtmlElement, IDOMEventTarget>(
                      Box,
                      [bAdd](CDomEnv& env, IDOMEventTarget* p) {
                        return env.Done(
                            bAdd ? p->AddEventListener("click", CTaNPObjectPtr(), FALSE)
                                 : p->RemoveEventListener("click", CTaNPObjectPtr(), FALSE),
                            "");
                      }),
                  {TA_OK, "", {}},
                  // An absent removeEventListener fails without a report.
                  {TA_E_FAIL, "", bAdd ? kFalse : Lines{}},
                  {TA_E_FAIL, "", kFalse},
                  COutcome{TA_OK, "", {}},
                  CallTrace("div#box", member, "\"click\", null, false", "void", {5})};
    ops.push_back(op);
  }
  {
    COperation op{
        "EventTarget_DispatchEvent",
        Box,
        "dispatchEvent",
        CValue("x"),
        [](CDomEnv& env) {
          CTaInterfacePtr<IDOMEventTarget> sp =
              env.Wrap<HtmlElement, IDOMEventTarget>(env.Element("box"));
          CTaInterfacePtr<IDOMEvent> spEvent = env.Wrap<CTaDomEvent, IDOMEvent>(env.ClickEvent());
          BOOL b = kIntMarker;
          env.Mark();
          const TARESULT rv = sp->DispatchEvent(spEvent, &b);
          return env.Done(rv, OutText(b));
        },
        // Another answer than a bool is reported and still succeeds, as 0.
        {TA_OK, "1", {}},
        kKept,
        {TA_E_FAIL, "0", kFalse},
        COutcome{TA_OK, "0", kFalse},
        {"getstringidentifier dispatchEvent", "hasmethod div#box.dispatchEvent",
         "retainobject event:HTMLEvents", "invoke div#box.dispatchEvent([event:HTMLEvents])",
         "releaseobject event:HTMLEvents", "releasevariantvalue true"}};
    ops.push_back(op);
  }
  {
    COperation op{"Node_IsSameNode",
                  Box,
                  "isSameNode",
                  CValue("x"),
                  [](CDomEnv& env) {
                    CTaInterfacePtr<IDOMHtmlElement> sp =
                        env.Wrap<HtmlElement, IDOMHtmlElement>(env.Element("box"));
                    CTaInterfacePtr<IDOMHtmlElement> spOther =
                        env.Wrap<HtmlElement, IDOMHtmlElement>(env.Element("box"));
                    BOOL b = kIntMarker;
                    env.Mark();
                    const TARESULT rv = sp->IsSameNode(spOther, &b);
                    return env.Done(rv, OutText(b));
                  },
                  {TA_OK, "1", {}},
                  kKept,
                  {TA_E_FAIL, "0", kFalse},
                  COutcome{TA_E_FAIL, "0", kFalse},
                  {"retainobject div#box", "getstringidentifier isSameNode",
                   "hasmethod div#box.isSameNode", "invoke div#box.isSameNode([div#box])",
                   "releaseobject div#box", "releasevariantvalue true"}};
    ops.push_back(op);
  }
  {
    COperation op{
        "Node_AppendChild",
        Box,
        "appendChild",
        CValue("x"),
        [](CDomEnv& env) {
          CTaInterfacePtr<IDOMHtmlElement> sp =
              env.Wrap<HtmlElement, IDOMHtmlElement>(env.Element("box"));
          CTaInterfacePtr<IDOMHtmlElement> spChild =
              env.Wrap<HtmlElement, IDOMHtmlElement>(env.Element("inner"));
          COut<IDOMNode> out;
          env.Mark();
          const TARESULT rv = sp->AppendChild(spChild, &out);
          return env.Done(rv, out.Text());
        },
        {TA_OK, "wrapper", {}},
        kKept,
        kNull,
        kNull,
        Join({{"retainobject div#inner", "getstringidentifier appendChild",
               "hasmethod div#box.appendChild", "invoke div#box.appendChild([div#inner])"},
              ChildTrace("div#inner", 1),
              {"releaseobject div#inner", "releasevariantvalue [div#inner]"}})};
    ops.push_back(op);
  }
  ops.push_back(WrapperGetter<HtmlElement, IDOMElementCSSInlineStyle>(
      "ElementCSSInlineStyle_GetStyle", Box, "div#box", "style",
      &IDOMElementCSSInlineStyle::GetStyle, "div[1].style", 1, kNull));
  {
    using M = IDOMHtmlElementMetrics;
    const std::pair<const char*, TARESULT (M::*)(int*)> metrics[] = {
        {"offsetTop", &M::GetOffsetTop},       {"offsetLeft", &M::GetOffsetLeft},
        {"offsetWidth", &M::GetOffsetWidth},   {"offsetHeight", &M::GetOffsetHeight},
        {"scrollTop", &M::GetScrollTop},       {"scrollLeft", &M::GetScrollLeft},
        {"clientHeight", &M::GetClientHeight}, {"clientWidth", &M::GetClientWidth}};
    for (const auto& [member, pfn] : metrics)
      ops.push_back(NumberGetter<HtmlElement, M>(std::string("Metrics_") + member, Box, "div#box",
                                                 member, pfn, kKept));
  }
  ops.push_back(WrapperGetter<HtmlElement, IDOMHtmlElementMetrics>(
      "Metrics_GetOffsetParent", Box, "div#box", "offsetParent",
      &IDOMHtmlElementMetrics::GetOffsetParent, "body", 3, kNull));

  // --- Node list, style, view ---
  ops.push_back(NumberGetter<CTaDomNodeList, IDOMNodeList>(
      "NodeList_GetLength", Inputs, "document.getElementsByTagName(input)", "length",
      &IDOMNodeList::GetLength, kKept));
  {
    COperation op{"NodeList_Item",
                  Inputs,
                  "item",
                  CValue(3),
                  Run<CTaDomNodeList, IDOMNodeList>(Inputs,
                                                    [](CDomEnv& env, IDOMNodeList* p) {
                                                      COut<IDOMHtmlElement> out;
                                                      const TARESULT rv = p->Item(0, &out);
                                                      return env.Done(rv, out.Text());
                                                    }),
                  {TA_OK, "wrapper", {}},
                  kKept,
                  kNull,
                  kNull,
                  CallTrace("document.getElementsByTagName(input)", "item", "0", "[input#user]", {},
                            InputWrapperTrace("input#user"))};
    ops.push_back(op);
  }
  {
    using S = CTaDomCSSStyleDeclaration;
    using IS = IDOMCSSStyleDeclaration;
    COperation family = StringGetter<S, IS>("Style_GetFontFamily", BoxStyle, "div[1].style",
                                            "fontFamily", "Arial", &IS::GetFontFamily, kKept);
    family.setup = [](CDomEnv& env) { env.Element("box").Style().Define("fontFamily", "Arial"); };
    ops.push_back(family);
    COperation size{"Style_GetFontSize",
                    BoxStyle,
                    "fontSize",
                    CValue(16),
                    Run<S, IS>(BoxStyle,
                               [](CDomEnv& env, IS* p) {
                                 int nUnit = kIntMarker, nSize = kIntMarker;
                                 const TARESULT rv = p->GetFontSize(&nUnit, &nSize);
                                 return env.Done(rv, OutText(nUnit) + " " + OutText(nSize));
                               }),
                    {TA_OK, "5 16", {}},
                    {TA_E_FAIL, "kept kept", kFalse},
                    {TA_E_FAIL, "kept kept", kFalse},
                    COutcome{TA_E_FAIL, "kept kept", kFalse},
                    ReadTrace("div[1].style", "fontSize", "\"16px\""),
                    [](CDomEnv& env) { env.Element("box").Style().Define("fontSize", "16px"); }};
    ops.push_back(size);
    for (const bool bBackground : {true, false}) {
      const std::string member = bBackground ? "backgroundColor" : "color";
      COperation color{bBackground ? "Style_GetBackgroundColor" : "Style_GetColor",
                       BoxStyle,
                       member,
                       CValue(16),
                       Run<S, IS>(BoxStyle,
                                  [bBackground](CDomEnv& env, IS* p) {
                                    unsigned color = kIntMarker;
                                    const TARESULT rv = bBackground ? p->GetBackgroundColor(&color)
                                                                    : p->GetColor(&color);
                                    return env.Done(rv, OutText(static_cast<int>(color)));
                                  }),
                       {TA_OK, std::to_string(0x008000FF), {}},
                       kKept,
                       kKept,
                       kKept,
                       ReadTrace("div[1].style", member, "\"rgb(255, 0, 128)\""),
                       [member](CDomEnv& env) {
                         env.Element("box").Style().Define(member, "rgb(255, 0, 128)");
                       }};
      ops.push_back(color);
    }
    COperation set{
        "Style_SetColor",
        BoxStyle,
        "color",
        std::nullopt,
        Run<S, IS>(
            BoxStyle,
            [](CDomEnv& env, IS* p) {
              const unsigned color = 86 | 52 << 8 | 18 << 16;
              const TARESULT rv = p->SetColor(&color);
              const COutcome o = env.Done(rv, "");
              return COutcome{o.rv, env.Element("box").Style().Get("color").ToText(), o.reports};
            }),
        {TA_OK, "rgb(86, 52, 18)", {}},
        {TA_E_FAIL, "undefined", kFalse},
        {TA_E_FAIL, "[script error]", kFalse},
        std::nullopt,
        WriteTrace("div[1].style", "color", "\"rgb(86, 52, 18)\"", 15, true)};
    ops.push_back(set);
  }
  {
    COperation op{"ViewCSS_GetComputedStyle",
                  Window,
                  "getComputedStyle",
                  CValue(3),
                  [](CDomEnv& env) {
                    CTaInterfacePtr<IDOMViewCSS> sp =
                        env.Wrap<CTaDomViewCSS, IDOMViewCSS>(env.m_page.Window());
                    CTaInterfacePtr<IDOMElement> spElement =
                        env.Wrap<HtmlElement, IDOMElement, IDOMHtmlElement>(env.Element("box"));
                    COut<IDOMCSSStyleDeclaration> out;
                    env.Mark();
                    const TARESULT rv = sp->GetComputedStyle(spElement, "::before", &out);
                    return env.Done(rv, out.Text());
                  },
                  {TA_OK, "wrapper", {}},
                  kKept,
                  kNull,
                  kNull,
                  Join({{"getstringidentifier getComputedStyle",
                         "hasmethod window.getComputedStyle", "retainobject div#box", "memalloc 0",
                         "invoke window.getComputedStyle([div#box], \"\")"},
                        ChildTrace("div[1].computed", 1),
                        {"releaseobject div#box", "releasevariantvalue [div[1].computed]",
                         "releasevariantvalue \"\""}})};
    ops.push_back(op);
  }

  // --- Input field ---
  {
    using E = CTaDomHtmlInputElement;
    using I = IDOMHtmlInputElement;
    using IS = IDOMHtmlInputSelection;
    ops.push_back(StringGetter<E, I>("Input_GetName", User, "input#user", "name", "user",
                                     &I::GetName, kEmptied));
    ops.push_back(
        StringGetter<E, I>("Input_GetId", User, "input#user", "id", "user", &I::GetId, kEmptied));
    // Name and value are written without a presence check.
    ops.push_back(StringSetter<E, I>("Input_SetName", User, "input#user", "name", &I::SetName,
                                     false, {TA_OK, "fresh", {}}));
    ops.push_back(StringGetter<E, I>("Input_GetValue", User, "input#user", "value", "alice",
                                     &I::GetValue, kEmptiedOk));
    ops.push_back(StringSetter<E, I>("Input_SetValue", User, "input#user", "value", &I::SetValue,
                                     false, {TA_OK, "fresh", {}}));
    {
      COperation op{"Input_GetValueNPString",
                    User,
                    "value",
                    CValue(7),
                    Run<E, I>(User,
                              [](CDomEnv& env, I* p) {
                                NPString nps = {"?", 1};
                                const TARESULT rv = p->GetValueNPString(nps);
                                const COutcome o = env.Done(
                                    rv, nps.UTF8Length == 1 && nps.UTF8Characters[0] == '?'
                                            ? "kept"
                                            : std::string(nps.UTF8Characters, nps.UTF8Length));
                                if (o.out != "kept")
                                  NPN_MemFree(const_cast<char*>(nps.UTF8Characters));
                                return o;
                              }),
                    // A failed read or another answer keeps the string and still succeeds.
                    {TA_OK, "alice", {}},
                    kKept,
                    {TA_OK, "kept", kFalse},
                    COutcome{TA_OK, "kept", kFalse},
                    ReadTrace("input#user", "value", "\"alice\"", {"memalloc 5"})};
      ops.push_back(op);
    }
    {
      COperation op{"Input_SetValueNPString",
                    User,
                    "value",
                    std::nullopt,
                    [](CDomEnv& env) {
                      CTaInterfacePtr<I> sp = env.Wrap<E, I>(env.Element("user"));
                      char* pBlock = static_cast<char*>(NPN_MemAlloc(5));
                      memcpy(pBlock, "fresh", 5);
                      env.Mark();
                      // The block is the operation's from here on.
                      const TARESULT rv = sp->SetValueNPString(NPString{pBlock, 5});
                      const COutcome o = env.Done(rv, "");
                      return COutcome{o.rv, env.Element("user").Get("value").ToText(), o.reports};
                    },
                    {TA_OK, "fresh", {}},
                    {TA_OK, "fresh", {}},
                    {TA_E_FAIL, "[script error]", kFalse},
                    std::nullopt,
                    {"getstringidentifier value", "setproperty input#user.value = \"fresh\"",
                     "releasevariantvalue \"fresh\""}};
      ops.push_back(op);
    }
    {
      // Outside a form the field answers null: TA_E_FAIL without a report.
      COperation op = WrapperGetter<E, I>("Input_GetForm", User, "input#user", "form", &I::GetForm,
                                          "form#login", 4, {TA_E_FAIL, "kept", {}});
      op.wrongValue = CValue::Null();
      ops.push_back(op);
    }
    ops.push_back(VoidMethod<E, I>("Input_Blur", User, "input#user", "blur", &I::Blur));
    ops.push_back(VoidMethod<E, I>("Input_Focus", User, "input#user", "focus", &I::Focus));
    ops.push_back(NumberGetter<E, I>("Input_GetMaxLength", User, "input#user", "maxLength",
                                     &I::GetMaxLength, {TA_E_FAIL, "-1", kFalse}));
    // An absent maxLength or type is reported and still written.
    ops.push_back(NumberSetter<E, I>("Input_SetMaxLength", User, "input#user", "maxLength",
                                     &I::SetMaxLength, true, {TA_OK, "3", kFalse}));
    ops.push_back(StringGetter<E, I>("Input_GetType", User, "input#user", "type", "text",
                                     &I::GetType, kKept));
    ops.push_back(StringSetter<E, I>("Input_SetType", User, "input#user", "type", &I::SetType, true,
                                     {TA_OK, "fresh", kFalse}));
    const COutcome kZero = {TA_E_FAIL, "0", kFalse};
    ops.push_back(NumberGetter<E, IS>("InputSelection_GetTextLength", User, "input#user",
                                      "textLength", &IS::GetTextLength, kZero));
    ops.push_back(NumberGetter<E, IS>("InputSelection_GetSelectionStart", User, "input#user",
                                      "selectionStart", &IS::GetSelectionStart, kZero));
    ops.push_back(NumberGetter<E, IS>("InputSelection_GetSelectionEnd", User, "input#user",
                                      "selectionEnd", &IS::GetSelectionEnd, kZero));
    const COutcome kNotSet = {TA_E_FAIL, "undefined", kFalse};
    ops.push_back(NumberSetter<E, IS>("InputSelection_SetSelectionStart", User, "input#user",
                                      "selectionStart", &IS::SetSelectionStart, true, kNotSet));
    ops.push_back(NumberSetter<E, IS>("InputSelection_SetSelectionEnd", User, "input#user",
                                      "selectionEnd", &IS::SetSelectionEnd, true, kNotSet));
    COperation range{
        "InputSelection_SetSelectionRange",
        User,
        "setSelectionRange",
        CValue(3),
        Run<E, IS>(User,
                   [](CDomEnv& env, IS* p) { return env.Done(p->SetSelectionRange(1, 3), ""); }),
        {TA_OK, "", {}},
        {TA_E_FAIL, "", kFalse},
        {TA_E_FAIL, "", kFalse},
        COutcome{TA_OK, "", {}},
        CallTrace("input#user", "setSelectionRange", "1, 3", "void")};
    ops.push_back(range);
  }

  // --- Event, form, controls, Flash movie ---
  ops.push_back(StringGetter<CTaDomEvent, IDOMEvent>("Event_GetType", Click, "event:HTMLEvents",
                                                     "type", "click", &IDOMEvent::GetType, kKept));
  ops.push_back(VoidMethod<CTaDomEvent, IDOMEvent>("Event_StopPropagation", Click,
                                                   "event:HTMLEvents", "stopPropagation",
                                                   &IDOMEvent::StopPropagation));
  ops.push_back(VoidMethod<CTaDomEvent, IDOMEvent>("Event_PreventDefault", Click,
                                                   "event:HTMLEvents", "preventDefault",
                                                   &IDOMEvent::PreventDefault));
  {
    COperation op{
        "Event_InitEvent",
        Click,
        "initEvent",
        CValue(3),
        Run<CTaDomEvent, IDOMEvent>(Click,
                                    [](CDomEnv& env, IDOMEvent* p) {
                                      return env.Done(p->InitEvent("click", TRUE, FALSE), "");
                                    }),
        {TA_OK, "", {}},
        {TA_E_FAIL, "", kFalse},
        {TA_E_FAIL, "", kFalse},
        COutcome{TA_OK, "", {}},
        CallTrace("event:HTMLEvents", "initEvent", "\"click\", true, false", "void", {5})};
    ops.push_back(op);
  }
  ops.push_back(StringGetter<CTaDomHtmlFormElement, IDOMHtmlFormElement>(
      "Form_GetName", Form, "form#login", "name", "login", &IDOMHtmlFormElement::GetName,
      kEmptiedOk));
  ops.push_back(WrapperGetter<CTaDomHtmlFormElement, IDOMHtmlFormElement>(
      "Form_GetElements", Form, "form#login", "elements", &IDOMHtmlFormElement::GetElements,
      "form[1].elements", 1, kNull));
  ops.push_back(VoidMethod<CTaDomHtmlFormElement, IDOMHtmlFormElement>(
      "Form_Reset", Form, "form#login", "reset", &IDOMHtmlFormElement::Reset));
  ops.push_back(NumberGetter<CTaDomHtmlCollection, IDOMHtmlCollection>(
      "HtmlCollection_GetLength", Controls, "form[1].elements", "length",
      &IDOMHtmlCollection::GetLength, kKept));
  for (const bool bNamed : {false, true}) {
    COperation op{bNamed ? "HtmlCollection_NamedItem" : "HtmlCollection_Item",
                  Controls,
                  bNamed ? "namedItem" : "item",
                  CValue(3),
                  Run<CTaDomHtmlCollection, IDOMHtmlCollection>(
                      Controls,
                      [bNamed](CDomEnv& env, IDOMHtmlCollection* p) {
                        COut<IDOMNode> out;
                        const TARESULT rv = bNamed ? p->NamedItem("user", &out) : p->Item(0, &out);
                        return env.Done(rv, out.Text());
                      }),
                  {TA_OK, "wrapper", {}},
                  kKept,
                  kNull,
                  kNull,
                  bNamed ? CallTrace("form[1].elements", "namedItem", "\"user\"", "[input#user]",
                                     {4}, InputWrapperTrace("input#user"))
                         : CallTrace("form[1].elements", "item", "0", "[input#user]", {},
                                     InputWrapperTrace("input#user"))};
    ops.push_back(op);
  }
  {
    COperation op{"FlashObject_CallFunction",
                  Movie,
                  "CallFunction",
                  CValue(3),
                  Run<CTaDomHtmlFlashObjectElement, IDOMHtmlFlashObjectElement>(
                      Movie,
                      [](CDomEnv& env, IDOMHtmlFlashObjectElement* p) {
                        CString str = "?";
                        const TARESULT rv = p->CallFunction("<invoke/>", str);
                        return env.Done(rv, OutText(str));
                      }),
                  // Once the movie has the entry, the call succeeds: a failed call keeps the
                  // response, another answer empties it.
                  {TA_OK, "<ok/>", {}},
                  kKept,
                  {TA_OK, "kept", kFalse},
                  COutcome{TA_OK, "", kFalse},
                  CallTrace("embed#movie", "CallFunction", "\"<invoke/>\"", "\"<ok/>\"", {9}),
                  [](CDomEnv& env) {
                    env.Element("movie").DefineMethod(
                        "CallFunction", [](const CValues&) { return CValue("<ok/>"); });
                  }};
    ops.push_back(op);
  }

  return ops;
}

class COperationTest : public ::testing::TestWithParam<COperation> {};

TEST_P(COperationTest, GivesItsResultInEachStateOfTheMember) {
  const COperation& op = GetParam();
  for (EState eState : {eWorks, eAbsent, eFails, eWrongType}) {
    if (eState == eWrongType && !op.wrong) continue;
    SCOPED_TRACE(kStateNames[eState]);
    CDomEnv env;
    if (op.setup) op.setup(env);
    Prepare(op.target(env), op.member, eState, op.wrongValue);
    const COutcome outcome = op.run(env);
    const COutcome& expected = eState == eWorks    ? op.works
                               : eState == eAbsent ? op.absent
                               : eState == eFails  ? op.fails
                                                   : *op.wrong;
    EXPECT_EQ(outcome, expected);
    if (eState == eWorks) {
      EXPECT_EQ(env.Traced(), op.trace);
    }
    // An absent member is neither read nor called.
    if (eState == eAbsent) {
      for (const std::string& line : env.Traced())
        EXPECT_FALSE((line.rfind("getproperty ", 0) == 0 || line.rfind("invoke ", 0) == 0) &&
                     line.find("." + op.member) != std::string::npos)
            << line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Dom, COperationTest, ::testing::ValuesIn(Operations()),
                         [](const ::testing::TestParamInfo<COperation>& info) {
                           return info.param.name;
                         });

}  // namespace
