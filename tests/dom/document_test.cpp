// Window, documents, typed element wrappers, forms and their controls, embedded objects,
// beyond their operation tables.
#include "npruntimesdk/TaDomDocument.h"
#include "npruntimesdk/TaDomHtmlCollection.h"
#include "npruntimesdk/TaDomHtmlDocument.h"
#include "npruntimesdk/TaDomHtmlFlashObjectElement.h"
#include "npruntimesdk/TaDomHtmlFormElement.h"
#include "npruntimesdk/TaDomUtil.h"
#include "npruntimesdk/TaDomWindow.h"
#include "tests/dom/DomTest.h"

namespace {

using CDocumentTest = CDomTest;

// What kind of wrapper an object is, by the identifiers it answers: "input", "form",
// "flash object", "object", or "node" for a plain node.
std::string Kind(ITaUnknown* p) {
  const std::pair<const char*, IID> kinds[] = {
      {"input", IID_IDOMHtmlInputElement},
      {"form", IID_IDOMHtmlFormElement},
      {"flash", IID_IDOMHtmlFlashObjectElement},
      {"object", IID_IDOMHtmlObjectElement},
  };
  auto answers = [p](const IID& iid) {
    void* pv = nullptr;
    if (p->QueryInterface(iid, &pv) != TA_OK) return false;
    static_cast<ITaUnknown*>(pv)->Release();
    return true;
  };
  std::string kind;
  for (const auto& [name, iid] : kinds)
    if (answers(iid)) kind += kind.empty() ? name : std::string(" ") + name;
  if (kind.empty() && answers(IID_IDOMNode) && !answers(IID_IDOMElement)) kind = "node";
  return kind;
}

TEST_F(CDocumentTest, ElementsAreWrappedByTagAndType) {
  CElement& body = m_page.Body();
  struct CCase {
    CElement* element;
    std::string kind;  // "" for none
  } cases[] = {
      {&Element("user"), "input"},
      {&Element("login"), "form"},
      {&Element("movie"), "flash object"},
      // Tag and type are compared in lower case.
      {&body.AddEmbed("Application/X-Shockwave-Flash", "shout"), "flash object"},
      {&body.AddObject("application/x-shockwave-flash", "plain"), "flash object"},
      // A parameter after the type makes it another type.
      {&body.AddEmbed("application/x-shockwave-flash; version=10", "versioned"), "object"},
      {&body.AddObject("", "untyped"), "object"},
      {&body.Add("OBJECT", "upper"), "object"},
      {&Element("box"), ""},
      {&Element("city"), ""},
  };
  CTaInterfacePtr<IDOMHtmlDocument> spDocument =
      Wrap<CTaDomHtmlDocument, IDOMHtmlDocument>(m_page.Document());
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.element->Label());
    Mark();
    COut<IDOMHtmlElement> out;
    const TARESULT rv = spDocument->GetElementFromObject(Hold(*c.element), &out);
    if (c.kind.empty()) {
      EXPECT_EQ(rv, TA_E_FAIL);
      EXPECT_EQ(out.Text(), "null");
      EXPECT_EQ(Reports(), (Lines{"FALSE", "FALSE"}));
    } else {
      ASSERT_EQ(rv, TA_OK);
      EXPECT_EQ(Kind(out.Get()), c.kind);
      EXPECT_EQ(Reports(), Lines{});
    }
  }
}

TEST_F(CDocumentTest, TheTypeOfAnObjectIsReadThroughGetAttribute) {
  IDOMHtmlElement* pElement = nullptr;
  Mark();
  ASSERT_EQ(CTaDomUtil::CreateHtmlElement(m_npp, Hold(Element("movie")), &pElement), TA_OK);
  EXPECT_EQ(Trace(), Join({{"retainobject embed#movie", "retainobject embed#movie",
                            "getstringidentifier tagName", "hasproperty embed#movie.tagName",
                            "getproperty embed#movie.tagName", "releasevariantvalue \"EMBED\"",
                            "releaseobject embed#movie", "retainobject embed#movie"},
                           CallTrace("embed#movie", "getAttribute", "\"type\"",
                                     "\"application/x-shockwave-flash\"", {4}),
                           {"releaseobject embed#movie"},
                           Times(5, "retainobject embed#movie"),
                           {"releaseobject embed#movie"}}));
  pElement->Release();
}

TEST_F(CDocumentTest, AnObjectWithoutReadableTypeIsAPlainObject) {
  struct CCase {
    const char* name;
    std::function<void(CElement&)> spoil;
    Lines reports;
  } cases[] = {
      {"no getAttribute", [](CElement& e) { e.Remove("getAttribute"); }, {"FALSE"}},
      {"failing getAttribute", [](CElement& e) { e.Fail("getAttribute"); }, {"FALSE"}},
      // Not a string (null for a missing attribute): quietly no type.
      {"type attribute missing",
       [](CElement& e) {
         e.DefineMethod("getAttribute", [](const CValues&) { return CValue::Null(); });
       },
       {}},
  };
  for (const CCase& c : cases) {
    CElement& embed = m_page.Body().AddEmbed("application/x-shockwave-flash");
    c.spoil(embed);
    Mark();
    IDOMHtmlElement* pElement = nullptr;
    ASSERT_EQ(CTaDomUtil::CreateHtmlElement(m_npp, Hold(embed), &pElement), TA_OK) << c.name;
    EXPECT_EQ(Kind(pElement), "object") << c.name;
    EXPECT_EQ(Reports(), c.reports) << c.name;
    pElement->Release();
  }
}

TEST_F(CDocumentTest, OnlyInputFieldsAreFoundById) {
  m_page.Body().AddTextArea("notes");
  CTaInterfacePtr<IDOMDocument> sp = Wrap<CTaDomDocument, IDOMDocument>(m_page.Document());
  for (const char* id : {"notes", "city", "go", "box", "nowhere"}) {
    SCOPED_TRACE(id);
    Mark();
    COut<IDOMHtmlElement> out;
    EXPECT_EQ(sp->GetElementById(id, &out), TA_E_FAIL);
    EXPECT_EQ(out.Text(), "null");
    EXPECT_EQ(Reports(), Lines{"FALSE"});
  }
  CTaInterfacePtr<IDOMHtmlElement> spUser;
  ASSERT_EQ(sp->GetElementById("user", spUser.Receive()), TA_OK);
  EXPECT_EQ(Kind(spUser), "input");
}

TEST_F(CDocumentTest, AFocusedLinkIsNoActiveElement) {
  CElement& link = m_page.Body().Add("a", "help");
  m_page.Focus(&link);
  CTaInterfacePtr<IDOMDocument> sp = Wrap<CTaDomDocument, IDOMDocument>(m_page.Document());
  Mark();
  COut<IDOMHtmlElement> out;
  EXPECT_EQ(sp->GetActiveElement(&out), TA_E_FAIL);
  EXPECT_EQ(out.Text(), "null");
  EXPECT_EQ(Reports(), Lines{});
}

TEST_F(CDocumentTest, TheWindowsDocumentIsAnHtmlDocument) {
  CTaInterfacePtr<IDOMWindow> spWindow;
  ASSERT_EQ(m_pFactory->GetWindow(spWindow.Receive()), TA_OK);
  CTaInterfacePtr<IDOMDocument> spDocument, spOther;
  ASSERT_EQ(spWindow->GetDocument(spDocument.Receive()), TA_OK);
  ASSERT_EQ(spWindow->GetDocument(spOther.Receive()), TA_OK);
  EXPECT_NE(spDocument.Get(), spOther.Get());  // a new wrapper each time
  CTaInterfacePtr<IDOMHtmlDocument> spHtml;
  ASSERT_EQ(spHtml.QueryFrom(spDocument.Get(), IID_IDOMHtmlDocument), TA_OK);
  CString strUrl, strCookie;
  EXPECT_EQ(spHtml->GetURL(strUrl), TA_OK);
  EXPECT_EQ(spHtml->GetCookie(strCookie), TA_OK);
  EXPECT_EQ(strUrl, "https://bank.example/login");
  EXPECT_EQ(strCookie, "sid=42");
  // The IDOMDocument operations of the HTML document are those of the document.
  CTaInterfacePtr<IDOMHtmlElement> spUser;
  EXPECT_EQ(spHtml->GetElementById("user", spUser.Receive()), TA_OK);
}

TEST_F(CDocumentTest, AFramesParentIsThePagesWindow) {
  CTaInterfacePtr<IDOMWindow> spFrame =
      Wrap<CTaDomWindow, IDOMWindow>(m_page.Frames()[0]->Window());
  CTaInterfacePtr<IDOMWindow> spParent;
  ASSERT_EQ(spFrame->GetParent(spParent.Receive()), TA_OK);
  CTaInterfacePtr<IDOMWindowCollection> spFrames;
  ASSERT_EQ(spParent->GetFrames(spFrames.Receive()), TA_OK);
  int nFrames = 0;
  EXPECT_EQ(spFrames->GetLength(&nFrames), TA_OK);
  EXPECT_EQ(nFrames, 1);
  CTaInterfacePtr<IDOMElement> spElement;
  ASSERT_EQ(spElement.QueryFrom(spParent.Get(), IID_IDOMElement), TA_OK);
  CTaNPObjectPtr opWindow;
  spElement->GetElementObject(opWindow);
  EXPECT_EQ(LabelOf(opWindow), "window");
}

TEST_F(CDocumentTest, AFormsControlsAreFieldsAndNodes) {
  CTaInterfacePtr<IDOMHtmlFormElement> spForm =
      Wrap<CTaDomHtmlFormElement, IDOMHtmlFormElement>(Element("login"));
  CTaInterfacePtr<IDOMHtmlCollection> spControls;
  ASSERT_EQ(spForm->GetElements(spControls.Receive()), TA_OK);
  int nLength = 0;
  EXPECT_EQ(spControls->GetLength(&nLength), TA_OK);
  EXPECT_EQ(nLength, 4);
  // Two text fields, a select list, a button.
  const char* const kinds[] = {"input", "input", "node", "node"};
  for (int i = 0; i < nLength; ++i) {
    CTaInterfacePtr<IDOMNode> spItem;
    ASSERT_EQ(spControls->Item(i, spItem.Receive()), TA_OK) << i;
    EXPECT_EQ(Kind(spItem), kinds[i]) << i;
  }
  Mark();
  COut<IDOMNode> out;
  EXPECT_EQ(spControls->Item(nLength, &out), TA_E_FAIL);
  EXPECT_EQ(out.Text(), "null");
  EXPECT_EQ(Reports(), Lines{"FALSE"});

  // A select list by name: a node whose only working operation is GetDummy.
  CTaInterfacePtr<IDOMNode> spCity;
  ASSERT_EQ(spControls->NamedItem("city", spCity.Receive()), TA_OK);
  CString strText;
  EXPECT_EQ(spCity->GetDummy(strText), TA_OK);
  EXPECT_EQ(spCity->GetNodeName(strText), TA_E_NOTIMPL);
}

TEST_F(CDocumentTest, AResetFormHasItsFieldsDefaults) {
  Element("user").SetValue("mallory");
  CTaInterfacePtr<IDOMHtmlFormElement> spForm =
      Wrap<CTaDomHtmlFormElement, IDOMHtmlFormElement>(Element("login"));
  EXPECT_EQ(spForm->Reset(), TA_OK);
  EXPECT_EQ(Element("user").Value(), "alice");
}

TEST_F(CDocumentTest, AMovieThatAnswersNothingGivesAnEmptyResponse) {
  Element("movie").DefineMethod("CallFunction", [](const CValues& args) {
    EXPECT_EQ(args, CValues{"<invoke name=\"ping\"/>"});  // the request, unchanged
    return CValue();
  });
  CTaInterfacePtr<IDOMHtmlFlashObjectElement> sp =
      Wrap<CTaDomHtmlFlashObjectElement, IDOMHtmlFlashObjectElement>(Element("movie"));
  Mark();
  CString strResponse = "?";
  EXPECT_EQ(sp->CallFunction("<invoke name=\"ping\"/>", strResponse), TA_OK);
  EXPECT_EQ(strResponse, "");
  EXPECT_EQ(Reports(), Lines{"FALSE"});
}

TEST_F(CDocumentTest, NullOutPointersAreReportedByName) {
  CTaInterfacePtr<IDOMHtmlFormElement> spForm =
      Wrap<CTaDomHtmlFormElement, IDOMHtmlFormElement>(Element("login"));
  CTaInterfacePtr<IDOMHtmlCollection> spControls = Wrap<CTaDomHtmlCollection, IDOMHtmlCollection>(
      *Element("login").Get("elements").PageObject());
  Mark();
  EXPECT_EQ(spForm->GetElements(nullptr), TA_E_FAIL);
  EXPECT_EQ(spControls->GetLength(nullptr), TA_E_FAIL);
  EXPECT_EQ(Reports(), (Lines{"_retval", "pnLength"}));
  EXPECT_EQ(m_browser.TotalCalls(), 0);
}

}  // namespace
