// Elements, nodes, styles and lists beyond their operation tables: colour and font-size texts,
// lists beyond their end and of untyped elements, node wrappers as arguments, the reserved
// operations.
#include "npruntimesdk/TaDomCSSStyleDeclaration.h"
#include "npruntimesdk/TaDomDocument.h"
#include "npruntimesdk/TaDomElement.h"
#include "npruntimesdk/TaDomEvent.h"
#include "npruntimesdk/TaDomHistory.h"
#include "npruntimesdk/TaDomHtmlBodyElement.h"
#include "npruntimesdk/TaDomHtmlFlashObjectElement.h"
#include "npruntimesdk/TaDomNode.h"
#include "npruntimesdk/TaDomNodeList.h"
#include "npruntimesdk/TaDomWindowCollection.h"
#include "tests/dom/DomTest.h"

namespace {

using CElementTest = CDomTest;

TEST_F(CElementTest, ColourTextsAsColourValues) {
  struct CCase {
    const char* text;
    TARESULT rv;
    unsigned color;
    Lines reports;
  } cases[] = {
      {"rgb(255, 0, 128)", TA_OK, 0x008000FF, {}},
      {"#FF0080", TA_OK, 0x008000FF, {}},
      {"RGB(1, 2, 3)", TA_OK, 0x00030201, {}},
      {"rgb(1,2,3)", TA_OK, 0x00030201, {}},
      {"transparent", TA_OK, 0x00FFFFFF, {}},
      {"red", TA_E_FAIL, 0x00FFFFFF, {"FALSE"}},
      {"", TA_E_FAIL, 0x00FFFFFF, {"FALSE"}},
      // Components are taken modulo 256.
      {"rgb(300, 0, 0)", TA_OK, 44, {}},
      {"rgb(-1, 0, 0)", TA_OK, 255, {}},
      // rgba(): the colour, and without any opacity transparent.
      {"rgba(10, 20, 30, 0.5)", TA_OK, 0x001E140A, {}},
      {"rgba(0, 0, 0, 0)", TA_OK, 0x00FFFFFF, {}},
      // Components that the pattern does not read are 0.
      {"rgba(10, 20)", TA_OK, 0x0000140A, {}},
      {"#fff", TA_OK, 0x00000FFF, {}},
  };
  CTaInterfacePtr<IDOMCSSStyleDeclaration> sp =
      Wrap<CTaDomCSSStyleDeclaration, IDOMCSSStyleDeclaration>(Element("box").Style());
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.text);
    Element("box").Style().Define("color", c.text).Define("backgroundColor", c.text);
    for (const bool bBackground : {false, true}) {
      unsigned color = 0x12345678;
      Mark();
      EXPECT_EQ(bBackground ? sp->GetBackgroundColor(&color) : sp->GetColor(&color), c.rv);
      EXPECT_EQ(color, c.color);
      EXPECT_EQ(Reports(), c.reports);
    }
  }
}

TEST_F(CElementTest, FontSizeTextsAsPixels) {
  struct CCase {
    const char* text;
    TARESULT rv;
    int nSize;
  } cases[] = {
      {"16px", TA_OK, 16},      {"10.5px", TA_OK, 11},   {"12.4px", TA_OK, 12},
      {"12.5px", TA_OK, 13},    {"16PX", TA_OK, 16},     {"-3.7px", TA_OK, -3},
      {"px", TA_OK, 0},         {"1.2em", TA_E_FAIL, 0}, {"medium", TA_E_FAIL, 0},
      {"1e30px", TA_E_FAIL, 0}, {"nanpx", TA_E_FAIL, 0},
  };
  CTaInterfacePtr<IDOMCSSStyleDeclaration> sp =
      Wrap<CTaDomCSSStyleDeclaration, IDOMCSSStyleDeclaration>(Element("box").Style());
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.text);
    Element("box").Style().Define("fontSize", c.text);
    int nUnit = 0, nSize = 0;
    Mark();
    EXPECT_EQ(sp->GetFontSize(&nUnit, &nSize), c.rv);
    EXPECT_EQ(nSize, c.nSize);
    EXPECT_EQ(nUnit, c.rv == TA_OK ? TA_CSS_PX : 0);
    EXPECT_EQ(Reports(), c.rv == TA_OK ? Lines{} : Lines{"FALSE"});
  }
}

TEST_F(CElementTest, AnItemBeyondTheEndIsNoElement) {
  CTaInterfacePtr<IDOMNodeList> sp = Wrap<CTaDomNodeList, IDOMNodeList>(InputList());
  int nLength = 0;
  EXPECT_EQ(sp->GetLength(&nLength), TA_OK);
  EXPECT_EQ(nLength, 3);
  Mark();
  COut<IDOMHtmlElement> out;
  EXPECT_EQ(sp->Item(nLength, &out), TA_E_FAIL);
  EXPECT_EQ(out.Text(), "null");
  EXPECT_EQ(Reports(), Lines{"FALSE"});
}

TEST_F(CElementTest, AnItemWithoutTypedWrapperIsNullAndSucceeds) {
  CScriptObject& divs = *m_page.Document().Call("getElementsByTagName", {"div"}).PageObject();
  CTaInterfacePtr<IDOMNodeList> sp = Wrap<CTaDomNodeList, IDOMNodeList>(divs);
  Mark();
  COut<IDOMHtmlElement> out;
  EXPECT_EQ(sp->Item(0, &out), TA_OK);
  EXPECT_EQ(out.Text(), "null");
  EXPECT_EQ(Reports(), (Lines{"FALSE", "TA_SUCCEEDED(rv)", "FALSE"}));
}

TEST_F(CElementTest, AnElementWithoutOffsetParentHasNone) {
  CTaInterfacePtr<IDOMHtmlElementMetrics> sp =
      Wrap<CTaDomHtmlBodyElement, IDOMHtmlElementMetrics>(m_page.Body());
  Mark();
  COut<IDOMElement> out;
  EXPECT_EQ(sp->GetOffsetParent(&out), TA_OK);
  EXPECT_EQ(out.Text(), "null");
  EXPECT_EQ(Reports(), Lines{});
}

TEST_F(CElementTest, TheOffsetParentIsAnElementOfItsObject) {
  CTaInterfacePtr<IDOMHtmlElementMetrics> sp =
      Wrap<CTaDomHtmlElement, IDOMHtmlElementMetrics>(Element("box"));
  CTaInterfacePtr<IDOMElement> spParent;
  ASSERT_EQ(sp->GetOffsetParent(spParent.Receive()), TA_OK);
  CTaNPObjectPtr opParent;
  EXPECT_EQ(spParent->GetElementObject(opParent), TA_OK);
  EXPECT_EQ(LabelOf(opParent), "body");
}

TEST_F(CElementTest, NodesAreComparedByTheirObjects) {
  CTaInterfacePtr<IDOMHtmlElement> spBox = Wrap<CTaDomHtmlElement, IDOMHtmlElement>(Element("box"));
  CTaInterfacePtr<IDOMElement> spInner = Wrap<CTaDomElement, IDOMElement>(Element("inner"));
  BOOL bSame = TRUE;
  EXPECT_EQ(spBox->IsSameNode(spInner, &bSame), TA_OK);
  EXPECT_FALSE(bSame);
}

TEST_F(CElementTest, ANodeWrapperCannotBeComparedOrAppended) {
  CTaInterfacePtr<IDOMHtmlElement> spBox = Wrap<CTaDomHtmlElement, IDOMHtmlElement>(Element("box"));
  CTaInterfacePtr<IDOMNode> spNode = Wrap<CTaDomNode, IDOMNode>(Element("inner"));
  Mark();
  BOOL bSame = TRUE;
  EXPECT_EQ(spBox->IsSameNode(spNode, &bSame), TA_E_FAIL);
  EXPECT_FALSE(bSame);
  COut<IDOMNode> out;
  EXPECT_EQ(spBox->AppendChild(spNode, &out), TA_E_FAIL);
  EXPECT_EQ(out.Text(), "null");
  // The node has no object to give; the browser is not called.
  const Lines refused = {"FALSE", "TA_SUCCEEDED(rv)", "opNode"};
  EXPECT_EQ(Reports(), Join({refused, refused}));
  EXPECT_EQ(m_browser.TotalCalls(), 0);
}

TEST_F(CElementTest, ANodeWrapperOnlyGivesItsDummy) {
  CTaInterfacePtr<IDOMNode> sp = Wrap<CTaDomNode, IDOMNode>(Element("box"));
  Mark();
  CString strText;
  EXPECT_EQ(sp->GetDummy(strText), TA_OK);
  EXPECT_EQ(strText, "GetDummy");
  BOOL b = FALSE;
  CTaNPObjectPtr op;
  COut<IDOMNode> out;
  EXPECT_EQ(sp->IsSameNode(sp, &b), TA_E_NOTIMPL);
  EXPECT_EQ(sp->GetNodeObject(op), TA_E_NOTIMPL);
  EXPECT_EQ(sp->GetNodeName(strText), TA_E_NOTIMPL);
  EXPECT_EQ(sp->AppendChild(sp, &out), TA_E_NOTIMPL);
  EXPECT_EQ(Reports(), Times(4, "FALSE"));
  EXPECT_EQ(m_browser.TotalCalls(), 0);
}

TEST_F(CElementTest, ElementWrappersGiveTheirObjectAndDummy) {
  CTaInterfacePtr<IDOMElement> sp = Wrap<CTaDomElement, IDOMElement>(Element("box"));
  Mark();
  CTaNPObjectPtr op(Element("inner").Np());  // released before the copy is taken
  EXPECT_EQ(sp->GetNodeObject(op), TA_OK);
  EXPECT_EQ(LabelOf(op), "div#box");
  EXPECT_EQ(sp->GetElementObject(op), TA_OK);
  CString strText;
  EXPECT_EQ(sp->GetDummy(strText), TA_OK);
  EXPECT_EQ(strText, "GetDummy");
  EXPECT_EQ(Trace(),
            (Lines{"retainobject div#inner", "releaseobject div#inner", "retainobject div#box",
                   "releaseobject div#box", "retainobject div#box"}));
}

TEST_F(CElementTest, AMissingAttributeIsEmpty) {
  CTaInterfacePtr<IDOMElement> sp = Wrap<CTaDomElement, IDOMElement>(Element("box"));
  Mark();
  CString strValue = "?";
  EXPECT_EQ(sp->GetAttribute("lang", strValue), TA_OK);
  EXPECT_EQ(strValue, "");
  EXPECT_EQ(Reports(), Lines{});
}

TEST_F(CElementTest, ListenersAreAddedAndRemoved) {
  CScriptObject& listener = m_browser.Make<CScriptObject>(m_browser, "listener");
  CTaInterfacePtr<IDOMEventTarget> sp = Wrap<CTaDomHtmlElement, IDOMEventTarget>(Element("box"));
  CTaNPObjectPtr opListener(listener.Np());
  EXPECT_EQ(sp->AddEventListener("click", opListener, TRUE), TA_OK);
  EXPECT_EQ(Element("box").ListenerCount("click"), 1);
  EXPECT_EQ(sp->RemoveEventListener("click", opListener, FALSE), TA_OK);
  EXPECT_EQ(Element("box").ListenerCount("click"), 1);  // another phase
  EXPECT_EQ(sp->RemoveEventListener("click", opListener, TRUE), TA_OK);
  EXPECT_EQ(Element("box").ListenerCount("click"), 0);
}

TEST_F(CElementTest, ADispatchedEventReachesTheListenersAndTellsWhetherItWasCancelled) {
  CTaInterfacePtr<IDOMDocumentEvent> spDocument =
      Wrap<CTaDomDocument, IDOMDocumentEvent>(m_page.Document());
  CTaInterfacePtr<IDOMEvent> spEvent;
  ASSERT_EQ(spDocument->CreateEvent("HTMLEvents", spEvent.Receive()), TA_OK);
  ASSERT_EQ(spEvent->InitEvent("submit", TRUE, TRUE), TA_OK);
  std::string seen;
  Element("box").AddListener("submit", [&](CEvent& event) { seen = event.EventType(); });
  CTaInterfacePtr<IDOMEventTarget> spTarget =
      Wrap<CTaDomHtmlElement, IDOMEventTarget>(Element("inner"));
  BOOL bNotCancelled = FALSE;
  EXPECT_EQ(spTarget->DispatchEvent(spEvent, &bNotCancelled), TA_OK);
  EXPECT_TRUE(bNotCancelled);
  EXPECT_EQ(seen, "submit");  // bubbled up to the box

  Element("box").AddListener("submit", [](CEvent& event) { event.Call("preventDefault"); });
  EXPECT_EQ(spTarget->DispatchEvent(spEvent, &bNotCancelled), TA_OK);
  EXPECT_FALSE(bNotCancelled);
}

TEST_F(CElementTest, ReservedOperationsAreNotImplemented) {
  CTaInterfacePtr<IDOMHtmlElement> spElement =
      Wrap<CTaDomHtmlElement, IDOMHtmlElement>(Element("box"));
  CTaInterfacePtr<IDOMHtmlBodyElement> spBody =
      Wrap<CTaDomHtmlBodyElement, IDOMHtmlBodyElement>(m_page.Body());
  CTaInterfacePtr<IDOMHtmlElement> spBodyElement;
  spBodyElement.QueryFrom(spBody.Get(), IID_IDOMHtmlElement);
  CTaInterfacePtr<IDOMHtmlObjectElement> spObject =
      Wrap<CTaDomHtmlFlashObjectElement, IDOMHtmlObjectElement>(Element("movie"));
  CTaInterfacePtr<IDOMWindowCollection> spFrames =
      Wrap<CTaDomWindowCollection, IDOMWindowCollection>(
          *m_page.Window().Get("frames").PageObject());
  CTaInterfacePtr<IDOMHistory> spHistory = Wrap<CTaDomHistory, IDOMHistory>(m_page.History());
  CTaInterfacePtr<IDOMCSSStyleDeclaration> spStyle =
      Wrap<CTaDomCSSStyleDeclaration, IDOMCSSStyleDeclaration>(Element("box").Style());
  CTaInterfacePtr<IDOMEvent> spEvent = Wrap<CTaDomEvent, IDOMEvent>(ClickEvent());
  struct CCase {
    const char* name;
    std::function<TARESULT()> call;
    Lines reports;
  } cases[] = {
      {"IDOMHtmlElement", [&] { return spElement->ReservedElement(nullptr); }, {"FALSE"}},
      {"IDOMHtmlBodyElement", [&] { return spBody->ReservedElement(nullptr); }, {"FALSE"}},
      {"body's IDOMHtmlElement",
       [&] { return spBodyElement->ReservedElement(nullptr); },
       {"FALSE"}},
      {"IDOMHtmlObjectElement", [&] { return spObject->ReservedElement(nullptr); }, {"FALSE"}},
      {"IDOMWindowCollection", [&] { return spFrames->ReservedCollection(); }, {"FALSE"}},
      {"IDOMHistory", [&] { return spHistory->ReservedHistory(nullptr); }, {}},
      {"IDOMCSSStyleDeclaration 2",
       [&] { return spStyle->ReservedStyle2(nullptr, nullptr); },
       {"FALSE"}},
      {"IDOMCSSStyleDeclaration 3",
       [&] { return spStyle->ReservedStyle3(nullptr, nullptr, nullptr); },
       {"FALSE"}},
      {"IDOMEvent 1", [&] { return spEvent->ReservedEvent1(nullptr); }, {"FALSE"}},
      {"IDOMEvent 2", [&] { return spEvent->ReservedEvent2(nullptr); }, {"FALSE"}},
      {"IDOMEvent 3", [&] { return spEvent->ReservedEvent3(nullptr); }, {"FALSE"}},
      {"IDOMEvent 4", [&] { return spEvent->ReservedEvent4(nullptr); }, {"FALSE"}},
      {"IDOMEvent 5", [&] { return spEvent->ReservedEvent5(nullptr); }, {"FALSE"}},
  };
  for (const CCase& c : cases) {
    Mark();
    EXPECT_EQ(c.call(), TA_E_NOTIMPL) << c.name;
    EXPECT_EQ(Reports(), c.reports) << c.name;
    EXPECT_EQ(m_browser.TotalCalls(), 0) << c.name;
  }
}

TEST_F(CElementTest, WrappersOfAWindowAndItsFramesWorkOnTheirObjects) {
  // The frames collection has no offsets: the element operations fail as theirs do.
  CTaInterfacePtr<IDOMHtmlElementMetrics> sp = Wrap<CTaDomWindowCollection, IDOMHtmlElementMetrics>(
      *m_page.Window().Get("frames").PageObject());
  int nTop = kIntMarker;
  Mark();
  EXPECT_EQ(sp->GetOffsetTop(&nTop), TA_E_FAIL);
  EXPECT_EQ(nTop, kIntMarker);
  EXPECT_EQ(Reports(), Lines{"FALSE"});
}

}  // namespace
