// The browser function gate: table sizes, versions, missing members, pass-through, rewrites.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "npruntimesdk/TaNpnGate.h"
#include "npruntimesdk/npngate.h"
#include "testing/browser/ScriptedBrowser.h"
#include "testing/log/LogCapture.h"

namespace {

size_t SizeThrough(NpnFunc last) {
  return offsetof(NPNetscapeFuncs, geturl) + static_cast<int>(last) * sizeof(void (*)());
}

void Ignore(void*) {}

// The test's own calls into the browser (not through the gate, not limited by the table).
const NPNetscapeFuncs& Browser() { return CScriptedBrowser::Active()->AllFunctions(); }

// One gate operation per table member, called with harmless arguments on a page of the
// browser; the result as text, and what the row expects when the member is missing.
struct CGateCall {
  NpnFunc func;
  std::function<std::string(CTaNpnGate&, NPP, NPObject*)> call;
  std::string missingAnswer;
};

std::string Text(NPError e) { return std::to_string(e); }
std::string Text(bool b) { return b ? "true" : "false"; }
std::string Text(const void* p) { return p ? "pointer" : "null"; }

std::vector<CGateCall> AllGateCalls() {
  static NPIdentifier s_id = nullptr;
  auto id = [] {
    if (!s_id) s_id = Browser().getstringidentifier("title");
    return s_id;
  };
  return {
      {NpnFunc::geturl,
       [](CTaNpnGate& g, NPP npp, NPObject*) {
         return Text(g.GetURL(npp, "about:blank", "_self"));
       },
       "3"},
      {NpnFunc::posturl,
       [](CTaNpnGate& g, NPP npp, NPObject*) {
         return Text(g.PostURL(npp, "http://x/", "_self", 1, "a", false));
       },
       "3"},
      {NpnFunc::requestread,
       [](CTaNpnGate& g, NPP, NPObject*) { return Text(g.RequestRead(nullptr, nullptr)); }, "3"},
      {NpnFunc::newstream,
       [](CTaNpnGate& g, NPP npp, NPObject*) {
         NPStream* s = nullptr;
         NPError e = g.NewStream(npp, const_cast<char*>("text/plain"), "_blank", &s);
         if (s) g.DestroyStream(npp, s, NPRES_DONE);
         return Text(e);
       },
       "3"},
      {NpnFunc::write,
       [](CTaNpnGate& g, NPP npp, NPObject*) {
         return std::to_string(g.Write(npp, nullptr, 4, nullptr));
       },
       "-1"},
      {NpnFunc::destroystream,
       [](CTaNpnGate& g, NPP npp, NPObject*) {
         NPStream* s = nullptr;
         Browser().newstream(npp, const_cast<char*>("text/plain"), "_blank", &s);
         return Text(g.DestroyStream(npp, s, NPRES_DONE));
       },
       "3"},
      {NpnFunc::status,
       [](CTaNpnGate& g, NPP npp, NPObject*) {
         g.Status(npp, "ready");
         return std::string();
       },
       ""},
      {NpnFunc::uagent,
       [](CTaNpnGate& g, NPP npp, NPObject*) { return std::string(g.UserAgent(npp)).substr(0, 7); },
       ""},
      {NpnFunc::memalloc,
       [](CTaNpnGate& g, NPP, NPObject*) {
         void* p = g.MemAlloc(8);
         if (p) Browser().memfree(p);
         return Text(p);
       },
       "null"},
      {NpnFunc::memfree,
       [](CTaNpnGate& g, NPP, NPObject*) {
         g.MemFree(Browser().memalloc(8));
         return std::string();
       },
       ""},
      {NpnFunc::memflush,
       [](CTaNpnGate& g, NPP, NPObject*) { return std::to_string(g.MemFlush(100)); }, "0"},
      {NpnFunc::reloadplugins,
       [](CTaNpnGate& g, NPP, NPObject*) {
         g.ReloadPlugins(false);
         return std::string();
       },
       ""},
      {NpnFunc::getJavaEnv, [](CTaNpnGate& g, NPP, NPObject*) { return Text(g.GetJavaEnv()); },
       "null"},
      {NpnFunc::getJavaPeer,
       [](CTaNpnGate& g, NPP npp, NPObject*) { return Text(g.GetJavaPeer(npp)); }, "null"},
      {NpnFunc::geturlnotify,
       [](CTaNpnGate& g, NPP npp, NPObject*) {
         return Text(g.GetURLNotify(npp, "about:blank", "_self", nullptr));
       },
       "3"},
      {NpnFunc::posturlnotify,
       [](CTaNpnGate& g, NPP npp, NPObject*) {
         return Text(g.PostURLNotify(npp, "http://x/", "_self", 1, "a", false, nullptr));
       },
       "3"},
      {NpnFunc::getvalue,
       [](CTaNpnGate& g, NPP npp, NPObject*) {
         NPBool enabled = false;
         return Text(g.GetValue(npp, NPNVjavascriptEnabledBool, &enabled));
       },
       "3"},
      {NpnFunc::setvalue,
       [](CTaNpnGate& g, NPP npp, NPObject*) {
         return Text(g.SetValue(npp, NPPVpluginWindowBool, nullptr));
       },
       "3"},
      {NpnFunc::invalidaterect,
       [](CTaNpnGate& g, NPP npp, NPObject*) {
         NPRect r{};
         g.InvalidateRect(npp, &r);
         return std::string();
       },
       ""},
      {NpnFunc::invalidateregion,
       [](CTaNpnGate& g, NPP npp, NPObject*) {
         g.InvalidateRegion(npp, nullptr);
         return std::string();
       },
       ""},
      {NpnFunc::forceredraw,
       [](CTaNpnGate& g, NPP npp, NPObject*) {
         g.ForceRedraw(npp);
         return std::string();
       },
       ""},
      {NpnFunc::getstringidentifier,
       [](CTaNpnGate& g, NPP, NPObject*) { return Text(g.GetStringIdentifier("value")); }, "null"},
      {NpnFunc::getstringidentifiers,
       [](CTaNpnGate& g, NPP, NPObject*) {
         const NPUTF8* names[] = {"a"};
         NPIdentifier ids[1] = {nullptr};
         g.GetStringIdentifiers(names, 1, ids);
         return std::string();
       },
       ""},
      {NpnFunc::getintidentifier,
       [](CTaNpnGate& g, NPP, NPObject*) { return Text(g.GetIntIdentifier(3)); }, "null"},
      {NpnFunc::identifierisstring,
       [id](CTaNpnGate& g, NPP, NPObject*) { return Text(g.IdentifierIsString(id())); }, "false"},
      {NpnFunc::utf8fromidentifier,
       [id](CTaNpnGate& g, NPP, NPObject*) {
         NPUTF8* p = g.UTF8FromIdentifier(id());
         std::string text = p ? p : "null";
         if (p) Browser().memfree(p);
         return text;
       },
       "null"},
      {NpnFunc::intfromidentifier,
       [](CTaNpnGate& g, NPP, NPObject*) {
         return std::to_string(g.IntFromIdentifier(Browser().getintidentifier(7)));
       },
       "0"},
      {NpnFunc::createobject,
       [](CTaNpnGate& g, NPP npp, NPObject*) {
         static NPClass s_class = {NP_CLASS_STRUCT_VERSION,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
         NPObject* p = g.CreateObject(npp, &s_class);
         if (p) Browser().releaseobject(p);
         return Text(p);
       },
       "null"},
      {NpnFunc::retainobject,
       [](CTaNpnGate& g, NPP, NPObject* o) {
         NPObject* p = g.RetainObject(o);
         if (p) Browser().releaseobject(p);
         return Text(p);
       },
       "null"},
      {NpnFunc::releaseobject,
       [](CTaNpnGate& g, NPP, NPObject* o) {
         Browser().retainobject(o);
         g.ReleaseObject(o);
         return std::string();
       },
       ""},
      {NpnFunc::invoke,
       [id](CTaNpnGate& g, NPP npp, NPObject* o) {
         NPVariant r;
         bool ok = g.Invoke(npp, o, Browser().getstringidentifier("hasFocus"), nullptr, 0, &r);
         return Text(ok);
       },
       "false"},
      {NpnFunc::invokeDefault,
       [](CTaNpnGate& g, NPP npp, NPObject* o) {
         NPVariant r;
         return Text(g.InvokeDefault(npp, o, nullptr, 0, &r));
       },
       "false"},
      {NpnFunc::evaluate,
       [](CTaNpnGate& g, NPP npp, NPObject* o) {
         NPString script = {"noSuchFunction()", 16};
         NPVariant r;
         return Text(g.Evaluate(npp, o, &script, &r));
       },
       "false"},
      {NpnFunc::getproperty,
       [id](CTaNpnGate& g, NPP npp, NPObject* o) {
         NPVariant r;
         bool ok = g.GetProperty(npp, o, id(), &r);
         if (ok) Browser().releasevariantvalue(&r);
         return Text(ok);
       },
       "false"},
      {NpnFunc::setproperty,
       [id](CTaNpnGate& g, NPP npp, NPObject* o) {
         NPVariant v;
         STRINGN_TO_NPVARIANT("t", 1, v);
         return Text(g.SetProperty(npp, o, id(), &v));
       },
       "false"},
      {NpnFunc::removeproperty,
       [](CTaNpnGate& g, NPP npp, NPObject* o) {
         return Text(g.RemoveProperty(npp, o, Browser().getstringidentifier("expando")));
       },
       "false"},
      {NpnFunc::hasproperty,
       [id](CTaNpnGate& g, NPP npp, NPObject* o) { return Text(g.HasProperty(npp, o, id())); },
       "false"},
      {NpnFunc::hasmethod,
       [](CTaNpnGate& g, NPP npp, NPObject* o) {
         return Text(g.HasMethod(npp, o, Browser().getstringidentifier("hasFocus")));
       },
       "false"},
      {NpnFunc::releasevariantvalue,
       [](CTaNpnGate& g, NPP, NPObject*) {
         NPVariant v;
         INT32_TO_NPVARIANT(1, v);
         g.ReleaseVariantValue(&v);
         return std::string();
       },
       ""},
      {NpnFunc::setexception,
       [](CTaNpnGate& g, NPP, NPObject* o) {
         g.SetException(o, "boom");
         return std::string();
       },
       ""},
      {NpnFunc::pushpopupsenabledstate,
       [](CTaNpnGate& g, NPP npp, NPObject*) {
         bool ok = g.PushPopupsEnabledState(npp, true);
         if (ok) Browser().poppopupsenabledstate(npp);
         return Text(ok);
       },
       "false"},
      {NpnFunc::poppopupsenabledstate,
       [](CTaNpnGate& g, NPP npp, NPObject*) {
         Browser().pushpopupsenabledstate(npp, true);
         return Text(g.PopPopupsEnabledState(npp));
       },
       "false"},
      {NpnFunc::enumerate,
       [](CTaNpnGate& g, NPP npp, NPObject* o) {
         NPIdentifier* ids = nullptr;
         uint32_t count = 0;
         bool ok = g.Enumerate(npp, o, &ids, &count);
         if (ids) Browser().memfree(ids);
         return Text(ok);
       },
       "false"},
      {NpnFunc::pluginthreadasynccall,
       [](CTaNpnGate& g, NPP npp, NPObject*) {
         g.PluginThreadAsyncCall(npp, Ignore, nullptr);
         return std::to_string(CScriptedBrowser::Active()->RunAsyncCalls());
       },
       "0"},
      {NpnFunc::construct,
       [](CTaNpnGate& g, NPP npp, NPObject* o) {
         NPVariant r;
         return Text(g.Construct(npp, o, nullptr, 0, &r));
       },
       "false"},
      {NpnFunc::getvalueforurl,
       [](CTaNpnGate& g, NPP npp, NPObject*) {
         char* value = nullptr;
         uint32_t len = 0;
         NPError e = g.GetValueForURL(npp, NPNURLVCookie, "http://localhost/", &value, &len);
         if (value) Browser().memfree(value);
         return Text(e);
       },
       "3"},
      {NpnFunc::setvalueforurl,
       [](CTaNpnGate& g, NPP npp, NPObject*) {
         return Text(g.SetValueForURL(npp, NPNURLVCookie, "http://localhost/", "a=1", 3));
       },
       "3"},
      {NpnFunc::getauthenticationinfo,
       [](CTaNpnGate& g, NPP npp, NPObject*) {
         char* user = nullptr;
         char* password = nullptr;
         uint32_t ulen = 0, plen = 0;
         return Text(g.GetAuthenticationInfo(npp, "http", "localhost", 80, "basic", "r", &user,
                                             &ulen, &password, &plen));
       },
       "3"},
  };
}

// Version-gated members: the smallest minor version that calls the browser, and the answer
// below it.
struct CVersionCase {
  NpnFunc func;
  int minMinor;
  std::string belowAnswer;
};
const std::vector<CVersionCase>& VersionCases() {
  static const std::vector<CVersionCase> cases = {
      {NpnFunc::newstream, 8, "8"},     {NpnFunc::write, 8, "-1"},
      {NpnFunc::destroystream, 8, "8"}, {NpnFunc::geturlnotify, 9, "8"},
      {NpnFunc::posturlnotify, 9, "8"}, {NpnFunc::pluginthreadasynccall, 19, "0"},
  };
  return cases;
}
const CVersionCase* VersionCaseOf(NpnFunc func) {
  for (const CVersionCase& c : VersionCases())
    if (c.func == func) return &c;
  return nullptr;
}

class GateTest : public ::testing::Test {
 protected:
  CScriptedBrowser m_browser;
  CPage& m_page = m_browser.Page();
  NPP m_npp = m_page.NewInstance().Npp();
  NPObject* m_pDocument = m_page.Document().Np();
};

TEST_F(GateTest, EveryMissingMemberIsReportedAndAnsweredWithItsFixedValue) {
  const std::vector<CGateCall> calls = AllGateCalls();
  ASSERT_EQ(calls.size(), 48u);
  for (const CGateCall& row : calls) {
    SCOPED_TRACE(NpnFuncName(row.func));
    CTaNpnGate gate;
    m_browser.Remove(row.func);
    ASSERT_TRUE(gate.Init(m_browser.Table()));
    m_browser.Restore(row.func);
    const int before = m_browser.Calls(row.func);
    CLogCapture capture;
    EXPECT_EQ(row.call(gate, m_npp, m_pDocument), row.missingAnswer);
    EXPECT_EQ(capture.Messages("ASS"),
              std::vector<std::string>{std::string("m_npnFuncs.") + NpnFuncName(row.func)});
    EXPECT_EQ(m_browser.Calls(row.func), before) << "the browser was called";
  }
  m_browser.ForgiveLeaks();  // what the missing members could not release
}

TEST_F(GateTest, EveryPresentMemberIsCalledWithoutReport) {
  CTaNpnGate gate;
  ASSERT_TRUE(gate.Init(m_browser.Table()));
  for (const CGateCall& row : AllGateCalls()) {
    SCOPED_TRACE(NpnFuncName(row.func));
    const int before = m_browser.Calls(row.func);
    CLogCapture capture;
    row.call(gate, m_npp, m_pDocument);
    EXPECT_EQ(capture.Messages("ASS"), std::vector<std::string>{});
    EXPECT_GE(m_browser.Calls(row.func), before + 1);
  }
}

// Table sizes: how many functions a table of that size holds, and which survive.
struct CSizeCase {
  size_t size;
  bool accepted;
  NpnFunc lastPresent;  // the last member the gate calls through
};

TEST_F(GateTest, TableSizesDecideWhatIsCopied) {
  const CSizeCase cases[] = {
      {SizeThrough(NpnFunc::setexception), false, NpnFunc::geturl},  // 41 functions (168 bytes)
      {SizeThrough(NpnFunc::poppopupsenabledstate), true, NpnFunc::poppopupsenabledstate},  // 172
      {SizeThrough(NpnFunc::poppopupsenabledstate) + 2, true, NpnFunc::poppopupsenabledstate},
      {SizeThrough(NpnFunc::construct), true, NpnFunc::construct},  // 184
      {sizeof(NPNetscapeFuncs), true, NpnFunc::getauthenticationinfo},
      {sizeof(NPNetscapeFuncs) + 4 * sizeof(void*), true, NpnFunc::getauthenticationinfo},
      {2, false, NpnFunc::geturl},
  };
  const std::vector<CGateCall> calls = AllGateCalls();
  for (const CSizeCase& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    CTaNpnGate gate;  // a fresh gate, all zero
    m_browser.SetTableSize(c.size);
    CLogCapture capture;
    EXPECT_EQ(gate.Init(m_browser.Table()), c.accepted ? TRUE : FALSE);
    EXPECT_EQ(capture.HasMessage("nFuncNum >= eNPN_PopPopupsEnabledStateUPP"), !c.accepted);
    for (const CGateCall& row : calls) {
      SCOPED_TRACE(NpnFuncName(row.func));
      const bool present = c.accepted && row.func <= c.lastPresent;
      // An empty gate has version 0: gated members stop at the version check.
      const CVersionCase* gated = c.accepted ? nullptr : VersionCaseOf(row.func);
      const int before = m_browser.Calls(row.func);
      CLogCapture callCapture;
      const std::string answer = row.call(gate, m_npp, m_pDocument);
      EXPECT_EQ(callCapture.HasMessage(std::string("m_npnFuncs.") + NpnFuncName(row.func)),
                !present && !gated);
      if (!present) {
        EXPECT_EQ(answer, gated ? gated->belowAnswer : row.missingAnswer);
        EXPECT_EQ(m_browser.Calls(row.func), before);
      }
    }
  }
  m_browser.ForgiveLeaks();  // what the missing members could not release
  // 32-bit figures: a table through poppopupsenabledstate is 172 bytes, through construct 184.
  EXPECT_EQ(NpnFuncCountOfSize(static_cast<uint16_t>(SizeThrough(NpnFunc::poppopupsenabledstate))),
            42);
  EXPECT_EQ(NpnFuncCountOfSize(static_cast<uint16_t>(SizeThrough(NpnFunc::construct))), 45);
  EXPECT_EQ(NpnFuncCountOfSize(3), 0);
}

TEST_F(GateTest, ShorterLaterTableKeepsTheEntriesItDoesNotReach) {
  CTaNpnGate gate;
  ASSERT_TRUE(gate.Init(m_browser.Table()));
  m_browser.SetTableSize(SizeThrough(NpnFunc::poppopupsenabledstate));
  ASSERT_TRUE(gate.Init(m_browser.Table()));
  CLogCapture capture;
  NPVariant result;
  EXPECT_FALSE(gate.Construct(m_npp, m_pDocument, nullptr, 0, &result));  // called, refused
  EXPECT_EQ(m_browser.Calls(NpnFunc::construct), 1);
  EXPECT_FALSE(capture.HasMessage("m_npnFuncs.construct"));
  // A refused table changes nothing.
  m_browser.SetTableSize(SizeThrough(NpnFunc::setexception));
  EXPECT_FALSE(gate.Init(m_browser.Table()));
  EXPECT_EQ(std::string(gate.UserAgent(m_npp)), UserAgent::kFirefox36);
}

TEST_F(GateTest, VersionGatedMembersAnswerBelowTheirMinorVersion) {
  const std::vector<CGateCall> calls = AllGateCalls();
  for (const CVersionCase& c : VersionCases()) {
    const CGateCall& row = calls[static_cast<int>(c.func) - 1];
    ASSERT_EQ(row.func, c.func);
    for (int minor : {c.minMinor - 1, c.minMinor}) {
      SCOPED_TRACE(std::string(NpnFuncName(c.func)) + " minor " + std::to_string(minor));
      CTaNpnGate gate;
      m_browser.SetVersion(static_cast<uint16_t>(minor));
      ASSERT_TRUE(gate.Init(m_browser.Table()));
      const int before = m_browser.Calls(c.func);
      CLogCapture capture;
      const std::string answer = row.call(gate, m_npp, m_pDocument);
      const bool below = minor < c.minMinor;
      EXPECT_EQ(capture.HasMessage("FALSE"), below);
      EXPECT_EQ(m_browser.Calls(c.func) > before, !below);
      if (below) {
        EXPECT_EQ(answer, c.belowAnswer);
      }
    }
  }
}

TEST_F(GateTest, VersionZeroIsReportedAndGatesEverything) {
  CTaNpnGate gate;
  m_browser.SetVersion(0);
  ASSERT_TRUE(gate.Init(m_browser.Table()));
  CLogCapture capture;
  EXPECT_EQ(gate.NewStream(m_npp, nullptr, nullptr, nullptr), NPERR_INCOMPATIBLE_VERSION_ERROR);
  EXPECT_EQ(capture.Messages("ASS"), (std::vector<std::string>{"m_npnFuncs.version", "FALSE"}));
}

TEST_F(GateTest, InitNpnGateRefusesNullAndNewerMajorButAcceptsShortTables) {
  {
    CLogCapture capture;
    EXPECT_EQ(InitNpnGate(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
    EXPECT_TRUE(capture.HasMessage("aNPNFuncs"));
  }
  {
    m_browser.SetVersion(0x0100);
    CLogCapture capture;
    EXPECT_EQ(InitNpnGate(m_browser.Table()), NPERR_INCOMPATIBLE_VERSION_ERROR);
    EXPECT_TRUE(capture.HasMessage("HIBYTE(aNPNFuncs->version) <= NP_VERSION_MAJOR"));
  }
  {
    m_browser.SetVersion(27).SetTableSize(SizeThrough(NpnFunc::setexception));
    CLogCapture capture;
    EXPECT_EQ(InitNpnGate(m_browser.Table()), NPERR_NO_ERROR);
    EXPECT_TRUE(capture.HasMessage("nFuncNum >= eNPN_PopPopupsEnabledStateUPP"));
  }
  m_browser.SetTableSize(sizeof(NPNetscapeFuncs));
  EXPECT_EQ(InitNpnGate(m_browser.Table()), NPERR_NO_ERROR);
}

TEST_F(GateTest, FreeFunctionsPassArgumentsAndResultsThrough) {
  ASSERT_EQ(InitNpnGate(m_browser.Table()), NPERR_NO_ERROR);
  m_page.SetTitle("Login");
  NPVariant title;
  ASSERT_TRUE(NPN_GetProperty(m_npp, m_pDocument, NPN_GetStringIdentifier("title"), &title));
  EXPECT_EQ(CValue::FromVariant(title), CValue("Login"));
  NPN_ReleaseVariantValue(&title);
  EXPECT_EQ(m_browser.Trace().back(), "releasevariantvalue \"Login\"");
  EXPECT_EQ(std::string(NPN_UserAgent(m_npp)), UserAgent::kFirefox36);
  EXPECT_EQ(NPN_GetURL(m_npp, "javascript:start()", "_current"), NPERR_NO_ERROR);
  EXPECT_EQ(m_browser.Trace().back(), "geturl javascript:start() _current");
}

TEST_F(GateTest, UserAgentOfABrowserWithoutOneIsEmptyNeverNull) {
  m_browser.Remove(NpnFunc::uagent);
  ASSERT_EQ(InitNpnGate(m_browser.Table()), NPERR_NO_ERROR);
  const char* agent = NPN_UserAgent(m_npp);
  ASSERT_NE(agent, nullptr);
  EXPECT_STREQ(agent, "");
}

TEST_F(GateTest, VersionIsZeroPointSixteenWhateverTheBrowserSays) {
  for (uint16_t version : {0x0013, 0x001B, 0x0009}) {
    m_browser.SetVersion(version);
    ASSERT_EQ(InitNpnGate(m_browser.Table()), NPERR_NO_ERROR);
    int pluginMajor = -1, pluginMinor = -1, browserMajor = -1, browserMinor = -1;
    NPN_Version(&pluginMajor, &pluginMinor, &browserMajor, &browserMinor);
    EXPECT_EQ(pluginMajor, 0);
    EXPECT_EQ(pluginMinor, 16);
    EXPECT_EQ(browserMajor, 0);
    EXPECT_EQ(browserMinor, version);
  }
}

// A thread calling through the gate while the main thread rewrites the table for new
// instances never sees a torn or cleared entry.
TEST_F(GateTest, RewritingTheTableIsSafeForThreadsCallingThroughIt) {
  ASSERT_EQ(InitNpnGate(m_browser.Table()), NPERR_NO_ERROR);
  NPNetscapeFuncs* tables[2] = {m_browser.Table(), nullptr};
  m_browser.SetVersion(26);
  tables[1] = m_browser.Table();
  std::atomic<bool> stop{false};
  std::atomic<int> missing{0};
  std::thread reader([&] {
    while (!stop) {
      if (!NPN_GetStringIdentifier("value")) ++missing;
      int a, b, c, d;
      NPN_Version(&a, &b, &c, &d);
      if (d != 26 && d != 27) ++missing;
    }
  });
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(InitNpnGate(tables[i % 2]), NPERR_NO_ERROR);
  stop = true;
  reader.join();
  EXPECT_EQ(missing, 0);
}

TEST(InstanceThreadMapTest, RegisterTwiceKeepsOneEntryWithTheSecondThread) {
  CTaInstanceThreadMap map;
  NPP_t a{}, b{};
  EXPECT_EQ(map.LookupThread(&a), 0u);
  map.RegisterThread(&a, 11);
  map.RegisterThread(&b, 22);
  map.RegisterThread(&a, 33);
  EXPECT_EQ(map.LookupThread(&a), 33u);
  EXPECT_EQ(map.LookupThread(&b), 22u);
  NPP_t never{};
  EXPECT_EQ(map.LookupThread(&never), 0u);
}

TEST(InstanceThreadMapTest, AnEndedInstanceIsForgottenAndTheOthersKept) {
  CTaInstanceThreadMap map;
  NPP_t a{}, b{}, c{};
  map.RegisterThread(&a, 11);
  map.RegisterThread(&b, 22);
  map.RegisterThread(&c, 33);
  map.UnregisterThread(&a);
  map.UnregisterThread(&a);  // twice: nothing more to forget
  EXPECT_EQ(map.LookupThread(&a), 0u);
  EXPECT_EQ(map.LookupThread(&b), 22u);
  EXPECT_EQ(map.LookupThread(&c), 33u);
  map.RegisterThread(&a, 44);
  EXPECT_EQ(map.LookupThread(&a), 44u);
  EXPECT_EQ(map.LookupThread(&c), 33u);
}

TEST(InstanceThreadMapTest, LookupsDuringRegistrationSeeConsistentEntries) {
  CTaInstanceThreadMap map;
  std::vector<NPP_t> instances(2000);
  map.RegisterThread(&instances[0], 7);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    while (!stop)
      if (map.LookupThread(&instances[0]) != 7) ++wrong;
  });
  for (size_t i = 1; i < instances.size(); ++i) map.RegisterThread(&instances[i], 100 + i);
  stop = true;
  reader.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(map.LookupThread(&instances[1999]), 2099u);
}

}  // namespace
