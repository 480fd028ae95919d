// Page parameters: the store the engine reads in place, SetParam and GetParam.
#include <cstring>

#include "tests/zerod25od/PluginTest.h"
#include "zerod25od/zerod25odMainCtrl.h"

namespace {

class ParamsTest : public PluginTest {
 protected:
  // A started instance (engine object #1) whose start-up function sets nothing.
  CMainCtrl* Started() {
    InstallProduct();
    CPluginInstance& instance = EmbedOn("https://bank.example/");
    EXPECT_EQ(instance.SetWindow(NewWindow()), NPERR_NO_ERROR);
    EXPECT_EQ(Ctrl(instance)->GetProtectMode(), 1);
    return Ctrl(instance);
  }
  CMainCtrl* NotStarted(const std::string& cookie = "") {
    return Ctrl(EmbedOn("https://bank.example/", cookie));
  }
  // What GetParam answers, as the page would see it; the answer is released.
  CValue Get(CMainCtrl* pCtrl, const char* name) {
    NPVariant result;
    VOID_TO_NPVARIANT(result);
    pCtrl->GetParam(name, &result);
    CValue value = CValue::FromVariant(result);
    m_browser.ReleaseResult(&result);
    return value;
  }
  void Set(CMainCtrl* pCtrl, const char* name, NPVariant value) { pCtrl->SetParam(name, &value); }
  // The engine's last call.
  std::string LastEngineCall() {
    const std::vector<std::string> calls = EngineCalls();
    return calls.empty() ? "" : calls.back();
  }
};

NPVariant Int(int n) {
  NPVariant value;
  INT32_TO_NPVARIANT(n, value);
  return value;
}

TEST_F(ParamsTest, NamesAreStoredLowerCaseAndLookedUpUnchanged) {
  CMainCtrl* pCtrl = NotStarted();
  Set(pCtrl, "Mode", StringValue("e2e"));
  EXPECT_EQ(Get(pCtrl, "mode"), CValue("e2e"));
  EXPECT_TRUE(Get(pCtrl, "Mode").IsVoid());
  EXPECT_TRUE(Get(pCtrl, "unknown").IsVoid());
  EXPECT_TRUE(Get(pCtrl, "").IsVoid());
}

TEST_F(ParamsTest, FirstEntryOfANameWinsAndAllAreKept) {
  CMainCtrl* pCtrl = Started();
  Set(pCtrl, "x", Int(1));
  Set(pCtrl, "X", Int(2));
  Set(pCtrl, "e2e_maxdigits", Int(131));
  EXPECT_EQ(Get(pCtrl, "x"), CValue(1));
  // The engine reads the store afresh: entries added after its start are there.
  pCtrl->Search();
  EXPECT_EQ(LastEngineCall(), "#1 SearchFields params=x=i:1;x=i:2;e2e_maxdigits=i:131");
}

TEST_F(ParamsTest, ValuesAreDeepCopies) {
  CMainCtrl* pCtrl = NotStarted();
  char text[] = "abc";
  Set(pCtrl, "key", StringValue(text));
  strcpy(text, "xyz");
  EXPECT_EQ(Get(pCtrl, "key"), CValue("abc"));
  EXPECT_EQ(Get(pCtrl, "key"), CValue("abc"));  // every answer is a copy of its own

  // Objects are retained while stored and released with the instance.
  CElement& field = m_browser.Page().Body().AddInput("user");
  NPVariant object;
  OBJECT_TO_NPVARIANT(field.Np(), object);
  Set(pCtrl, "field", object);
  EXPECT_EQ(field.PluginReferences(), 1);
  EXPECT_EQ(Get(pCtrl, "field").Object(), field.Np());
  EXPECT_EQ(field.PluginReferences(), 1);

  Set(pCtrl, "empty", StringValue(""));
  EXPECT_EQ(Get(pCtrl, "empty"), CValue(""));
  NPVariant null;
  NULL_TO_NPVARIANT(null);
  Set(pCtrl, "nothing", null);
  EXPECT_TRUE(Get(pCtrl, "nothing").IsNull());
}

TEST_F(ParamsTest, StoredValuesAreReleasedWithTheInstance) {
  CPluginInstance& instance = EmbedOn("https://bank.example/");
  CElement& field = instance.Page().Body().AddInput("user");
  NPVariant object;
  OBJECT_TO_NPVARIANT(field.Np(), object);
  Set(Ctrl(instance), "field", object);
  Set(Ctrl(instance), "text", StringValue("secret"));
  EXPECT_EQ(instance.Destroy(), NPERR_NO_ERROR);
  EXPECT_EQ(field.PluginReferences(), 0);
  EXPECT_TRUE(m_browser.Leaks().empty());
}

TEST_F(ParamsTest, EngineBoundNamesGoToTheEngineOnly) {
  CMainCtrl* pCtrl = Started();
  struct Case {
    const char* name;
    const char* call;
  } cases[] = {
      {"e2e_ini_enckey", "#1 SetIniEncKey s:value"},
      {"E2E_INI_ENCKEY", "#1 SetIniEncKey s:value"},
      {"x_brkfsc_y", "#1 SetFieldParam name=x_y value=s:value"},
      {"BRKFSC_A", "#1 SetFieldParam name=a value=s:value"},
      {"brkfsc_brkfsc_z", "#1 SetFieldParam name=z value=s:value"},
      {"brkfsc_", "#1 SetFieldParam name= value=s:value"},
  };
  for (const Case& c : cases) {
    Set(pCtrl, c.name, StringValue("value"));
    EXPECT_EQ(LastEngineCall(), c.call) << c.name;
    EXPECT_TRUE(Get(pCtrl, c.name).IsVoid()) << c.name;
  }
  pCtrl->Search();
  EXPECT_EQ(LastEngineCall(), "#1 SearchFields params=");
}

TEST_F(ParamsTest, EngineBoundNamesBeforeStartAreLost) {
  CMainCtrl* pCtrl = NotStarted();
  for (const char* name : {"e2e_ini_enckey", "user_brkfsc_x"}) {
    CLogCapture log;
    Set(pCtrl, name, StringValue("value"));
    EXPECT_EQ(log.Messages("ASS"), std::vector<std::string>{"m_pBrk25Tab != NULL"}) << name;
    EXPECT_TRUE(Get(pCtrl, name).IsVoid()) << name;
  }
  EXPECT_TRUE(EngineCalls().empty());
}

TEST_F(ParamsTest, BypassModeRefusesGetParam) {
  CMainCtrl* pCtrl = NotStarted("VUZO=ON");
  Set(pCtrl, "mode", StringValue("e2e"));
  CLogCapture log;
  EXPECT_TRUE(Get(pCtrl, "mode").IsVoid());
  EXPECT_EQ(log.Messages("WAR"), std::vector<std::string>{"GetParam BypassMode."});
}

TEST_F(ParamsTest, MissingArguments) {
  CMainCtrl* pCtrl = NotStarted();
  CLogCapture log;
  pCtrl->GetParam("mode", nullptr);
  EXPECT_EQ(log.Messages("ASS"), std::vector<std::string>{"pvValue"});
  pCtrl->SetParam("mode", nullptr);  // stored as void
  EXPECT_TRUE(Get(pCtrl, "mode").IsVoid());
}

}  // namespace
