// The wrapper object model: identifiers, slot order, the identifiers each class answers, one
// reference count per object, destruction at zero, and the two holders.
#include <cstring>
#include <functional>

#include "npruntimesdk/TaDomCSSStyleDeclaration.h"
#include "npruntimesdk/TaDomDocument.h"
#include "npruntimesdk/TaDomElement.h"
#include "npruntimesdk/TaDomEvent.h"
#include "npruntimesdk/TaDomHistory.h"
#include "npruntimesdk/TaDomHtmlBodyElement.h"
#include "npruntimesdk/TaDomHtmlCollection.h"
#include "npruntimesdk/TaDomHtmlDocument.h"
#include "npruntimesdk/TaDomHtmlFlashObjectElement.h"
#include "npruntimesdk/TaDomHtmlFormElement.h"
#include "npruntimesdk/TaDomHtmlInputElement.h"
#include "npruntimesdk/TaDomNode.h"
#include "npruntimesdk/TaDomNodeList.h"
#include "npruntimesdk/TaDomViewCSS.h"
#include "npruntimesdk/TaDomWindow.h"
#include "npruntimesdk/TaDomWindowCollection.h"
#include "tests/dom/DomTest.h"

namespace {

struct CIid {
  const char* name;
  IID iid;
  const char* text;
};

const CIid kIids[] = {
    {"IUnknown", IID_ITaUnknown, "{00000000-0000-0000-C000-000000000046}"},
    {"IDOMNode", IID_IDOMNode, "{444327D0-A7CD-4B2B-9970-BA6A64E79DBF}"},
    {"IDOMElement", IID_IDOMElement, "{E8C34A4D-8066-41E4-B377-350FDA5E4800}"},
    {"IDOMHtmlElement", IID_IDOMHtmlElement, "{E6C68BBE-61BB-4111-A352-0417F2C242AA}"},
    {"IDOMEventTarget", IID_IDOMEventTarget, "{BB0E2217-2ADE-41DD-967E-5EF2EE4DE607}"},
    {"IDOMElementCSSInlineStyle", IID_IDOMElementCSSInlineStyle,
     "{8013EA06-2C32-4AA2-B36C-3CBA80ED1E1E}"},
    {"IDOMHtmlElementMetrics", IID_IDOMHtmlElementMetrics,
     "{9C29C52C-B45B-44A2-8D8B-F4797042FD5B}"},
    {"IDOMWindow", IID_IDOMWindow, "{2274651B-05CE-4AB0-AAD1-A4E8E120780D}"},
    {"IDOMDocument", IID_IDOMDocument, "{DE315369-6071-4F99-8531-26399C546ECF}"},
    {"IDOMDocumentEvent", IID_IDOMDocumentEvent, "{EAB4EF04-817A-4771-901F-4FEA08A7E7E5}"},
    {"IDOMHtmlDocument", IID_IDOMHtmlDocument, "{E9D16A9C-BA2E-4332-946E-268B867ECD96}"},
    {"IDOMWindowCollection", IID_IDOMWindowCollection, "{24D30D0B-ADE7-43C0-997D-731502DC1E39}"},
    {"IDOMHistory", IID_IDOMHistory, "{F1D38069-AD68-4765-B9E2-24E75DF435CC}"},
    {"IDOMHtmlBodyElement", IID_IDOMHtmlBodyElement, "{EB102045-BCD4-46DA-AC04-EA2C6E902D81}"},
    {"IDOMNodeList", IID_IDOMNodeList, "{0F5DF492-53B3-4C54-9AF8-5E1B8B3693EB}"},
    {"IDOMCSSStyleDeclaration", IID_IDOMCSSStyleDeclaration,
     "{A2378035-3368-43F0-8FB2-81EED2CFF76C}"},
    {"IDOMViewCSS", IID_IDOMViewCSS, "{71779099-8CDF-468C-91CD-E99FC6E0C490}"},
    {"IDOMHtmlInputElement", IID_IDOMHtmlInputElement, "{34F7252F-EB48-40B4-B35A-E5C32AC1CF67}"},
    {"IDOMHtmlInputSelection", IID_IDOMHtmlInputSelection,
     "{D6536F11-F6CA-4872-811E-E5EDD36D50B4}"},
    {"IDOMEvent", IID_IDOMEvent, "{73A661A9-03BB-406B-A2C9-EE0DF3D00C5B}"},
    {"IDOMHtmlObjectElement", IID_IDOMHtmlObjectElement, "{C60FB1EF-7B3C-4268-951E-B65CD3D7EC42}"},
    {"IDOMHtmlFlashObjectElement", IID_IDOMHtmlFlashObjectElement,
     "{8EE6CB81-44A6-4254-98B1-C54BEF122DEA}"},
    {"IDOMHtmlFormElement", IID_IDOMHtmlFormElement, "{C616A734-27A0-401C-9F98-6970E1C65208}"},
    {"IDOMHtmlCollection", IID_IDOMHtmlCollection, "{688CEB85-3EE0-4B31-A4C0-93DCB269DBAE}"},
};

std::string IidText(const IID& iid) {
  char text[40];
  snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
           static_cast<unsigned>(iid.Data1), iid.Data2, iid.Data3, iid.Data4[0], iid.Data4[1],
           iid.Data4[2], iid.Data4[3], iid.Data4[4], iid.Data4[5], iid.Data4[6], iid.Data4[7]);
  return text;
}

TEST(IdentifierTest, EachInterfaceHasItsIdentifier) {
  for (const CIid& row : kIids) EXPECT_EQ(IidText(row.iid), row.text) << row.name;
}

// --- Slot order -----------------------------------------------------------------------------

#if defined(__x86_64__) || defined(__i386__)
// The slot of a virtual operation, from its member pointer (Itanium C++ ABI: the vtable offset
// plus one); -1 for a non-virtual function.
template <class M>
int Slot(M pmf) {
  struct {
    uintptr_t ptr;
    ptrdiff_t adj;
  } rep;
  static_assert(sizeof(rep) == sizeof(pmf));
  memcpy(&rep, &pmf, sizeof(rep));
  return rep.ptr & 1 ? static_cast<int>((rep.ptr - 1) / sizeof(void*)) : -1;
}

TEST(SlotOrderTest, EveryInterfaceBeginsWithItsBaseAndKeepsItsOrder) {
  // The operations of each interface in slot order, after those of its base.
  const std::vector<std::pair<std::string, std::vector<int>>> interfaces = {
      {"IUnknown",
       {Slot(&ITaUnknown::QueryInterface), Slot(&ITaUnknown::AddRef), Slot(&ITaUnknown::Release)}},
      {"IDOMNode",
       {Slot(&IDOMNode::QueryInterface), Slot(&IDOMNode::AddRef), Slot(&IDOMNode::Release),
        Slot(&IDOMNode::GetDummy), Slot(&IDOMNode::IsSameNode), Slot(&IDOMNode::GetNodeObject),
        Slot(&IDOMNode::GetNodeName), Slot(&IDOMNode::AppendChild)}},
      {"IDOMElement",
       {Slot(&IDOMElement::GetElementObject), Slot(&IDOMElement::GetAttribute),
        Slot(&IDOMElement::SetAttribute)}},
      {"IDOMHtmlElement", {Slot(&IDOMHtmlElement::ReservedElement)}},
      {"IDOMEventTarget",
       {Slot(&IDOMEventTarget::AddEventListener), Slot(&IDOMEventTarget::RemoveEventListener),
        Slot(&IDOMEventTarget::DispatchEvent)}},
      {"IDOMElementCSSInlineStyle", {Slot(&IDOMElementCSSInlineStyle::GetStyle)}},
      {"IDOMHtmlElementMetrics",
       {Slot(&IDOMHtmlElementMetrics::GetOffsetTop), Slot(&IDOMHtmlElementMetrics::GetOffsetLeft),
        Slot(&IDOMHtmlElementMetrics::GetOffsetWidth),
        Slot(&IDOMHtmlElementMetrics::GetOffsetHeight),
        Slot(&IDOMHtmlElementMetrics::GetOffsetParent), Slot(&IDOMHtmlElementMetrics::GetScrollTop),
        Slot(&IDOMHtmlElementMetrics::GetScrollLeft),
        Slot(&IDOMHtmlElementMetrics::GetClientHeight),
        Slot(&IDOMHtmlElementMetrics::GetClientWidth)}},
      {"IDOMWindow",
       {Slot(&IDOMWindow::GetDocument), Slot(&IDOMWindow::GetParent), Slot(&IDOMWindow::GetFrames),
        Slot(&IDOMWindow::GetHistory), Slot(&IDOMWindow::Focus), Slot(&IDOMWindow::Blur)}},
      {"IDOMDocument",
       {Slot(&IDOMDocument::CreateElement), Slot(&IDOMDocument::GetDefaultView),
        Slot(&IDOMDocument::GetElementsByTagName), Slot(&IDOMDocument::GetElementById),
        Slot(&IDOMDocument::GetActiveElement), Slot(&IDOMDocument::HasFocus)}},
      {"IDOMDocumentEvent", {Slot(&IDOMDocumentEvent::CreateEvent)}},
      {"IDOMHtmlDocument",
       {Slot(&IDOMHtmlDocument::GetTitle), Slot(&IDOMHtmlDocument::SetTitle),
        Slot(&IDOMHtmlDocument::GetURL), Slot(&IDOMHtmlDocument::GetBody),
        Slot(&IDOMHtmlDocument::GetElementFromObject), Slot(&IDOMHtmlDocument::GetCookie)}},
      {"IDOMWindowCollection",
       {Slot(&IDOMWindowCollection::ReservedCollection), Slot(&IDOMWindowCollection::GetLength)}},
      {"IDOMHistory",
       {Slot(&IDOMHistory::ReservedHistory), Slot(&IDOMHistory::GetNavigationMode),
        Slot(&IDOMHistory::SetNavigationMode)}},
      {"IDOMHtmlBodyElement", {Slot(&IDOMHtmlBodyElement::ReservedElement)}},
      {"IDOMNodeList", {Slot(&IDOMNodeList::GetLength), Slot(&IDOMNodeList::Item)}},
      {"IDOMCSSStyleDeclaration",
       {Slot(&IDOMCSSStyleDeclaration::ReservedStyle2),
        Slot(&IDOMCSSStyleDeclaration::ReservedStyle3),
        Slot(&IDOMCSSStyleDeclaration::GetFontFamily), Slot(&IDOMCSSStyleDeclaration::GetFontSize),
        Slot(&IDOMCSSStyleDeclaration::GetBackgroundColor),
        Slot(&IDOMCSSStyleDeclaration::GetColor), Slot(&IDOMCSSStyleDeclaration::SetColor)}},
      {"IDOMViewCSS", {Slot(&IDOMViewCSS::GetComputedStyle)}},
      {"IDOMHtmlInputElement",
       {Slot(&IDOMHtmlInputElement::GetName), Slot(&IDOMHtmlInputElement::GetId),
        Slot(&IDOMHtmlInputElement::SetName), Slot(&IDOMHtmlInputElement::GetValue),
        Slot(&IDOMHtmlInputElement::GetValueNPString), Slot(&IDOMHtmlInputElement::SetValue),
        Slot(&IDOMHtmlInputElement::SetValueNPString), Slot(&IDOMHtmlInputElement::GetForm),
        Slot(&IDOMHtmlInputElement::Blur), Slot(&IDOMHtmlInputElement::Focus),
        Slot(&IDOMHtmlInputElement::GetMaxLength), Slot(&IDOMHtmlInputElement::SetMaxLength),
        Slot(&IDOMHtmlInputElement::GetType), Slot(&IDOMHtmlInputElement::SetType)}},
      {"IDOMHtmlInputSelection",
       {Slot(&IDOMHtmlInputSelection::GetTextLength),
        Slot(&IDOMHtmlInputSelection::GetSelectionStart),
        Slot(&IDOMHtmlInputSelection::SetSelectionStart),
        Slot(&IDOMHtmlInputSelection::GetSelectionEnd),
        Slot(&IDOMHtmlInputSelection::SetSelectionEnd),
        Slot(&IDOMHtmlInputSelection::SetSelectionRange)}},
      {"IDOMEvent",
       {Slot(&IDOMEvent::GetType), Slot(&IDOMEvent::ReservedEvent1),
        Slot(&IDOMEvent::ReservedEvent2), Slot(&IDOMEvent::ReservedEvent3),
        Slot(&IDOMEvent::ReservedEvent4), Slot(&IDOMEvent::ReservedEvent5),
        Slot(&IDOMEvent::StopPropagation), Slot(&IDOMEvent::PreventDefault),
        Slot(&IDOMEvent::InitEvent), Slot(&IDOMEvent::GetEventObject)}},
      {"IDOMHtmlObjectElement", {Slot(&IDOMHtmlObjectElement::ReservedElement)}},
      {"IDOMHtmlFlashObjectElement", {Slot(&IDOMHtmlFlashObjectElement::CallFunction)}},
      {"IDOMHtmlFormElement",
       {Slot(&IDOMHtmlFormElement::GetName), Slot(&IDOMHtmlFormElement::GetElements),
        Slot(&IDOMHtmlFormElement::Reset)}},
      {"IDOMHtmlCollection",
       {Slot(&IDOMHtmlCollection::GetLength), Slot(&IDOMHtmlCollection::Item),
        Slot(&IDOMHtmlCollection::NamedItem)}},
  };
  // Where each interface's own operations begin: after IUnknown's three, or after its base.
  const std::map<std::string, int> first = {{"IUnknown", 0},
                                            {"IDOMNode", 0},
                                            {"IDOMElement", 8},
                                            {"IDOMHtmlElement", 11},
                                            {"IDOMHtmlDocument", 9}};
  for (const auto& [name, slots] : interfaces) {
    const int nFirst = first.count(name) ? first.at(name) : 3;
    std::vector<int> expected;
    for (size_t i = 0; i < slots.size(); ++i) expected.push_back(nFirst + static_cast<int>(i));
    EXPECT_EQ(slots, expected) << name;
  }
}
#endif

// --- QueryInterface -------------------------------------------------------------------------

// The pointer an identifier must give: the object as interface I (reached through Via).
#define AS(I) [](auto* p) -> void* { return static_cast<I*>(p); }
#define AS_VIA(I, Via) [](auto* p) -> void* { return static_cast<I*>(static_cast<Via*>(p)); }

template <class T>
using CAnswers = std::map<std::string, std::function<void*(T*)>>;

// The answers of the HTML element wrapper, for classes built on it. IUnknown is the element
// part unless the class answers it with its own interface.
template <class T>
CAnswers<T> ElementAnswers(bool bUnknownIsElementPart) {
  CAnswers<T> answers = {
      {"IDOMHtmlElement", AS(IDOMHtmlElement)},
      {"IDOMElement", AS_VIA(IDOMElement, IDOMHtmlElement)},
      {"IDOMNode", AS_VIA(IDOMNode, IDOMHtmlElement)},
      {"IDOMEventTarget", AS(IDOMEventTarget)},
      {"IDOMElementCSSInlineStyle", AS(IDOMElementCSSInlineStyle)},
      {"IDOMHtmlElementMetrics", AS(IDOMHtmlElementMetrics)},
  };
  if (bUnknownIsElementPart) answers["IUnknown"] = AS_VIA(ITaUnknown, IDOMHtmlElement);
  return answers;
}

template <class T>
CAnswers<T> With(CAnswers<T> answers, const CAnswers<T>& more) {
  for (const auto& [name, answer] : more) answers[name] = answer;
  return answers;
}

class CQueryInterfaceTest : public CDomTest {
 protected:
  // Makes a T around the object and asks it for every identifier: those in answers give that
  // pointer with one more reference on the object's one count, the others null and
  // TA_E_NOINTERFACE. The object holds nHolders references to the scripting object until its
  // last Release.
  template <class T>
  void ExpectAnswers(const char* name, CScriptObject& object, int nHolders,
                     const CAnswers<T>& answers) {
    SCOPED_TRACE(name);
    T* p = new T(m_npp, Hold(object));
    EXPECT_EQ(p->AddRef(), 1);
    EXPECT_EQ(object.PluginReferences(), nHolders);
    for (const CIid& row : kIids) {
      void* pv = &pv;
      const TARESULT rv = p->QueryInterface(row.iid, &pv);
      auto it = answers.find(row.name);
      if (it == answers.end()) {
        EXPECT_EQ(rv, TA_E_NOINTERFACE) << row.name;
        EXPECT_EQ(pv, nullptr) << row.name;
        continue;
      }
      EXPECT_EQ(rv, TA_OK) << row.name;
      EXPECT_EQ(pv, it->second(p)) << row.name;
      // The query's reference is on the object's one count.
      EXPECT_EQ(p->AddRef(), 3) << row.name;
      EXPECT_EQ(static_cast<ITaUnknown*>(pv)->Release(), 2) << row.name;
      EXPECT_EQ(p->Release(), 1) << row.name;
    }
    EXPECT_EQ(p->Release(), 0);
    EXPECT_EQ(object.PluginReferences(), 0);
  }
};

TEST_F(CQueryInterfaceTest, EachClassAnswersItsIdentifiers) {
  CScriptObject& box = Element("box");
  ExpectAnswers<CTaDomHtmlElement>("CTaDomHtmlElement", box, 3,
                                   ElementAnswers<CTaDomHtmlElement>(true));
  ExpectAnswers<CTaDomWindow>(
      "CTaDomWindow", m_page.Window(), 4,
      With(ElementAnswers<CTaDomWindow>(true), {{"IDOMWindow", AS(IDOMWindow)}}));
  ExpectAnswers<CTaDomWindowCollection>("CTaDomWindowCollection",
                                        *m_page.Window().Get("frames").PageObject(), 4,
                                        With(ElementAnswers<CTaDomWindowCollection>(true),
                                             {{"IDOMWindowCollection", AS(IDOMWindowCollection)}}));
  ExpectAnswers<CTaDomHistory>(
      "CTaDomHistory", m_page.History(), 4,
      With(ElementAnswers<CTaDomHistory>(true), {{"IDOMHistory", AS(IDOMHistory)}}));
  ExpectAnswers<CTaDomHtmlBodyElement>(
      "CTaDomHtmlBodyElement", m_page.Body(), 4,
      With(ElementAnswers<CTaDomHtmlBodyElement>(false),
           {{"IDOMHtmlBodyElement", AS(IDOMHtmlBodyElement)},
            {"IUnknown", AS_VIA(ITaUnknown, IDOMHtmlBodyElement)}}));
  ExpectAnswers<CTaDomHtmlObjectElement>(
      "CTaDomHtmlObjectElement", Element("movie"), 4,
      With(ElementAnswers<CTaDomHtmlObjectElement>(false),
           {{"IDOMHtmlObjectElement", AS(IDOMHtmlObjectElement)},
            {"IUnknown", AS_VIA(ITaUnknown, IDOMHtmlObjectElement)}}));
  ExpectAnswers<CTaDomHtmlFormElement>(
      "CTaDomHtmlFormElement", Element("login"), 4,
      With(ElementAnswers<CTaDomHtmlFormElement>(false),
           {{"IDOMHtmlFormElement", AS(IDOMHtmlFormElement)},
            {"IUnknown", AS_VIA(ITaUnknown, IDOMHtmlFormElement)}}));
  ExpectAnswers<CTaDomHtmlInputElement>(
      "CTaDomHtmlInputElement", Element("user"), 4,
      With(ElementAnswers<CTaDomHtmlInputElement>(false),
           {{"IDOMHtmlInputElement", AS(IDOMHtmlInputElement)},
            {"IDOMHtmlInputSelection", AS(IDOMHtmlInputSelection)},
            {"IUnknown", AS_VIA(ITaUnknown, IDOMHtmlInputElement)}}));
  // One reference per level of its chain.
  ExpectAnswers<CTaDomHtmlFlashObjectElement>(
      "CTaDomHtmlFlashObjectElement", Element("movie"), 5,
      With(ElementAnswers<CTaDomHtmlFlashObjectElement>(false),
           {{"IDOMHtmlFlashObjectElement", AS(IDOMHtmlFlashObjectElement)},
            {"IDOMHtmlObjectElement", AS(IDOMHtmlObjectElement)},
            {"IUnknown", AS_VIA(ITaUnknown, IDOMHtmlFlashObjectElement)}}));
  ExpectAnswers<CTaDomDocument>("CTaDomDocument", m_page.Document(), 1,
                                {{"IDOMDocument", AS(IDOMDocument)},
                                 {"IUnknown", AS_VIA(ITaUnknown, IDOMDocument)},
                                 {"IDOMDocumentEvent", AS(IDOMDocumentEvent)}});
  ExpectAnswers<CTaDomHtmlDocument>("CTaDomHtmlDocument", m_page.Document(), 2,
                                    {{"IDOMHtmlDocument", AS(IDOMHtmlDocument)},
                                     {"IUnknown", AS_VIA(ITaUnknown, IDOMHtmlDocument)},
                                     {"IDOMDocument", AS_VIA(IDOMDocument, CTaDomDocument)},
                                     {"IDOMDocumentEvent", AS(IDOMDocumentEvent)}});
  // The element's IDOMElement carries the node operations; it is not asked for IDOMNode.
  ExpectAnswers<CTaDomElement>(
      "CTaDomElement", box, 2,
      {{"IDOMElement", AS(IDOMElement)}, {"IUnknown", AS_VIA(ITaUnknown, IDOMElement)}});
  ExpectAnswers<CTaDomNode>(
      "CTaDomNode", box, 1,
      {{"IDOMNode", AS(IDOMNode)}, {"IUnknown", AS_VIA(ITaUnknown, IDOMNode)}});
  ExpectAnswers<CTaDomNodeList>(
      "CTaDomNodeList", InputList(), 1,
      {{"IDOMNodeList", AS(IDOMNodeList)}, {"IUnknown", AS_VIA(ITaUnknown, IDOMNodeList)}});
  ExpectAnswers<CTaDomViewCSS>(
      "CTaDomViewCSS", m_page.Window(), 1,
      {{"IDOMViewCSS", AS(IDOMViewCSS)}, {"IUnknown", AS_VIA(ITaUnknown, IDOMViewCSS)}});
  ExpectAnswers<CTaDomEvent>(
      "CTaDomEvent", ClickEvent(), 2,
      {{"IDOMEvent", AS(IDOMEvent)}, {"IUnknown", AS_VIA(ITaUnknown, IDOMEvent)}});
  ExpectAnswers<CTaDomHtmlCollection>("CTaDomHtmlCollection",
                                      *Element("login").Get("elements").PageObject(), 1,
                                      {{"IDOMHtmlCollection", AS(IDOMHtmlCollection)},
                                       {"IUnknown", AS_VIA(ITaUnknown, IDOMHtmlCollection)}});
  // The style declaration does not answer IUnknown.
  ExpectAnswers<CTaDomCSSStyleDeclaration>(
      "CTaDomCSSStyleDeclaration", Element("box").Style(), 1,
      {{"IDOMCSSStyleDeclaration", AS(IDOMCSSStyleDeclaration)}});
}

// --- Reference counting ---------------------------------------------------------------------

TEST_F(CQueryInterfaceTest, AllInterfacesOfAnObjectShareItsOneCount) {
  CTaInterfacePtr<IDOMHtmlInputElement> spInput =
      Wrap<CTaDomHtmlInputElement, IDOMHtmlInputElement>(Element("user"));
  CTaInterfacePtr<IDOMHtmlInputSelection> spSelection;
  ASSERT_EQ(spSelection.QueryFrom(spInput.Get(), IID_IDOMHtmlInputSelection), TA_OK);
  CTaInterfacePtr<IDOMHtmlElementMetrics> spMetrics;
  ASSERT_EQ(spMetrics.QueryFrom(spSelection.Get(), IID_IDOMHtmlElementMetrics), TA_OK);
  // Three holders, one count.
  EXPECT_EQ(spMetrics->AddRef(), 4);
  EXPECT_EQ(spInput->AddRef(), 5);
  EXPECT_EQ(spSelection->Release(), 4);
  EXPECT_EQ(spInput->Release(), 3);
}

// A wrapper whose destruction uses its own reference count.
class CProbeNode : public CTaDomNode {
 public:
  CProbeNode(NPP npp, const CTaNPObjectPtr& op, LONG* pnNested)
      : CTaDomNode(npp, op), m_pnNested(pnNested) {}
  ~CProbeNode() override {
    AddRef();
    *m_pnNested = Release();
  }

 private:
  LONG* m_pnNested;
};

TEST_F(CQueryInterfaceTest, TheLastReleaseDestroysTheObjectOnce) {
  LONG nNested = -1;
  IDOMNode* pNode = new CProbeNode(m_npp, Hold(Element("box")), &nNested);
  EXPECT_EQ(pNode->AddRef(), 1);
  EXPECT_EQ(pNode->AddRef(), 2);
  EXPECT_EQ(pNode->Release(), 1);
  EXPECT_EQ(Element("box").PluginReferences(), 1);
  // At zero the count is set to 1 for the destruction: calls made meanwhile do not delete it
  // again.
  EXPECT_EQ(pNode->Release(), 0);
  EXPECT_EQ(nNested, 1);
  EXPECT_EQ(Element("box").PluginReferences(), 0);
}

// --- Holders --------------------------------------------------------------------------------

TEST_F(CQueryInterfaceTest, AScriptingObjectHolderOwnsOneReferencePerCopy) {
  CElement& box = Element("box");
  Mark();
  {
    CTaNPObjectPtr opNone;
    EXPECT_FALSE(opNone.IsValid());
    CTaNPObjectPtr op(box.Np());
    EXPECT_TRUE(op.IsValid());
    EXPECT_EQ(op.Get(), box.Np());  // reading does not retain
    CTaNPObjectPtr opCopy(op);
    EXPECT_EQ(box.PluginReferences(), 2);
    CTaNPObjectPtr opOther(Element("inner").Np());
    opOther = op;  // retains the new one, then releases the old
    EXPECT_EQ(box.PluginReferences(), 3);
    EXPECT_EQ(Element("inner").PluginReferences(), 0);
    opCopy.Release();
    EXPECT_FALSE(opCopy.IsValid());
    opNone = opNone;  // nothing to retain or release
  }
  EXPECT_EQ(box.PluginReferences(), 0);
  EXPECT_EQ(Trace(),
            (Lines{"retainobject div#box", "retainobject div#box", "retainobject div#inner",
                   "retainobject div#box", "releaseobject div#inner", "releaseobject div#box",
                   "releaseobject div#box", "releaseobject div#box"}));
}

TEST_F(CQueryInterfaceTest, AScriptingObjectHolderHoldsNothingTheBrowserDidNotRetain) {
  CElement& box = Element("box");
  m_browser.Fail(NpnFunc::retainobject);
  {
    CTaNPObjectPtr op(box.Np());
    EXPECT_FALSE(op.IsValid());
    CTaNPObjectPtr opCopy(op);
    CTaNPObjectPtr opOther;
    opOther = CTaNPObjectPtr(box.Np());
    EXPECT_FALSE(opCopy.IsValid() || opOther.IsValid());
  }
  EXPECT_EQ(box.PluginReferences(), 0);
  EXPECT_TRUE(m_browser.TakeErrors().empty());  // nothing over-released
}

TEST_F(CQueryInterfaceTest, AnInterfaceHolderTakesTheNewReferenceBeforeItDropsTheOld) {
  IDOMNode* pNode = new CTaDomNode(m_npp, Hold(Element("box")));
  {
    CTaInterfacePtr<IDOMNode> spNode(pNode);  // the only reference
    spNode = pNode;                           // AddRef first: the object survives
    EXPECT_EQ(pNode->AddRef(), 2);
    EXPECT_EQ(pNode->Release(), 1);

    // A failed query leaves the holder null and releases what it held.
    CTaInterfacePtr<IDOMNode> spOther(pNode);
    EXPECT_EQ(spOther.QueryFrom(pNode, IID_IDOMWindow), TA_E_NOINTERFACE);
    EXPECT_FALSE(spOther.IsValid());
    EXPECT_EQ(pNode->AddRef(), 2);
    EXPECT_EQ(pNode->Release(), 1);

    // A null source is no query at all.
    CTaInterfacePtr<IDOMWindow> spWindow;
    EXPECT_EQ(spWindow.QueryFrom(static_cast<IDOMNode*>(nullptr), IID_IDOMWindow), TA_E_POINTER);
    EXPECT_FALSE(spWindow.IsValid());
  }
  EXPECT_EQ(Element("box").PluginReferences(), 0);
}

}  // namespace
