// The input-field wrapper beyond its operation table: the selection from other threads, the
// page text in the ANSI code page and as the browser's bytes, the form of a field.
#include <cstdlib>

#include "npruntimesdk/TaDomHtmlFormElement.h"
#include "npruntimesdk/TaDomHtmlInputElement.h"
#include "npruntimesdk/npngate.h"
#include "tests/dom/DomTest.h"

namespace {

// Sets the ANSI code page for the life of the object.
class CCodePage {
 public:
  explicit CCodePage(const char* acp) {
    const char* old = getenv("ZEROD_ACP");
    m_bHad = old != nullptr;
    if (old) m_old = old;
    setenv("ZEROD_ACP", acp, 1);
  }
  ~CCodePage() {
    if (m_bHad)
      setenv("ZEROD_ACP", m_old.c_str(), 1);
    else
      unsetenv("ZEROD_ACP");
  }

 private:
  bool m_bHad;
  std::string m_old;
};

class CInputTest : public CDomTest {
 protected:
  CInputTest() : m_field(Element("user")) { m_field.Select(1, 4); }

  // Starts the layer again for the instance in another browser.
  void Reclassify(const char* userAgent) {
    m_browser.SetUserAgent(userAgent);
    TermNpRuntimeSdk(m_pFactory);
    m_pFactory = InitNpRuntimeSdk(m_browser.Table(), m_npp);
  }

  CTaInterfacePtr<IDOMHtmlInputSelection> Selection() {
    return Wrap<CTaDomHtmlInputElement, IDOMHtmlInputSelection>(m_field);
  }
  CTaInterfacePtr<IDOMHtmlInputElement> Input(CElement& field) {
    return Wrap<CTaDomHtmlInputElement, IDOMHtmlInputElement>(field);
  }

  CElement& m_field;
};

TEST_F(CInputTest, OnFirefox36AnotherThreadsSelectionRunsOnTheMainThread) {
  CTaInterfacePtr<IDOMHtmlInputSelection> sp = Selection();
  Mark();
  int nStart = -1, nEnd = -1;
  EXPECT_EQ(m_browser.RunOnWorker([&] { return sp->GetSelectionStart(&nStart); }), TA_OK);
  EXPECT_EQ(m_browser.RunOnWorker([&] { return sp->GetSelectionEnd(&nEnd); }), TA_OK);
  EXPECT_EQ(m_browser.RunOnWorker([&] { return sp->SetSelectionStart(2); }), TA_OK);
  EXPECT_EQ(m_browser.RunOnWorker([&] { return sp->SetSelectionEnd(3); }), TA_OK);
  EXPECT_EQ(nStart, 1);
  EXPECT_EQ(nEnd, 4);
  EXPECT_EQ(m_field.SelectionStart(), 2);
  EXPECT_EQ(m_field.SelectionEnd(), 3);
  // The worker only schedules; every page access is made on the main thread.
  EXPECT_EQ(m_browser.OffMainThreadCalls(NpnFunc::pluginthreadasynccall), 4);
  EXPECT_EQ(m_browser.OffMainThreadCalls(NpnFunc::getproperty), 0);
  EXPECT_EQ(m_browser.OffMainThreadCalls(NpnFunc::setproperty), 0);
  EXPECT_EQ(m_browser.Calls(NpnFunc::getproperty), 2);
  EXPECT_EQ(m_browser.Calls(NpnFunc::setproperty), 2);
  EXPECT_EQ(Reports(), Lines{});
}

TEST_F(CInputTest, OnFirefox36TheMainThreadsSelectionRunsDirectly) {
  CTaInterfacePtr<IDOMHtmlInputSelection> sp = Selection();
  Mark();
  int nStart = -1;
  EXPECT_EQ(sp->GetSelectionStart(&nStart), TA_OK);
  EXPECT_EQ(nStart, 1);
  EXPECT_EQ(m_browser.Calls(NpnFunc::pluginthreadasynccall), 0);
  EXPECT_EQ(Trace(), ReadTrace("input#user", "selectionStart", "1"));
}

TEST_F(CInputTest, InChromeSafariAndOperaTheSelectionRunsOnTheCallingThread) {
  for (const char* agent : {UserAgent::kChrome5, UserAgent::kSafari5, UserAgent::kOpera10}) {
    SCOPED_TRACE(agent);
    Reclassify(agent);
    CTaInterfacePtr<IDOMHtmlInputSelection> sp = Selection();
    Mark();
    int nStart = -1;
    EXPECT_EQ(m_browser.RunOnWorker([&] { return sp->GetSelectionStart(&nStart); }), TA_OK);
    EXPECT_EQ(m_browser.RunOnWorker([&] { return sp->SetSelectionEnd(2); }), TA_OK);
    EXPECT_EQ(nStart, 1);
    EXPECT_EQ(m_field.SelectionEnd(), 2);
    EXPECT_EQ(m_browser.Calls(NpnFunc::pluginthreadasynccall), 0);
    EXPECT_EQ(m_browser.OffMainThreadCalls(NpnFunc::getproperty), 1);
    EXPECT_EQ(m_browser.OffMainThreadCalls(NpnFunc::setproperty), 1);
  }
}

TEST_F(CInputTest, TheOtherSelectionOperationsRunOnTheCallingThread) {
  CTaInterfacePtr<IDOMHtmlInputSelection> sp = Selection();
  Mark();
  int nLength = -1;
  EXPECT_EQ(m_browser.RunOnWorker([&] { return sp->GetTextLength(&nLength); }), TA_OK);
  EXPECT_EQ(m_browser.RunOnWorker([&] { return sp->SetSelectionRange(0, 5); }), TA_OK);
  EXPECT_EQ(nLength, 5);
  EXPECT_EQ(m_field.SelectionEnd(), 5);
  EXPECT_EQ(m_browser.Calls(NpnFunc::pluginthreadasynccall), 0);
  EXPECT_EQ(m_browser.OffMainThreadCalls(NpnFunc::getproperty), 1);
  EXPECT_EQ(m_browser.OffMainThreadCalls(NpnFunc::invoke), 1);
}

TEST_F(CInputTest, ASelectionCallThatTimesOutStillSucceeds) {
  CTaInterfacePtr<IDOMHtmlInputSelection> sp = Selection();
  Mark();
  int nStart = -1;
  // The main thread does not serve its queue: the worker gives up after 5,000 ms.
  EXPECT_EQ(m_browser.RunOnWorker([&] { return sp->SetSelectionStart(3); },
                                  CScriptedBrowser::eHoldAsyncCalls),
            TA_OK);
  EXPECT_EQ(m_browser.RunOnWorker([&] { return sp->GetSelectionStart(&nStart); },
                                  CScriptedBrowser::eHoldAsyncCalls),
            TA_OK);
  EXPECT_EQ(nStart, -1);
  EXPECT_EQ(Warnings(),
            Times(2,
                  "CTaDomHtmlInputElement::SyncPluginThreadAsyncCall()::WaitForSingleObject() "
                  "258"));
  // Run late, the calls do nothing: the caller has moved on.
  m_browser.RunAsyncCalls();
  EXPECT_EQ(m_field.SelectionStart(), 1);
  EXPECT_EQ(m_browser.Calls(NpnFunc::setproperty), 0);
}

TEST_F(CInputTest, TheBrowsersBytesArriveUnchangedAndPageTextInTheCodePage) {
  struct CCase {
    const char* acp;
    std::string page;  // UTF-8
    std::string text;  // in the code page
  } cases[] = {
      {"1252", "caf\xC3\xA9", "caf\xE9"},
      {"949", "\xED\x95\x9C\xEA\xB8\x80", "\xC7\xD1\xB1\xDB"},
      // Characters outside the code page become its default character.
      {"1252", "\xED\x95\x9C\xEA\xB8\x80", "??"},
      {"1252", "a\xE2\x82\xAC", "a\x80"},
      // Page text ends at its first NUL character.
      {"1252", std::string("ab\0cd", 5), "ab"},
  };
  CTaInterfacePtr<IDOMHtmlInputElement> sp = Input(m_field);
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.page);
    CCodePage acp(c.acp);
    m_field.SetValue(c.page);
    CString strValue;
    EXPECT_EQ(sp->GetValue(strValue), TA_OK);
    EXPECT_EQ(std::string(strValue), c.text);
    NPString npsValue = {nullptr, 0};
    EXPECT_EQ(sp->GetValueNPString(npsValue), TA_OK);
    EXPECT_EQ(std::string(npsValue.UTF8Characters, npsValue.UTF8Length), c.page);
    NPN_MemFree(const_cast<NPUTF8*>(npsValue.UTF8Characters));
  }
}

TEST_F(CInputTest, TextGoesToTheBrowserAsUtf8OfExactlyItsBytes) {
  struct CCase {
    const char* acp;
    std::string text;
    std::string page;
  } cases[] = {
      {"1252", "caf\xE9", "caf\xC3\xA9"},
      {"949", "\xC7\xD1\xB1\xDB", "\xED\x95\x9C\xEA\xB8\x80"},
      {"1252", "", ""},
  };
  CTaInterfacePtr<IDOMHtmlInputElement> sp = Input(m_field);
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.page);
    CCodePage acp(c.acp);
    Mark();
    EXPECT_EQ(sp->SetValue(c.text.c_str()), TA_OK);
    EXPECT_EQ(m_field.Value(), c.page);
    const std::string value = "\"" + c.page + "\"";
    EXPECT_EQ(Trace(),
              WriteTrace("input#user", "value", value, static_cast<int>(c.page.size()), false));
  }
}

TEST_F(CInputTest, AFieldOutsideAnyFormHasNoForm) {
  CTaInterfacePtr<IDOMHtmlInputElement> sp = Input(Element("loose"));
  Mark();
  COut<IDOMHtmlFormElement> out;
  EXPECT_EQ(sp->GetForm(&out), TA_E_FAIL);
  EXPECT_EQ(out.Text(), "kept");
  EXPECT_EQ(Reports(), Lines{});
}

TEST_F(CInputTest, AFieldsFormIsAFormWrapper) {
  CTaInterfacePtr<IDOMHtmlInputElement> sp = Input(m_field);
  CTaInterfacePtr<IDOMHtmlFormElement> spForm;
  ASSERT_EQ(sp->GetForm(spForm.Receive()), TA_OK);
  CString strName;
  EXPECT_EQ(spForm->GetName(strName), TA_OK);
  EXPECT_EQ(strName, "login");
}

TEST_F(CInputTest, NullOutPointersAreReportedByName) {
  CTaInterfacePtr<IDOMHtmlInputElement> sp = Input(m_field);
  CTaInterfacePtr<IDOMHtmlInputSelection> spSelection = Selection();
  Mark();
  EXPECT_EQ(sp->GetMaxLength(nullptr), TA_E_FAIL);
  EXPECT_EQ(spSelection->GetTextLength(nullptr), TA_E_FAIL);
  EXPECT_EQ(spSelection->GetSelectionStart(nullptr), TA_E_FAIL);
  EXPECT_EQ(spSelection->GetSelectionEnd(nullptr), TA_E_FAIL);
  EXPECT_EQ(Reports(), (Lines{"aMaxLength", "aTextLength", "aSelectionStart", "aSelectionEnd"}));
  EXPECT_EQ(m_browser.TotalCalls(), 0);
}

}  // namespace
