// Hostile pages against the instance's lifetime: page script that runs inside a page method
// (getters of the field, the window's location, the engine reading the field) ends the
// instance, re-enters the plug-in or fails; a second NP_Initialize while an engine runs on the
// table it was handed. The scripted browser fails the test on any misuse it sees (a call with
// an ended instance, a leaked or over-released reference); AddressSanitizer sees the rest.
#include <algorithm>
#include <functional>
#include <string>

#include "tests/zerod25od/PageMethods.h"
#include "tests/zerod25od/PluginTest.h"
#include "zerod25od/zerod25od.h"
#include "zerod25od/zerod25odMainCtrl.h"

namespace {

class LifetimeTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    InstallProduct();
    m_machine.WritePolicy(PolicyText("1", "bank.example"));
  }
  // A started page with a password field holding "s3cret" (stop allowed on bank.example).
  // Tovel: no "mode", the field marked for Tovel.
  CPluginInstance& Open(bool bTovel = false) {
    CPage& page = m_browser.OpenPage("https://bank.example/login");
    m_pField = &page.Body().AddInput("pw", "password", "s3cret");
    if (bTovel) m_pField->SetAttribute("e2e_tovel02", "true");
    CPluginInstance& instance = page.Embed(kMimeType);
    DefineStartup(instance, KeyParams(m_key, !bTovel));
    EXPECT_EQ(instance.SetWindow(NewWindow()), NPERR_NO_ERROR);
    EXPECT_EQ(instance.Invoke("GetProtectMode"), CValue(1));
    return instance;
  }
  // The number of the newest engine object.
  int NewestObject() const {
    int n = 0;
    for (const std::string& line : EngineCalls())
      if (line.rfind("Brk25Tab_GetObject #", 0) == 0) n = std::stoi(line.substr(20));
    return n;
  }
  // Engine calls of object #n, without the prefix.
  std::vector<std::string> CallsOf(int n) const {
    const std::string prefix = "#" + std::to_string(n) + " ";
    std::vector<std::string> calls;
    for (const std::string& line : EngineCalls())
      if (line.rfind(prefix, 0) == 0) calls.push_back(line.substr(prefix.size()));
    return calls;
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(start, 0) == 0; });
  }

  const CTestKey m_key = MakeTestKey(1024);
  CElement* m_pField = nullptr;
};

// Where the page's script runs during a call, and the call that reaches it.
struct CHostileCase {
  const char* what;
  const char* method;
  bool bTovel;
  // Makes the member run `script` when the plug-in reads it.
  void (*install)(CPage& page, CElement& field, std::function<void()> script);
};

void OnValue(CPage&, CElement& field, std::function<void()> script) {
  field.DefineProperty("value", [script] {
    script();
    return CValue("s3cret");
  });
}
void OnTagName(CPage&, CElement& field, std::function<void()> script) {
  field.DefineProperty("tagName", [script] {
    script();
    return CValue("INPUT");
  });
}
void OnGetAttribute(CPage&, CElement& field, std::function<void()> script) {
  field.DefineMethod("getAttribute", [&field, script](const CValues& args) {
    const std::string name = args.empty() ? "" : args[0].ToText();
    if (name == "e2e_tovel02") script();
    return field.HasAttribute(name) ? CValue(field.Attribute(name)) : CValue::Null();
  });
}
void OnLocation(CPage& page, CElement&, std::function<void()> script) {
  CScriptObject& location = *page.Window().Get("location").PageObject();
  location.DefineProperty("href", [&page, script] {
    script();
    return CValue(page.Url());
  });
}

const CHostileCase kHostileCases[] = {
    {"GetText2 reading the value", "GetText2", false, OnValue},
    {"GetText3 reading the value", "GetText3", false, OnValue},
    {"GetText4 reading the value", "GetText4", false, OnValue},
    {"GetText4 wrapping the field", "GetText4", false, OnTagName},
    {"GetText4 reading the Tovel mark", "GetText4", true, OnGetAttribute},
    {"Stop reading the page's address", "Stop", false, OnLocation},
};

CValue CallMethod(CPluginInstance& instance, const std::string& method, CElement& field) {
  if (method == "GetText2") return instance.Invoke(method, {field});
  if (method == "GetText3") return instance.Invoke(method, {field, "option"});
  if (method == "GetText4") return instance.Invoke(method, {field, 1});
  return instance.Invoke(method);
}

TEST_F(LifetimeTest, PageScriptEndingTheInstanceDuringACall) {
  for (const CHostileCase& c : kHostileCases) {
    for (const bool bDelayed : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (bDelayed ? ", NPP_Destroy delayed" : ", at once"));
      m_browser.SetDelayedDestroy(bDelayed);
      CPluginInstance& instance = Open(c.bTovel);
      const int n = NewestObject();
      CPage& page = instance.Page();
      int runs = 0;
      c.install(page, *m_pField, [&] {
        // The page removes the plug-in's element, once.
        if (runs++ == 0) {
          EXPECT_EQ(page.Body().Call("removeChild", {*instance.Element()}),
                    CValue(*instance.Element()));
        }
      });
      const CValue result = CallMethod(instance, c.method, *m_pField);
      EXPECT_EQ(runs, 1);
      EXPECT_FALSE(instance.IsAlive());
      if (!bDelayed) {
        // The page gets the answer of an ended instance.
        EXPECT_TRUE(result.IsScriptError()) << result.Describe();
      } else if (std::string(c.method) == "Stop") {
        EXPECT_EQ(result, CValue(0));
      } else {
        EXPECT_FALSE(result.IsScriptError()) << result.Describe();
      }
      // The engine object is shut down and released once, after the call's last use of it.
      const std::vector<std::string> calls = CallsOf(n);
      ASSERT_GE(calls.size(), 2u);
      const bool bStopped = bDelayed && std::string(c.method) == "Stop";  // nothing to shut down
      EXPECT_EQ(calls[calls.size() - 2], bStopped ? "StopProtect" : "ShutdownProtect");
      EXPECT_EQ(calls.back(), "Release");
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "Release"), 1);
      EXPECT_EQ(m_browser.TakeErrors(), std::vector<std::string>{});
      EXPECT_EQ(m_browser.Leaks(), std::vector<std::string>{});
    }
  }
}

TEST_F(LifetimeTest, PageScriptEndingTheInstanceWhileItIsCreated) {
  for (const bool bDelayed : {false, true}) {
    SCOPED_TRACE(bDelayed ? "NPP_Destroy delayed" : "at once");
    m_browser.SetDelayedDestroy(bDelayed);
    CPage& page = m_browser.OpenPage("https://bank.example/login");
    bool bStarted = false;
    page.DefineFunction("_brk_start_onload", [&](CPage&) { bStarted = true; });
    // The cookie NPP_New reads runs page script that removes the plug-in's element, once.
    int runs = 0;
    page.Document().DefineProperty("cookie", [&] {
      if (runs++ == 0) {
        CElement* pEmbed = page.Body().Children().back();
        EXPECT_EQ(page.Body().Call("removeChild", {*pEmbed}), CValue(*pEmbed));
      }
      return CValue("");
    });
    const size_t nEngineCalls = EngineCalls().size();
    CPluginInstance& instance = page.Embed(kMimeType);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(instance.NewResult(), bDelayed ? NPERR_NO_ERROR : NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_FALSE(instance.IsAlive());
    EXPECT_EQ(instance.SetWindow(NewWindow()), NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_FALSE(bStarted);
    EXPECT_EQ(EngineCalls().size(), nEngineCalls);  // no engine object was made
    // NPP_Destroy ran: nothing of the instance is left behind.
    EXPECT_EQ(m_browser.TakeErrors(), std::vector<std::string>{});
    EXPECT_EQ(m_browser.Leaks(), std::vector<std::string>{});
  }
}

TEST_F(LifetimeTest, PageScriptReenteringThePluginDuringACall) {
  for (const CHostileCase& c : kHostileCases) {
    SCOPED_TRACE(c.what);
    CPluginInstance& instance = Open(c.bTovel);
    const int n = NewestObject();
    CPage& page = instance.Page();
    int runs = 0;
    CValue inner;
    c.install(page, *m_pField, [&] {
      if (runs++ > 0) return;
      // Stop, start again (a new engine object) and read the field from inside the call.
      EXPECT_EQ(instance.Invoke("Stop"), CValue(0));
      EXPECT_EQ(instance.Invoke("GetProtectMode"), CValue(0));
      EXPECT_EQ(instance.Invoke("Start"), CValue(0));
      EXPECT_EQ(instance.Invoke("GetProtectMode"), CValue(1));
      inner = instance.Invoke("GetText2", {*m_pField});
    });
    const CValue result = CallMethod(instance, c.method, *m_pField);
    EXPECT_GE(runs, 1);
    EXPECT_FALSE(result.IsScriptError()) << result.Describe();
    EXPECT_EQ(inner, CValue(Placeholders(6)));  // "s3cret"
    EXPECT_EQ(instance.Invoke("GetProtectMode"), CValue(std::string(c.method) == "Stop" ? 0 : 1));
    // The first engine object outlived the operation running on it; the second one took over.
    const std::vector<std::string> first = CallsOf(n);
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first.back(), "Release");
    if (c.install == OnValue) {  // released only after the read it was doing
      EXPECT_TRUE(first[first.size() - 2].rfind("GetFieldText", 0) == 0) << first[first.size() - 2];
    }
    EXPECT_EQ(NewestObject(), n + 1);
    EXPECT_TRUE(Has(CallsOf(n + 1), "StartProtect"));
    EXPECT_EQ(instance.Destroy(), NPERR_NO_ERROR);
    EXPECT_EQ(CallsOf(n + 1).back(), "Release");
  }
}

TEST_F(LifetimeTest, FailingGettersGiveFailuresNotCrashes) {
  CPluginInstance& instance = Open();
  m_pField->Fail("value");
  EXPECT_EQ(instance.Invoke("GetText2", {*m_pField}), CValue());
  EXPECT_FALSE(instance.Invoke("GetText4", {*m_pField, 1}).IsScriptError());
  m_pField->Heal("value");
  m_pField->Fail("tagName");
  EXPECT_TRUE(instance.Invoke("GetText4", {*m_pField, 1}).IsString());  // no wrapper needed
  CScriptObject& location = *instance.Page().Window().Get("location").PageObject();
  location.Fail("href");
  EXPECT_EQ(instance.Invoke("Stop"), CValue(0));
  EXPECT_EQ(instance.Invoke("GetProtectMode"), CValue(1));  // no address: no stop
  location.Heal("href");
  EXPECT_EQ(instance.Invoke("Stop"), CValue(0));
  EXPECT_EQ(instance.Invoke("GetProtectMode"), CValue(0));
}

TEST_F(LifetimeTest, ASecondInitializeKeepsTheTableTheEngineWasHanded) {
  CPluginInstance& instance = Open();
  const NPNetscapeFuncs* pHanded = g_pNPNFuncs;
  ASSERT_NE(pHanded, nullptr);
  // The browser initialises the library again (a second plug-in of the library, say).
  ASSERT_EQ(NP_Initialize(m_browser.Table()), NPERR_NO_ERROR);
  EXPECT_NE(g_pNPNFuncs, pHanded);
  // The running engine still reads the field through the table it was handed.
  EXPECT_EQ(instance.Invoke("GetText2", {*m_pField}), CValue(Placeholders(6)));  // "s3cret"
  // A refused table leaves no copy, and the engine still works.
  m_browser.SetVersion(0x0100);
  EXPECT_EQ(NP_Initialize(m_browser.Table()), NPERR_INCOMPATIBLE_VERSION_ERROR);
  EXPECT_EQ(g_pNPNFuncs, nullptr);
  EXPECT_EQ(instance.Invoke("GetText2", {*m_pField}), CValue(Placeholders(6)));  // "s3cret"
  EXPECT_EQ(instance.Destroy(), NPERR_NO_ERROR);
  EXPECT_TRUE(Has(CallsOf(1), "GetFieldText field="));
}

}  // namespace
