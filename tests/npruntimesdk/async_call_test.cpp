// Synchronous main-thread calls: a real second thread, the time-out, and late handlers.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "npruntimesdk/TaNpnGate.h"
#include "npruntimesdk/npngate.h"
#include "testing/browser/ScriptedBrowser.h"
#include "testing/log/LogCapture.h"

namespace {

enum { eReadSelectionStart = 1, eWriteSelectionStart = 2, eSlowRead = 3 };

// Reads and writes a field's selection through the browser, as the input-field wrapper does.
class CSelectionTarget : public CTaAsyncCallTarget {
 public:
  CSelectionTarget(NPP npp, NPObject* pField) : m_npp(npp), m_pField(pField) {}
  virtual ~CSelectionTarget() = default;

  BOOL RunAsyncCall(int id, INT_PTR pValue) override {
    m_runThread = std::this_thread::get_id();
    NPIdentifier name = NPN_GetStringIdentifier("selectionStart");
    switch (id) {
      case eSlowRead:
        std::this_thread::sleep_for(std::chrono::milliseconds(TA_ASYNC_CALL_TIMEOUT + 700));
        [[fallthrough]];
      case eReadSelectionStart: {
        NPVariant value;
        if (!NPN_GetProperty(m_npp, m_pField, name, &value)) return TRUE;
        *reinterpret_cast<int*>(pValue) = value.value.intValue;
        NPN_ReleaseVariantValue(&value);
        m_bFinished = true;
        return TRUE;
      }
      case eWriteSelectionStart: {
        NPVariant value;
        INT32_TO_NPVARIANT(static_cast<int32_t>(pValue), value);
        NPN_SetProperty(m_npp, m_pField, name, &value);
        return TRUE;
      }
    }
    return FALSE;
  }

  std::thread::id m_runThread;
  std::atomic<bool> m_bFinished{false};

 private:
  NPP m_npp;
  NPObject* m_pField;
};

class AsyncCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitNpnGate(m_browser.Table()), NPERR_NO_ERROR);
    m_field.SetValue("hello world").Select(4, 4);
    m_hEvent = CreateEventA(NULL, TRUE, TRUE, NULL);
    ASSERT_NE(m_hEvent, nullptr);
  }
  void TearDown() override {
    if (m_hEvent) CloseHandle(m_hEvent);
  }
  TaAsyncCallParam Param(CTaAsyncCallTarget* pTarget, int id, INT_PTR pValue) {
    return TaAsyncCallParam{pTarget, m_hEvent, id, pValue};
  }

  CScriptedBrowser m_browser;
  CElement& m_field = m_browser.Page().Body().AddInput("user");
  NPP m_npp = m_browser.Page().NewInstance().Npp();
  HANDLE m_hEvent = nullptr;
};

TEST_F(AsyncCallTest, AWorkerThreadGetsItsResultThroughTheMainThread) {
  CSelectionTarget target(m_npp, m_field.Np());
  const int position = m_browser.RunOnWorker([&] {
    int n = -1;
    TaAsyncCallParam param = Param(&target, eReadSelectionStart, reinterpret_cast<INT_PTR>(&n));
    SyncPluginThreadAsyncCall(m_npp, AsyncCallHandler, &param);
    return n;
  });
  EXPECT_EQ(position, 4);
  EXPECT_EQ(target.m_runThread, m_browser.MainThread());
  EXPECT_EQ(m_browser.OffMainThreadCalls(NpnFunc::getproperty), 0);
  EXPECT_EQ(m_browser.OffMainThreadCalls(NpnFunc::pluginthreadasynccall), 1);

  m_browser.RunOnWorker([&] {
    TaAsyncCallParam param = Param(&target, eWriteSelectionStart, 2);
    SyncPluginThreadAsyncCall(m_npp, AsyncCallHandler, &param);
  });
  EXPECT_EQ(m_field.SelectionStart(), 2);
  EXPECT_EQ(WaitForSingleObject(m_hEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
}

// The handler never runs in time: the caller returns after 5,000 ms with the warning, its
// variable untouched. When the browser runs the handler afterwards, after the caller's
// variable, the target and the event are gone, nothing is touched (AddressSanitizer watches).
TEST_F(AsyncCallTest, ATimedOutCallReturnsAfterFiveSecondsAndItsLateHandlerIsHarmless) {
  auto* pTarget = new CSelectionTarget(m_npp, m_field.Np());
  auto* pValue = new int(-1);
  CLogCapture capture;
  const auto start = std::chrono::steady_clock::now();
  m_browser.RunOnWorker(
      [&] {
        TaAsyncCallParam param =
            Param(pTarget, eReadSelectionStart, reinterpret_cast<INT_PTR>(pValue));
        SyncPluginThreadAsyncCall(m_npp, AsyncCallHandler, &param);
      },
      CScriptedBrowser::eHoldAsyncCalls);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(TA_ASYNC_CALL_TIMEOUT));
  EXPECT_EQ(*pValue, -1);
  EXPECT_EQ(capture.Messages("WAR"),
            std::vector<std::string>{
                "CTaDomHtmlInputElement::SyncPluginThreadAsyncCall()::WaitForSingleObject() 258"});

  delete pValue;
  delete pTarget;
  CloseHandle(m_hEvent);
  m_hEvent = nullptr;
  const int gets = m_browser.Calls(NpnFunc::getproperty);
  EXPECT_EQ(m_browser.PendingAsyncCalls(), 1);
  EXPECT_EQ(m_browser.RunAsyncCalls(), 1);  // the late handler
  EXPECT_EQ(m_browser.Calls(NpnFunc::getproperty), gets);
  EXPECT_EQ(capture.Messages("ASS"), std::vector<std::string>{});
}

// The handler is already running when the caller's wait ends: the caller waits for it to
// finish, since it writes the caller's variable.
TEST_F(AsyncCallTest, ACallerWhoseHandlerIsRunningAtTheTimeOutWaitsForIt) {
  CSelectionTarget target(m_npp, m_field.Np());
  CLogCapture capture;
  bool finishedBeforeReturn = false;
  const int position = m_browser.RunOnWorker([&] {
    int n = -1;
    TaAsyncCallParam param = Param(&target, eSlowRead, reinterpret_cast<INT_PTR>(&n));
    SyncPluginThreadAsyncCall(m_npp, AsyncCallHandler, &param);
    finishedBeforeReturn = target.m_bFinished;
    return n;
  });
  EXPECT_TRUE(finishedBeforeReturn);
  EXPECT_EQ(position, 4);
  EXPECT_TRUE(capture.HasMessage(
      "CTaDomHtmlInputElement::SyncPluginThreadAsyncCall()::WaitForSingleObject() 258"));
}

TEST_F(AsyncCallTest, ABrowserBelowMinorNineteenSchedulesNothing) {
  m_browser.SetVersion(18);
  ASSERT_EQ(InitNpnGate(m_browser.Table()), NPERR_NO_ERROR);
  CSelectionTarget target(m_npp, m_field.Np());
  CLogCapture capture;
  NPN_PluginThreadAsyncCall(
      m_npp, [](void*) {}, nullptr);
  EXPECT_EQ(m_browser.Calls(NpnFunc::pluginthreadasynccall), 0);
  EXPECT_EQ(m_browser.PendingAsyncCalls(), 0);
  EXPECT_EQ(capture.Messages("ASS"), std::vector<std::string>{"FALSE"});
}

TEST_F(AsyncCallTest, BadRecordsAreReportedAndNothingIsScheduled) {
  CLogCapture capture;
  SyncPluginThreadAsyncCall(m_npp, AsyncCallHandler, nullptr);
  TaAsyncCallParam noEvent{nullptr, nullptr, eReadSelectionStart, 0};
  SyncPluginThreadAsyncCall(m_npp, AsyncCallHandler, &noEvent);
  EXPECT_EQ(capture.Messages("ASS"),
            (std::vector<std::string>{"pCallParam != NULL", "callparam.hAsyncCallEvent", "FALSE"}));
  EXPECT_EQ(m_browser.Calls(NpnFunc::pluginthreadasynccall), 0);
}

// The handler's own checks, run directly on the main thread.
struct CHandlerCase {
  const char* name;
  bool withTarget;
  int id;
  bool withEvent;
  std::vector<std::string> reports;
  bool signalled;
};

TEST_F(AsyncCallTest, TheHandlerReportsBadRecordsAndStillSignals) {
  const CHandlerCase cases[] = {
      {"valid", true, eWriteSelectionStart, true, {}, true},
      {"unknown id 0",
       true,
       eUnknownAsyncCallID,
       true,
       {"pCallParam->id != eUnknownAsyncCallID", "FALSE"},
       true},
      {"id the target does not know", true, 42, true, {"FALSE"}, true},
      {"no target", false, eWriteSelectionStart, true, {"pCallParam->pCallback"}, true},
      {"no event", true, eWriteSelectionStart, false, {"pCallParam->hAsyncCallEvent"}, false},
  };
  CSelectionTarget target(m_npp, m_field.Np());
  for (const CHandlerCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetEvent(m_hEvent);
    TaAsyncCallParam param{c.withTarget ? &target : nullptr, c.withEvent ? m_hEvent : nullptr, c.id,
                           1};
    CLogCapture capture;
    AsyncCallHandler(&param);
    EXPECT_EQ(capture.Messages("ASS"), c.reports);
    EXPECT_EQ(WaitForSingleObject(m_hEvent, 0) == WAIT_OBJECT_0, c.signalled);
  }
  CLogCapture capture;
  AsyncCallHandler(nullptr);
  EXPECT_EQ(capture.Messages("ASS"), std::vector<std::string>{"pCallParam != NULL"});
}

}  // namespace
