// Fixture of the DOM layer tests: a scripted browser with a bank's login page, a plug-in
// instance on it and the layer started for that instance; the trace and the reports of one
// operation.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "npruntimesdk/TaInterfacePtr.h"
#include "npruntimesdk/npruntimesdk.h"
#include "testing/browser/ScriptedBrowser.h"
#include "testing/log/LogCapture.h"

using Lines = std::vector<std::string>;

// Outcome of one operation: its result, what its out parameter holds, and the assertion
// reports it wrote.
struct COutcome {
  TARESULT rv;
  std::string out;
  Lines reports;

  bool operator==(const COutcome& other) const = default;
};
void PrintTo(const COutcome& outcome, std::ostream* os);

// Text of a result code: "TA_OK", "TA_E_FAIL", ...
std::string ResultName(TARESULT rv);

// The page (title "Bank", cookie "sid=42"):
//   body > form#login > input#user (value "alice", maxlength 12), input#pin (password),
//                       select#city, button#go
//        > div#box (title "Hello") > div#inner
//        > embed#movie (Flash)
//        > input#loose (outside any form)
//   and one frame.
class CDomEnv {
 public:
  CDomEnv();
  ~CDomEnv();
  CDomEnv(const CDomEnv&) = delete;
  CDomEnv& operator=(const CDomEnv&) = delete;

  // Starts recording: the browser's trace and the reports from here on.
  void Mark();
  // Ends recording: the operation's outcome, with the trace kept for Traced().
  COutcome Done(TARESULT rv, const std::string& out);
  const Lines& Traced() const { return m_traced; }
  Lines Trace() const { return m_browser.Trace(); }
  // Assertion messages (level "ASS") and warnings reported since Mark.
  Lines Reports() const { return m_pLog->Messages("ASS"); }
  Lines Warnings() const { return m_pLog->Messages("WAR"); }

  CElement& Element(const std::string& id) { return *m_page.ElementById(id); }
  // Objects the page makes on request, made once: document.getElementsByTagName("input"), and
  // an HTMLEvents event initialised as a bubbling, cancelable "click".
  CScriptObject& InputList();
  CEvent& ClickEvent();
  // A holder of a page object (one browser reference, released with the holder).
  static CTaNPObjectPtr Hold(CScriptObject& object) { return CTaNPObjectPtr(object.Np()); }
  // A new wrapper of class T around a page object, as its interface I with one reference.
  // Via names the base of T that leads to I where T has more than one.
  template <class T, class I, class Via = T>
  CTaInterfacePtr<I> Wrap(CScriptObject& object) {
    return CTaInterfacePtr<I>(static_cast<I*>(static_cast<Via*>(new T(m_npp, Hold(object)))));
  }

  CScriptedBrowser m_browser;
  CPage& m_page;
  NPP m_npp;
  CTaFactory* m_pFactory;

 private:
  std::unique_ptr<CLogCapture> m_pLog;
  Lines m_traced;
  CScriptObject* m_pInputList = nullptr;
  CEvent* m_pClickEvent = nullptr;
};

class CDomTest : public ::testing::Test, public CDomEnv {};

// The page object behind a scripting-object holder ("" for none).
std::string LabelOf(const CTaNPObjectPtr& op);

// An out parameter of interface type: starts as a marker that no operation writes, and
// releases what an operation handed out.
template <class I>
class COut {
 public:
  COut() : m_p(Marker()) {}
  ~COut() {
    if (m_p && m_p != Marker()) m_p->Release();
  }
  I** operator&() { return &m_p; }
  I* Get() const { return m_p; }
  // "kept", "null" or "wrapper".
  std::string Text() const { return m_p == Marker() ? "kept" : m_p ? "wrapper" : "null"; }

 private:
  static I* Marker() { return reinterpret_cast<I*>(static_cast<uintptr_t>(0x5a5a0)); }
  I* m_p;
};

// Out texts of plain values: "kept" while the marker is unchanged.
std::string OutText(const CString& str);  // marker "?"
std::string OutText(int n);               // marker kIntMarker
constexpr int kIntMarker = -7777;

// Expected traces of the scripting procedures.
// Reading obj.name that answers result, with the calls made while the result is held between.
Lines ReadTrace(const std::string& obj, const std::string& name, const std::string& result,
                const Lines& between = {});
// Calling obj.name(args) that answers result; strings lists the byte counts of the string
// arguments the layer makes, in order.
Lines CallTrace(const std::string& obj, const std::string& name, const std::string& args,
                const std::string& result, std::initializer_list<int> strings = {},
                const Lines& between = {});
// Writing obj.name = value (nBytes: the string's byte count, -1 for a number).
Lines WriteTrace(const std::string& obj, const std::string& name, const std::string& value,
                 int nBytes, bool bPresenceCheck);
// A child wrapper made around label: a holder for the construction and nHolders of its own.
Lines ChildTrace(const std::string& label, int nHolders);
// The typed wrapper of an input field made from an element result: a holder, the tag name read
// through a copy of it, the wrapper's four holders, and the holder's release.
Lines InputWrapperTrace(const std::string& label);
// n copies of one line.
inline Lines Times(int n, const std::string& line) { return Lines(n, line); }
Lines Join(std::initializer_list<Lines> parts);
