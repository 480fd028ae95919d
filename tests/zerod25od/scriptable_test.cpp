// The scriptable object: its class record and layout, the method table with its argument
// rules, "Access Denied", no properties, and its life with the controller.
#include <algorithm>
#include <cstddef>
#include <string>

#include "npruntimesdk/npngate.h"
#include "tests/zerod25od/PageMethods.h"
#include "tests/zerod25od/PluginTest.h"
#include "zerod25od/zerod25odMainCtrl.h"
#include "zerod25od/zerod25odScriptableObj.h"

namespace {

constexpr int kTypeError = -2147418113;
const char* const kMethodNames[] = {
    "Start",      "Stop",     "Search",   "GetProtectMode", "SetInitProtectLevel",
    "SkipVerify", "SetParam", "GetParam", "GetText2",       "GetText3",
    "GetText4"};

class ScriptableTest : public PluginTest {
 protected:
  // A page with a text field and the plug-in, window taken; the page's start-up function sets
  // "mode" and calls nothing else unless bStart.
  CPluginInstance& Open(bool bStart) {
    InstallProduct();
    CPage& page = m_browser.OpenPage("https://bank.example/");
    m_pField = &page.Body().AddInput("user", "text", "alice");
    CPluginInstance& instance = page.Embed(kMimeType);
    DefineStartup(instance, {{"mode", "e2e"}}, bStart);
    EXPECT_EQ(instance.SetWindow(NewWindow()), NPERR_NO_ERROR);
    return instance;
  }
  NPIdentifier Id(const char* name) { return m_browser.AllFunctions().getstringidentifier(name); }
  std::vector<std::string> EngineCallsFrom(size_t nFirst) {
    const std::vector<std::string> calls = EngineCalls();
    return {calls.begin() + std::min(nFirst, calls.size()), calls.end()};
  }

  CElement* m_pField = nullptr;
};

TEST_F(ScriptableTest, ClassRecordAndLayout) {
  CPluginInstance& instance = Open(false);
  NPObject* pObject = instance.ScriptableObject();
  ASSERT_NE(pObject, nullptr);
  const NPClass* pClass = pObject->_class;
  EXPECT_EQ(pClass, GetScriptableObjClass());
  EXPECT_EQ(pClass->structVersion, 1u);
  for (const void* member : {reinterpret_cast<const void*>(pClass->allocate),
                             reinterpret_cast<const void*>(pClass->deallocate),
                             reinterpret_cast<const void*>(pClass->invalidate),
                             reinterpret_cast<const void*>(pClass->hasMethod),
                             reinterpret_cast<const void*>(pClass->invoke),
                             reinterpret_cast<const void*>(pClass->invokeDefault),
                             reinterpret_cast<const void*>(pClass->hasProperty),
                             reinterpret_cast<const void*>(pClass->getProperty),
                             reinterpret_cast<const void*>(pClass->setProperty),
                             reinterpret_cast<const void*>(pClass->removeProperty)})
    EXPECT_NE(member, nullptr);

  // The browser sees the NPObject right behind the virtual-table pointer.
  CScriptableObjBase* pBase = CScriptableObjBase::FromNPObject(pObject);
  EXPECT_EQ(reinterpret_cast<char*>(pObject) - reinterpret_cast<char*>(pBase),
            static_cast<ptrdiff_t>(sizeof(void*)));
  EXPECT_EQ(pBase->GetNPObject(), pObject);
  EXPECT_EQ(pBase->GetInstance(), instance.Npp());
  auto* pObj = dynamic_cast<CScriptableObj*>(pBase);
  ASSERT_NE(pObj, nullptr);
  EXPECT_EQ(pObj->GetMainCtrl(), Ctrl(instance));
}

TEST_F(ScriptableTest, ElevenMethodsAndNoProperties) {
  CPluginInstance& instance = Open(false);
  NPObject* pObject = instance.ScriptableObject();
  for (const char* name : kMethodNames) {
    EXPECT_TRUE(pObject->_class->hasMethod(pObject, Id(name))) << name;
    EXPECT_FALSE(pObject->_class->hasProperty(pObject, Id(name))) << name;
    EXPECT_TRUE(instance.GetProperty(name).IsVoid()) << name;
  }
  for (const char* name : {"start", "GetText", "GetText5", "value", "", "toString"}) {
    EXPECT_FALSE(pObject->_class->hasMethod(pObject, Id(name))) << name;
    EXPECT_TRUE(instance.Invoke(name).IsScriptError()) << name;
  }
  NPVariant value;
  INT32_TO_NPVARIANT(1, value);
  EXPECT_FALSE(pObject->_class->setProperty(pObject, Id("mode"), &value));
  EXPECT_FALSE(pObject->_class->removeProperty(pObject, Id("mode")));
  EXPECT_FALSE(pObject->_class->getProperty(pObject, Id("mode"), &value));
  EXPECT_EQ(value.type, NPVariantType_Int32);
  EXPECT_EQ(pObject->_class->invoke(pObject, Id("Stp"), nullptr, 0, &value), false);
}

TEST_F(ScriptableTest, CallingTheObjectItselfIsDenied) {
  CPluginInstance& instance = Open(false);
  EXPECT_EQ(instance.InvokeDefault(), CValue("Access Denied"));
  EXPECT_EQ(instance.InvokeDefault({"Start", 1}), CValue("Access Denied"));
  // The text is the browser's to free: a block of exactly 13 bytes from NPN_MemAlloc.
  m_browser.ResetCounts();
  instance.InvokeDefault();
  const std::vector<std::string> trace = m_browser.Trace();
  EXPECT_NE(std::find(trace.begin(), trace.end(), "memalloc 13"), trace.end());
  EXPECT_TRUE(m_browser.Errors().empty());
}

TEST_F(ScriptableTest, WrongArgumentCountsFailTheCall) {
  CPluginInstance& instance = Open(false);
  CElement& field = *m_pField;
  const struct Case {
    const char* method;
    CValues args;
  } cases[] = {
      {"Start", {1}},
      {"Stop", {1}},
      {"Search", {"x"}},
      {"GetProtectMode", {1}},
      {"SetInitProtectLevel", {}},
      {"SkipVerify", {1, 1}},
      {"SetParam", {"x"}},
      {"SetParam", {"x", 1, 2}},
      {"GetParam", {}},
      {"GetText2", {}},
      {"GetText2", {field, 1}},
      {"GetText3", {field}},
      {"GetText4", {field}},
      {"GetText4", {field, 1, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(instance.Invoke(c.method, c.args).IsScriptError()) << c.method << c.args.size();
  }
  // Start(1) started nothing; Start() does.
  EXPECT_EQ(instance.Invoke("GetProtectMode"), CValue(0));
  EXPECT_TRUE(EngineCalls().empty());
  EXPECT_EQ(instance.Invoke("Start"), CValue(0));
  EXPECT_EQ(instance.Invoke("GetProtectMode"), CValue(1));
}

TEST_F(ScriptableTest, WrongArgumentTypesAnswer0x8000FFFF) {
  CPluginInstance& instance = Open(true);
  CElement& field = *m_pField;
  const size_t nCalls = EngineCalls().size();
  const struct Case {
    const char* method;
    CValues args;
  } cases[] = {
      {"SetInitProtectLevel", {2}},
      {"SetInitProtectLevel", {CValue::Null()}},
      {"SkipVerify", {true}},
      {"SkipVerify", {"1"}},
      {"SkipVerify", {CValue()}},
      {"SetParam", {5, "x"}},
      {"SetParam", {field, "x"}},
      {"GetParam", {5}},
      {"GetText2", {"user"}},
      {"GetText2", {CValue::Null()}},
      {"GetText3", {"user", "x"}},
      {"GetText4", {5, 1}},
      {"GetText4", {CValue::Null(), 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(instance.Invoke(c.method, c.args), CValue(kTypeError)) << c.method;
  }
  // None of them reached the controller or the engine.
  EXPECT_TRUE(EngineCallsFrom(nCalls).empty());
  EXPECT_TRUE(instance.Invoke("GetParam", {"x"}).IsVoid());
}

TEST_F(ScriptableTest, NumbersAndOtherArgumentRules) {
  CPluginInstance& instance = Open(true);
  CElement& field = *m_pField;

  // SkipVerify: an int32 or a truncated double; the switch is on for exactly 1.
  size_t nCalls = EngineCalls().size();
  for (const CValue& value : {CValue(1), CValue(1.9), CValue(2), CValue(0), CValue(-1.5)})
    EXPECT_EQ(instance.Invoke("SkipVerify", {value}), CValue(0));
  EXPECT_EQ(EngineCallsFrom(nCalls),
            (std::vector<std::string>{"Brk25Tab_SkipVerify 1", "Brk25Tab_SkipVerify 1",
                                      "Brk25Tab_SkipVerify 0", "Brk25Tab_SkipVerify 0",
                                      "Brk25Tab_SkipVerify 0"}));

  // GetText3 with a second argument that is no string does nothing.
  nCalls = EngineCalls().size();
  EXPECT_TRUE(instance.Invoke("GetText3", {field, 5}).IsVoid());
  EXPECT_TRUE(EngineCallsFrom(nCalls).empty());

  // GetText4: the order is an int32 or a truncated double, anything else 0. "mode" is set
  // without a key, so every call that gets as far as the scheme reports the missing key.
  field.SetValue(std::string(20, 'a'));
  const struct Case {
    CValue order;
    const char* report;
  } cases[] = {
      {"3", "nOrder == 1 || nOrder == 2"},  // 0: nothing of a long text is selected
      {true, "nOrder == 1 || nOrder == 2"},
      {CValue(), "nOrder == 1 || nOrder == 2"},
      {1.9, nullptr},
      {2, nullptr},
      {-0.5, "nOrder == 1 || nOrder == 2"},
  };
  for (const Case& c : cases) {
    CLogCapture log;
    EXPECT_TRUE(instance.Invoke("GetText4", {field, c.order}).IsVoid()) << c.order.Describe();
    const std::vector<std::string> reports = log.Messages("ASS");
    EXPECT_EQ(
        std::find(reports.begin(), reports.end(), "nOrder == 1 || nOrder == 2") != reports.end(),
        c.report != nullptr)
        << c.order.Describe();
  }
}

TEST_F(ScriptableTest, ResultsOfTheMethods) {
  CPluginInstance& instance = Open(false);
  const struct Case {
    const char* method;
    CValues args;
    CValue result;
  } cases[] = {
      {"GetProtectMode", {}, 0},
      {"SetInitProtectLevel", {"HIGH"}, 0},
      {"SetInitProtectLevel", {"medium"}, 0},
      {"Start", {}, 0},
      {"GetProtectMode", {}, 1},
      {"SetParam", {"Answer", 42}, 0},
      {"GetParam", {"answer"}, 42},
      {"GetParam", {"Answer"}, CValue()},
      {"GetParam", {"unknown"}, CValue()},
      {"GetParam", {"mode"}, "e2e"},
      {"Search", {}, 0},
      {"SkipVerify", {1}, 0},
      {"Stop", {}, 0},  // no policy allows it here: protection keeps running
      {"GetProtectMode", {}, 1},
      {"Start", {}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(instance.Invoke(c.method, c.args), c.result) << c.method;
  EXPECT_TRUE(LinesMatch(
      EngineCalls(), {"Brk25Tab_GetObject #1", "#1 SetWindow *", "#1 SetProtectLevel 2",
                      "#1 SetPageParams *", "#1 SetContext *", "#1 StartProtect *",
                      "#1 SearchFields params=mode=s:e2e;answer=i:42", "Brk25Tab_SkipVerify 1"}));
}

TEST_F(ScriptableTest, CallsWithoutArgumentsStillGetAnArgumentArray) {
  // Browsers pass an argument array also when a method has no arguments; so does every host
  // on the browser core: no "pArgs != NULL" report for any method called without any.
  CPluginInstance& instance = Open(false);
  CLogCapture log;
  for (const char* method : {"GetProtectMode", "Start", "Search", "Stop"})
    EXPECT_EQ(instance.Invoke(method), 0) << method;
  EXPECT_EQ(instance.InvokeDefault(), "Access Denied");
  EXPECT_EQ(log.Messages("ASS"), std::vector<std::string>{});
}

TEST_F(ScriptableTest, OneObjectPerInstanceAndAReferencePerAnswer) {
  CPluginInstance& instance = EmbedOn("https://bank.example/");
  NPObject* pFirst = nullptr;
  NPObject* pSecond = nullptr;
  ASSERT_EQ(instance.GetValue(NPPVpluginScriptableNPObject, &pFirst), NPERR_NO_ERROR);
  ASSERT_EQ(instance.GetValue(NPPVpluginScriptableNPObject, &pSecond), NPERR_NO_ERROR);
  ASSERT_NE(pFirst, nullptr);
  EXPECT_EQ(pFirst, pSecond);
  EXPECT_EQ(m_browser.Calls(NpnFunc::createobject), 1);
  EXPECT_EQ(m_browser.ReferenceCount(pFirst), 3u);  // the controller's and one per answer
  m_browser.AllFunctions().releaseobject(pFirst);
  m_browser.AllFunctions().releaseobject(pSecond);
  EXPECT_EQ(m_browser.ReferenceCount(pFirst), 1u);
  // The controller's own reference goes with the instance.
  EXPECT_EQ(instance.Destroy(), NPERR_NO_ERROR);
  EXPECT_TRUE(m_browser.Leaks().empty());
  EXPECT_TRUE(m_browser.Errors().empty());
}

TEST_F(ScriptableTest, FailedCreationAnswersNullAndALaterRequestMakesIt) {
  CPluginInstance& instance = EmbedOn("https://bank.example/");
  m_browser.Fail(NpnFunc::createobject);
  NPObject* pObject = reinterpret_cast<NPObject*>(&instance);
  EXPECT_EQ(instance.GetValue(NPPVpluginScriptableNPObject, &pObject), NPERR_NO_ERROR);
  EXPECT_EQ(pObject, nullptr);
  m_browser.Heal(NpnFunc::createobject);
  EXPECT_EQ(instance.Invoke("GetProtectMode"), CValue(0));
}

TEST_F(ScriptableTest, MissingControllerArrayOrResult) {
  CPluginInstance& instance = Open(false);
  NPObject* pObject = instance.ScriptableObject();
  NPVariant result;
  VOID_TO_NPVARIANT(result);

  // No argument array for a method without arguments: reported, and the call goes on.
  CLogCapture log;
  EXPECT_TRUE(pObject->_class->invoke(pObject, Id("GetProtectMode"), nullptr, 0, &result));
  EXPECT_EQ(CValue::FromVariant(result), CValue(0));
  EXPECT_EQ(log.Messages("ASS"), std::vector<std::string>{"pArgs != NULL"});
  // A method with arguments needs the array; every method needs the result.
  EXPECT_FALSE(pObject->_class->invoke(pObject, Id("GetParam"), nullptr, 1, &result));
  NPVariant args[2];
  INT32_TO_NPVARIANT(1, args[0]);
  INT32_TO_NPVARIANT(1, args[1]);
  EXPECT_FALSE(pObject->_class->invoke(pObject, Id("SkipVerify"), args, 1, nullptr));
  EXPECT_FALSE(pObject->_class->invokeDefault(pObject, args, 0, nullptr));
  EXPECT_EQ(log.Messages("ASS"), (std::vector<std::string>{"pArgs != NULL", "pArgs != NULL",
                                                           "pResult != NULL", "pResult != NULL"}));

  // An object made for an instance without a controller is made, reported and answers false.
  CPluginInstance& bare = m_browser.Page().NewInstance();
  CLogCapture bareLog;
  NPObject* pBare = m_browser.AllFunctions().createobject(bare.Npp(), GetScriptableObjClass());
  ASSERT_NE(pBare, nullptr);
  EXPECT_EQ(bareLog.Messages("ASS"), std::vector<std::string>{"m_pMainCtrl != NULL"});
  EXPECT_TRUE(pBare->_class->hasMethod(pBare, Id("Start")));
  EXPECT_FALSE(pBare->_class->invoke(pBare, Id("Start"), args, 0, &result));
  EXPECT_TRUE(pBare->_class->invokeDefault(pBare, args, 0, &result));
  EXPECT_EQ(CValue::FromVariant(result), CValue("Access Denied"));
  m_browser.ReleaseResult(&result);
  m_browser.AllFunctions().releaseobject(pBare);
  EXPECT_TRUE(m_browser.Errors().empty());
}

TEST_F(ScriptableTest, AnObjectOutlivingItsInstanceReachesNoController) {
  CPluginInstance& instance = Open(false);
  NPObject* pObject = nullptr;
  ASSERT_EQ(instance.GetValue(NPPVpluginScriptableNPObject, &pObject), NPERR_NO_ERROR);
  ASSERT_NE(pObject, nullptr);
  ASSERT_EQ(instance.Destroy(), NPERR_NO_ERROR);

  // The page still holds its reference: every method fails the call, none touches the freed
  // controller.
  NPVariant args[2];
  INT32_TO_NPVARIANT(1, args[0]);
  INT32_TO_NPVARIANT(1, args[1]);
  NPVariant result;
  VOID_TO_NPVARIANT(result);
  for (const char* name : {"Start", "GetProtectMode", "Stop"})
    EXPECT_FALSE(pObject->_class->invoke(pObject, Id(name), args, 0, &result)) << name;
  EXPECT_FALSE(pObject->_class->invoke(pObject, Id("SkipVerify"), args, 1, &result));
  EXPECT_TRUE(NPVARIANT_IS_VOID(result));
  m_browser.AllFunctions().releaseobject(pObject);
  EXPECT_TRUE(m_browser.Leaks().empty());
  EXPECT_TRUE(m_browser.Errors().empty());
}

}  // namespace
