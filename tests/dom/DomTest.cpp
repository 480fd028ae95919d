#include "tests/dom/DomTest.h"

#include <ostream>

CDomEnv::CDomEnv()
    : m_page(m_browser.OpenPage("https://bank.example/login")),
      m_npp(m_page.NewInstance().Npp()),
      m_pFactory(InitNpRuntimeSdk(m_browser.Table(), m_npp)),
      m_pLog(std::make_unique<CLogCapture>()) {
  m_page.SetTitle("Bank").SetCookie("sid=42");
  CElement& form = m_page.Body().AddForm("login");
  form.AddInput("user", "text", "alice").SetAttribute("maxlength", "12");
  form.AddInput("pin", "password");
  form.AddSelect("city");
  form.AddButton("go");
  CElement& box = m_page.Body().Add("div", "box");
  box.SetAttribute("title", "Hello");
  box.Add("div", "inner");
  m_page.Body().AddEmbed("application/x-shockwave-flash", "movie");
  m_page.Body().AddInput("loose");
  m_page.AddFrame("https://bank.example/news");
}

CDomEnv::~CDomEnv() {
  if (m_pFactory) TermNpRuntimeSdk(m_pFactory);
  // Every wrapper is gone by now: the browser holds no reference or block for the plug-in.
  EXPECT_EQ(m_browser.Leaks(), Lines{});
  EXPECT_EQ(m_browser.Errors(), Lines{});
}

CScriptObject& CDomEnv::InputList() {
  if (!m_pInputList)
    m_pInputList = m_page.Document().Call("getElementsByTagName", {"input"}).PageObject();
  return *m_pInputList;
}

CEvent& CDomEnv::ClickEvent() {
  if (!m_pClickEvent) {
    m_pClickEvent = &m_page.CreateEvent("HTMLEvents");
    m_pClickEvent->Call("initEvent", {"click", true, true});
  }
  return *m_pClickEvent;
}

void CDomEnv::Mark() {
  m_browser.ResetCounts();
  m_pLog = std::make_unique<CLogCapture>();
}

COutcome CDomEnv::Done(TARESULT rv, const std::string& out) {
  m_traced = m_browser.Trace();
  return COutcome{rv, out, Reports()};
}

std::string LabelOf(const CTaNPObjectPtr& op) {
  CScriptObject* p = CScriptObject::FromNp(op.Get());
  return p ? p->Label() : std::string();
}

std::string OutText(const CString& str) { return str == "?" ? "kept" : std::string(str); }

std::string OutText(int n) { return n == kIntMarker ? "kept" : std::to_string(n); }

std::string ResultName(TARESULT rv) {
  switch (rv) {
    case TA_OK:
      return "TA_OK";
    case TA_E_NOTIMPL:
      return "TA_E_NOTIMPL";
    case TA_E_NOINTERFACE:
      return "TA_E_NOINTERFACE";
    case TA_E_POINTER:
      return "TA_E_POINTER";
    case TA_E_FAIL:
      return "TA_E_FAIL";
  }
  return std::to_string(rv);
}

void PrintTo(const COutcome& outcome, std::ostream* os) {
  *os << "{" << ResultName(outcome.rv) << ", \"" << outcome.out << "\", {";
  for (size_t i = 0; i < outcome.reports.size(); ++i)
    *os << (i ? ", \"" : "\"") << outcome.reports[i] << "\"";
  *os << "}}";
}

Lines Join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Lines ReadTrace(const std::string& obj, const std::string& name, const std::string& result,
                const Lines& between) {
  return Join({{"getstringidentifier " + name, "hasproperty " + obj + "." + name,
                "getproperty " + obj + "." + name},
               between,
               {"releasevariantvalue " + result}});
}

Lines CallTrace(const std::string& obj, const std::string& name, const std::string& args,
                const std::string& result, std::initializer_list<int> strings,
                const Lines& between) {
  Lines trace = {"getstringidentifier " + name, "hasmethod " + obj + "." + name};
  for (int n : strings) trace.push_back("memalloc " + std::to_string(n));
  trace.push_back("invoke " + obj + "." + name + "(" + args + ")");
  trace.insert(trace.end(), between.begin(), between.end());
  trace.push_back("releasevariantvalue " + result);
  // The string arguments the layer made, released after the result.
  size_t at = 0;
  for (int i = 0; i < static_cast<int>(strings.size()); ++i) {
    // Arguments are described in order, separated by ", "; strings are the quoted ones.
    at = args.find('"', at);
    const size_t end = args.find('"', at + 1);
    trace.push_back("releasevariantvalue " + args.substr(at, end - at + 1));
    at = end + 1;
  }
  return trace;
}

Lines WriteTrace(const std::string& obj, const std::string& name, const std::string& value,
                 int nBytes, bool bPresenceCheck) {
  Lines trace = {"getstringidentifier " + name};
  if (bPresenceCheck) trace.push_back("hasproperty " + obj + "." + name);
  if (nBytes >= 0) trace.push_back("memalloc " + std::to_string(nBytes));
  trace.push_back("setproperty " + obj + "." + name + " = " + value);
  trace.push_back("releasevariantvalue " + value);
  return trace;
}

Lines ChildTrace(const std::string& label, int nHolders) {
  return Join({{"retainobject " + label},
               Times(nHolders, "retainobject " + label),
               {"releaseobject " + label}});
}

Lines InputWrapperTrace(const std::string& label) {
  return Join({{"retainobject " + label, "retainobject " + label, "getstringidentifier tagName",
                "hasproperty " + label + ".tagName", "getproperty " + label + ".tagName",
                "releasevariantvalue \"INPUT\"", "releaseobject " + label},
               Times(4, "retainobject " + label),
               {"releaseobject " + label}});
}
