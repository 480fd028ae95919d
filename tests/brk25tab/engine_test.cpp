// The protection engine as the plug-in loads it (LoadLibrary from the install directory), in
// the scripted browser: which fields it protects, typing and editing through the browser's
// keyboard path, the caps, a field owned by one instance, GetText4 of what was typed read back
// by OpenSSL with the private key, nothing held after a stop or the instance's end, and page
// script that ends the instance while the engine reads the page.
#include <functional>
#include <string>

#include "brk25tab.h"
#include "tests/zerod25od/PageMethods.h"
#include "tests/zerod25od/PluginTest.h"

namespace {

const std::string kDot = "\xE2\x80\xA2";

class EngineTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    m_machine.InstallEngine(ZEROD_TEST_ENGINE_FILE);
    m_machine.SetInstallPath(m_machine.InstallDir());
    m_machine.InstallUpdater();
    m_machine.WritePolicy(PolicyText("1", "bank.example"));
    m_pPage = &m_browser.OpenPage("https://bank.example/login");
    CElement& body = m_pPage->Body();
    m_pUser = &body.AddInput("user", "text", "alice");
    m_pPassword = &body.AddInput("pw", "password");
    m_pCard = &body.AddInput("card", "text");
    m_pCard->SetAttribute("e2e_tovel02", "true");
    m_pCardNo = &body.AddInput("cardno", "text");
    m_pCardNo->SetAttribute("id", "CardNo");
    m_pPin = &body.AddInput("pin", "password");
    m_pPin->SetAttribute("maxlength", "4");
  }

  // An instance on the page whose start-up function sets the parameters and starts.
  CPluginInstance& Start(const CParams& params) {
    CPluginInstance& instance = m_pPage->Embed(kMimeType);
    DefineStartup(instance, params);
    EXPECT_EQ(instance.SetWindow(NewWindow()), NPERR_NO_ERROR);
    return instance;
  }

  // The text that the instance encrypts for the field, read back by OpenSSL.
  std::string E2EText(CPluginInstance& instance, CElement& field) {
    std::string first, second;
    const CValue one = instance.Invoke("GetText4", {field, 1});
    const CValue two = instance.Invoke("GetText4", {field, 2});
    if (!one.IsString() || !two.IsString()) return "<no text>";
    EXPECT_TRUE(DecryptE2E(m_key, one.String(), first));
    EXPECT_TRUE(DecryptE2E(m_key, two.String(), second));
    // Each part ends in its 0x01 marker, then zero fill.
    first = first.substr(0, first.find('\x01'));
    second = second.substr(0, second.find('\x01'));
    return first.size() < 12 ? first : first + second;
  }

  const CTestKey m_key = MakeTestKey(1024);
  CPage* m_pPage = nullptr;
  CElement *m_pUser = nullptr, *m_pPassword = nullptr, *m_pCard = nullptr, *m_pCardNo = nullptr,
           *m_pPin = nullptr;
};

size_t CodePoints(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string Dots(size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text += kDot;
  return text;
}

TEST_F(EngineTest, ProtectsPasswordTovelAndNamedFields) {
  m_pPassword->SetValue("autofilled");
  CPluginInstance& instance = Start(KeyParams(m_key, true));
  EXPECT_TRUE(m_pPassword->IsGuarded());
  EXPECT_TRUE(m_pCard->IsGuarded());
  EXPECT_TRUE(m_pPin->IsGuarded());
  EXPECT_FALSE(m_pUser->IsGuarded());
  EXPECT_FALSE(m_pCardNo->IsGuarded());
  // A value already in the field went to the engine; the field shows placeholders.
  EXPECT_EQ(m_pPassword->Value(), Dots(10));
  EXPECT_EQ(E2EText(instance, *m_pPassword), "autofilled");

  // A named field: id compared without case, taken at once; withdrawing un-protects only
  // what no other rule protects.
  EXPECT_EQ(instance.Invoke("SetParam", {"brkfsc_cardno", true}), CValue(0));
  EXPECT_TRUE(m_pCardNo->IsGuarded());
  m_pCardNo->Type("1234");
  EXPECT_EQ(instance.Invoke("SetParam", {"brkfsc_CardNo", false}), CValue(0));
  EXPECT_FALSE(m_pCardNo->IsGuarded());
  EXPECT_EQ(m_pCardNo->Value(), "");
  EXPECT_EQ(instance.Invoke("SetParam", {"brkfsc_pw", false}), CValue(0));
  EXPECT_TRUE(m_pPassword->IsGuarded());
  // A field named by its name when it has no id; other values change nothing.
  CElement& named = m_pPage->Body().AddInput("iban", "text");
  EXPECT_EQ(instance.Invoke("SetParam", {"brkfsc_IBAN", "maybe"}), CValue(0));
  EXPECT_FALSE(named.IsGuarded());
  EXPECT_EQ(instance.Invoke("SetParam", {"brkfsc_IBAN", "true"}), CValue(0));
  EXPECT_TRUE(named.IsGuarded());

  // Fields added later are found by Search; a field whose type changes stays protected.
  CElement& later = m_pPage->Body().AddInput("later", "password");
  EXPECT_FALSE(later.IsGuarded());
  EXPECT_EQ(instance.Invoke("Search"), CValue(0));
  EXPECT_TRUE(later.IsGuarded());
  m_pPassword->SetAttribute("type", "text");
  EXPECT_EQ(instance.Invoke("Search"), CValue(0));
  EXPECT_TRUE(m_pPassword->IsGuarded());
  // A checkbox with the Tovel attribute is no text-entry field: the browser refuses it.
  CElement& box = m_pPage->Body().AddInput("box", "checkbox");
  box.SetAttribute("e2e_tovel02", "true");
  EXPECT_EQ(instance.Invoke("Search"), CValue(0));
  EXPECT_FALSE(box.IsGuarded());
  EXPECT_TRUE(instance.Invoke("GetText2", {box}).IsVoid());
}

TEST_F(EngineTest, TypingAndEditingReachTheEngineOnly) {
  CPluginInstance& instance = Start(KeyParams(m_key, true));
  int pageEvents = 0;
  for (const char* type : {"keydown", "keyup", "input"}) {
    m_pPassword->AddListener(type, [&](CEvent&) { ++pageEvents; });
    m_pUser->AddListener(type, [&](CEvent&) { ++pageEvents; });
  }
  m_pPassword->Type("s3cret \xEB\xB9\x84\xEB\xB0\x80");  // "s3cret 비밀"
  EXPECT_EQ(pageEvents, 0) << "the page saw an event of the protected field";
  EXPECT_EQ(m_pPassword->Value(), Dots(9));
  EXPECT_EQ(instance.Invoke("GetText2", {*m_pPassword}), CValue(Dots(9)));
  EXPECT_EQ(instance.Invoke("GetText3", {*m_pPassword, "x"}), CValue(Dots(9)));
  EXPECT_EQ(E2EText(instance, *m_pPassword), "s3cret \xEB\xB9\x84\xEB\xB0\x80");

  const struct Step {
    const char* what;
    std::function<void(CElement&)> edit;
    std::string text;
  } steps[] = {
      {"Backspace", [](CElement& f) { f.PressKey("Backspace"); }, "s3cret \xEB\xB9\x84"},
      {"Home, Delete", [](CElement& f) { f.PressKey("Home").PressKey("Delete"); },
       "3cret \xEB\xB9\x84"},
      {"arrows and typing", [](CElement& f) { f.PressKey("ArrowRight").PressKey("ArrowRight").Type("X"); },
       "3cXret \xEB\xB9\x84"},
      {"a selection replaced", [](CElement& f) { f.Select(0, 3); f.Type("ab"); }, "abret \xEB\xB9\x84"},
      {"paste", [](CElement& f) { f.PressKey("End").Paste("-pasted"); }, "abret \xEB\xB9\x84-pasted"},
      {"Delete at the end", [](CElement& f) { f.PressKey("Delete"); }, "abret \xEB\xB9\x84-pasted"},
      {"select all, type", [](CElement& f) { f.PressKey("SelectAll").Type("new"); }, "new"},
      {"a value set by page script", [](CElement& f) { f.SetValue("set by the page"); },
       "set by the page"},
      {"emptied", [](CElement& f) { f.PressKey("SelectAll").PressKey("Backspace"); }, ""},
  };
  for (const Step& step : steps) {
    step.edit(*m_pPassword);
    EXPECT_EQ(instance.Invoke("GetText2", {*m_pPassword}), CValue(Dots(CodePoints(step.text))))
        << step.what;
    if (!step.text.empty()) {
      EXPECT_EQ(E2EText(instance, *m_pPassword), step.text) << step.what;
    }
  }
  // The unprotected field still gets its page events.
  m_pUser->Select(5, 5).Type("!");
  EXPECT_EQ(m_pUser->Value(), "alice!");
  EXPECT_EQ(pageEvents, 3);
}

TEST_F(EngineTest, TovelFieldsDecryptToWhatWasTyped) {
  CPluginInstance& instance = Start(KeyParams(m_key, false));
  m_pCard->Type("4111 1111 1111 1111");
  const CValue cipher = instance.Invoke("GetText4", {*m_pCard, 1});
  ASSERT_TRUE(cipher.IsString());
  std::string text;
  ASSERT_TRUE(DecryptTovel(m_key, cipher.String(), text));
  EXPECT_EQ(text, "4111 1111 1111 1111");
}

TEST_F(EngineTest, EditsOverACapEmptyTheField) {
  CPluginInstance& instance = Start(KeyParams(m_key, true));
  m_pPin->Type("1234");
  EXPECT_EQ(instance.Invoke("GetText2", {*m_pPin}), CValue(Dots(4)));
  m_pPin->Type("5");  // maxlength 4
  EXPECT_EQ(m_pPin->Value(), "");
  EXPECT_EQ(instance.Invoke("GetText2", {*m_pPin}), CValue(""));
  m_pPin->Type("42");
  EXPECT_EQ(E2EText(instance, *m_pPin), "42");

  const std::string full(16384, 'k');
  m_pPassword->Paste(full);
  EXPECT_EQ(instance.Invoke("GetText2", {*m_pPassword}), CValue(Dots(16384)));
  m_pPassword->Type("k");
  EXPECT_EQ(m_pPassword->Value(), "");
  EXPECT_EQ(instance.Invoke("GetText2", {*m_pPassword}), CValue(""));
  // A value over the cap set another way is refused as a whole.
  m_pPassword->SetValue(full + "k");
  EXPECT_EQ(instance.Invoke("GetText2", {*m_pPassword}), CValue(""));
}

TEST_F(EngineTest, AFieldBelongsToTheFirstInstanceThatProtectsIt) {
  CPluginInstance& bank = Start(KeyParams(m_key, true));
  const CTestKey skimmerKey = MakeTestKey(1024);
  CPluginInstance& skimmer = Start(KeyParams(skimmerKey, true));
  m_pPassword->Type("mine");
  EXPECT_EQ(bank.Invoke("GetText2", {*m_pPassword}), CValue(Dots(4)));
  for (const char* method : {"GetText2", "GetText4"}) {
    const CValue answer = std::string(method) == "GetText2"
                              ? skimmer.Invoke(method, {*m_pPassword})
                              : skimmer.Invoke(method, {*m_pPassword, 1});
    EXPECT_TRUE(answer.IsVoid()) << method << " " << answer.Describe();
  }
  EXPECT_TRUE(skimmer.Invoke("GetText3", {*m_pPassword, "x"}).IsVoid());
  EXPECT_EQ(E2EText(bank, *m_pPassword), "mine");
  // The owner's end frees the field, emptied; the other instance may take it then.
  EXPECT_EQ(bank.Destroy(), NPERR_NO_ERROR);
  EXPECT_FALSE(m_pPassword->IsGuarded());
  EXPECT_EQ(m_pPassword->Value(), "");
  EXPECT_EQ(skimmer.Invoke("Search"), CValue(0));
  EXPECT_EQ(skimmer.Invoke("GetText2", {*m_pPassword}), CValue(""));
}

TEST_F(EngineTest, NothingIsHeldAfterAStopOrTheInstancesEnd) {
  CPluginInstance& instance = Start(KeyParams(m_key, true));
  m_pPassword->Type("gone soon");
  m_pCard->Type("4111");
  EXPECT_EQ(instance.Invoke("Stop"), CValue(0));
  EXPECT_EQ(instance.Invoke("GetProtectMode"), CValue(0));
  for (CElement* field : {m_pPassword, m_pCard, m_pPin}) {
    EXPECT_FALSE(field->IsGuarded());
    EXPECT_EQ(field->Value(), "");
    EXPECT_TRUE(instance.Invoke("GetText2", {*field}).IsVoid());
  }
  EXPECT_EQ(m_browser.Core().GuardedFields(), 0u);
  // Typing into the field now is the page's; a new start protects it afresh, empty.
  m_pPassword->Type("after");
  EXPECT_EQ(instance.Invoke("Start"), CValue(0));
  EXPECT_EQ(instance.Invoke("GetText2", {*m_pPassword}), CValue(Dots(5)));
  m_pPassword->Type("!");
  EXPECT_EQ(instance.Destroy(), NPERR_NO_ERROR);
  EXPECT_FALSE(m_pPassword->IsGuarded());
  EXPECT_EQ(m_pPassword->Value(), "");
  EXPECT_EQ(m_browser.Core().GuardedFields(), 0u);
  HMODULE hEngine = GetModuleHandleA((m_machine.InstallDir() + "/brk25tab.so").c_str());
  ASSERT_NE(hEngine, nullptr);
  auto refCount = reinterpret_cast<PFN_Brk25Tab_GetRefCount>(
      reinterpret_cast<void*>(GetProcAddress(hEngine, "Brk25Tab_GetRefCount")));
  ASSERT_NE(refCount, nullptr);
  EXPECT_EQ(refCount(), 0) << "engine objects are left";
}

TEST_F(EngineTest, PageScriptEndingTheInstanceWhileTheEngineReadsThePage) {
  const struct Case {
    const char* what;
    bool bDelayed;
    const char* property;  // read by the engine's search
  } cases[] = {
      {"type, at once", false, "type"},       {"type, delayed", true, "type"},
      {"maxLength, at once", false, "maxLength"}, {"maxLength, delayed", true, "maxLength"},
      {"id, at once", false, "id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_browser.SetDelayedDestroy(c.bDelayed);
    CPage& page = m_browser.OpenPage("https://bank.example/" + std::string(c.property));
    CElement& first = page.Body().AddInput("first", "password");
    CElement& second = page.Body().AddInput("second", "password");
    CPluginInstance& instance = page.Embed(kMimeType);
    CPluginInstance* pInstance = &instance;
    page.DefineFunction("_brk_start_onload", [pInstance](CPage&) {
      pInstance->Invoke("Start");  // the instance may end during the call: no result to check
    });
    CElement* pEmbed = instance.Element();
    bool bRemoved = false;
    second.DefineProperty(c.property, [&, pEmbed]() -> CValue {
      if (!bRemoved) {
        bRemoved = true;
        pEmbed->RemoveFromParent();
      }
      return CValue(std::string(c.property) == "maxLength" ? CValue(-1) : CValue("password"));
    });
    EXPECT_EQ(instance.SetWindow(NewWindow()), NPERR_NO_ERROR);
    EXPECT_TRUE(bRemoved);
    EXPECT_FALSE(instance.IsAlive());
    EXPECT_FALSE(first.IsGuarded());
    EXPECT_FALSE(second.IsGuarded());
    first.Type("after the end");
    EXPECT_EQ(first.Value(), "after the end");
  }
  EXPECT_EQ(m_browser.Core().GuardedFields(), 0u);
  // The browser saw no misuse (checked when the fixture ends).
}

TEST_F(EngineTest, PageScriptStoppingProtectionWhileTheEngineSearches) {
  CPluginInstance& instance = Start(KeyParams(m_key, true));
  EXPECT_EQ(instance.Invoke("Stop"), CValue(0));
  // A member the engine's search reads runs page script that stops protection again.
  int runs = 0;
  m_pPassword->DefineProperty("maxLength", [&]() -> CValue {
    if (runs++ == 0) {
      EXPECT_EQ(instance.Invoke("Stop"), CValue(0));
    }
    return CValue(-1);
  });
  EXPECT_EQ(instance.Invoke("Start"), CValue(0));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(instance.Invoke("GetProtectMode"), CValue(0));
  EXPECT_EQ(m_browser.Core().GuardedFields(), 0u);
  EXPECT_TRUE(instance.Invoke("GetText2", {*m_pPassword}).IsVoid());
}

}  // namespace
