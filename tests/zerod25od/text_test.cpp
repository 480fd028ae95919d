// Text retrieval: GetText2, GetText3 and GetText4 through the page's calls, the encrypted
// texts read back by OpenSSL with the private key, the failures, bypass mode, and the real
// library loaded through its exports.
#include <algorithm>
#include <string>

#include "foundation/KesFixedAlloc.h"
#include "tests/zerod25od/PageMethods.h"
#include "tests/zerod25od/PluginTest.h"
#include "zerod25od/zerod25odMainCtrl.h"

namespace {

constexpr int kTypeError = -2147418113;

class TextTest : public PluginTest {
 protected:
  // A page with one password field and the plug-in, started by the page with these
  // parameters (no start when bStart is false).
  CPluginInstance& Open(const CParams& params, const std::string& cookie = "", bool bStart = true) {
    InstallProduct();
    m_machine.WritePolicy(PolicyText("0", ""));
    CPage& page = m_browser.OpenPage("https://bank.example/login");
    if (!cookie.empty()) page.SetCookie(cookie);
    m_pField = &page.Body().AddInput("pw", "password");
    CPluginInstance& instance = page.Embed(kMimeType);
    DefineStartup(instance, params, bStart);
    EXPECT_EQ(instance.SetWindow(NewWindow()), NPERR_NO_ERROR);
    return instance;
  }
  CValue GetText4(CPluginInstance& instance, const std::string& typed, CValue order) {
    m_pField->SetValue(typed);
    return instance.Invoke("GetText4", {*m_pField, order});
  }

  const CTestKey m_key = MakeTestKey(1024);
  CElement* m_pField = nullptr;
};

// The selection with its markers as the server finds it, zero-filled to whole blocks of S.
std::string ZeroFilled(const std::string& marked, size_t nChunk) {
  std::string plain = marked;
  plain.resize((marked.size() + nChunk - 1) / nChunk * nChunk, '\0');
  return plain;
}

TEST_F(TextTest, E2ETextsDecryptToTheMarkedPartTyped) {
  CPluginInstance& instance = Open(KeyParams(m_key, true));
  const size_t nChunk = 2 * (m_key.Digits() - 1);
  ASSERT_EQ(nChunk, 126u);
  const std::string twelve = "abcdefghijkl";
  const std::string rest(300, 'r');
  const std::string longRest =
      rest.substr(0, 125) + "\x01" + rest.substr(125, 126) + "\x01" + rest.substr(251) + "\x01";
  const struct Case {
    std::string typed;
    int order;
    std::string marked;
  } cases[] = {
      {"abc", 1, "abc\x01"},
      {"abc", 2, "abc\x01"},      // 12 bytes or fewer: order 2 as order 1
      {"abcde", 3, "abcde\x01"},  // reported, but a short text is still taken whole
      {twelve, 2, twelve + "\x01"},
      {twelve + "mn", 1, twelve + "\x01"},
      {twelve + "mn", 2, "mn\x01"},
      {twelve + "\xC3\xA9", 2, "\xC3\xA9\x01"},  // bytes above 0x7F count 0..255
      {"p\xC3\xA4ss w\xC3\xB6rd!", 1, "p\xC3\xA4ss w\xC3\xB6rd!\x01"},
      {twelve + rest, 2, longRest},  // markers before the 126th and 252nd byte, 3 blocks
      {std::string(125, 'x'), 1, std::string(12, 'x') + "\x01"},
  };
  for (const Case& c : cases) {
    const CValue result = GetText4(instance, c.typed, c.order);
    ASSERT_TRUE(result.IsString()) << c.typed << " / " << c.order;
    std::string plain;
    ASSERT_TRUE(DecryptE2E(m_key, result.String(), plain)) << c.typed;
    EXPECT_EQ(plain, ZeroFilled(c.marked, nChunk)) << c.typed << " / " << c.order;
    // No random padding: the same text and key give the same numbers.
    EXPECT_EQ(GetText4(instance, c.typed, c.order), result);
  }
  EXPECT_TRUE(m_log.Messages("ERR").empty());
}

TEST_F(TextTest, TovelTextsDecryptToTheWholeTypedText) {
  CPluginInstance& instance = Open(KeyParams(m_key, false));
  m_pField->SetAttribute("e2e_tovel02", "true");
  const struct Case {
    std::string typed;
    size_t blocks;
  } cases[] = {
      {"abc", 1},
      {"p\xC3\xA4ss w\xC3\xB6rd \x01\x7F", 1},
      {std::string(87, 'a'), 1},   // 116 Base64 characters
      {std::string(88, 'a'), 2},   // 120: a second slice
      {std::string(351, 'b'), 4},  // 468: four full slices
      {std::string(352, 'c'), 5},
  };
  for (const Case& c : cases) {
    const CValue result = GetText4(instance, c.typed, 1);
    ASSERT_TRUE(result.IsString()) << c.typed.size();
    EXPECT_EQ(SplitAtSpaces(result.String()).size(), c.blocks) << c.typed.size();
    std::string text;
    ASSERT_TRUE(DecryptTovel(m_key, result.String(), text)) << c.typed.size();
    EXPECT_EQ(text, c.typed);
    // Random padding: the same text never gives the same blocks twice.
    EXPECT_NE(GetText4(instance, c.typed, 1), result);
  }
}

// After GetText4 no string buffer of the plug-in, in use or back in its pool, holds the typed
// text, its marked block or its Base64 form.
TEST_F(TextTest, NoTypedTextStaysInTheStringPools) {
  auto holds = [](const std::string& bytes) {
    return KesStringPoolsHoldBytes(bytes.data(), bytes.size()) != FALSE;
  };
  const std::string typed = "Zq7#wipe-me:correct horse battery staple";
  const std::string marked = typed.substr(0, 12) + "\x01";
  const std::string rest = typed.substr(12) + "\x01";
  const std::string base64 = "WnE3I3dpcGUtbWU6Y29ycmVjdCBob3JzZSBiYXR0ZXJ5IHN0YXBsZQ==";

  CPluginInstance& e2e = Open(KeyParams(m_key, true));
  ASSERT_TRUE(GetText4(e2e, typed, 1).IsString());
  ASSERT_TRUE(GetText4(e2e, typed, 2).IsString());
  m_pField->SetValue("");
  EXPECT_FALSE(holds(typed));
  EXPECT_FALSE(holds(marked));
  EXPECT_FALSE(holds(rest));

  CPluginInstance& tovel = Open(KeyParams(m_key, false));
  m_pField->SetAttribute("e2e_tovel02", "true");
  ASSERT_TRUE(GetText4(tovel, typed, 1).IsString());
  m_pField->SetValue("");
  EXPECT_FALSE(holds(typed));
  EXPECT_FALSE(holds(base64));
}

TEST_F(TextTest, ModeSelectsE2EWhateverItsValueAndTheFieldsMark) {
  CParams params = KeyParams(m_key, false);
  params.push_back({"mode", ""});
  CPluginInstance& instance = Open(params);
  m_pField->SetAttribute("e2e_tovel02", "true");
  const CValue result = GetText4(instance, "secret", 1);
  ASSERT_TRUE(result.IsString());
  std::string plain;
  ASSERT_TRUE(DecryptE2E(m_key, result.String(), plain));
  EXPECT_EQ(plain, ZeroFilled("secret\x01", 126));
}

TEST_F(TextTest, KeyParameterForms) {
  // e2e_maxdigits may be a double; every other form of a parameter is refused with its report.
  const struct Case {
    const char* name;
    CValue value;       // void: the parameter is not set
    const char* error;  // null: the text is encrypted
  } cases[] = {
      {"e2e_maxdigits", CValue(130.7), nullptr},
      {"e2e_maxdigits", CValue(400), nullptr},
      {"e2e_maxdigits", CValue("130"), "modulus is invalid"},
      {"e2e_maxdigits", CValue(), "modulus is invalid"},
      {"e2e_maxdigits", CValue(129),
       "e2e_maxdigits 129 is below 130, the least for a modulus of 64 digits"},
      {"e2e_publickey", CValue(65537), "publickey is invalid"},
      // Keys the standard check refuses: with the exponent 1 the text itself would come out.
      {"e2e_publickey", CValue("1"), "e2e_publickey 1 is below 65537"},
      {"e2e_publickey", CValue("3"), "e2e_publickey 3 is below 65537"},
      {"e2e_publickey", CValue("10000"), "e2e_publickey is even"},
      {"e2e_modulus", CValue("8" + std::string(255, '0')), "e2e_modulus is even"},
      {"e2e_modulus", CValue("4" + std::string(254, '0') + "1"),
       "e2e_modulus has 1023 bits, fewer than 1024"},
      {"e2e_publickey", CValue(), "publickey is invalid"},
      {"e2e_modulus", CValue::Null(), "modulus is invalid"},
  };
  for (const Case& c : cases) {
    CParams params;
    for (const auto& param : KeyParams(m_key, true)) {
      if (param.first != c.name) params.push_back(param);
    }
    if (!c.value.IsVoid()) params.push_back({c.name, c.value});
    CLogCapture log;
    CPluginInstance& instance = Open(params);
    const CValue result = GetText4(instance, "secret", 1);
    if (c.error == nullptr) {
      std::string plain;
      ASSERT_TRUE(result.IsString()) << c.value.Describe();
      EXPECT_TRUE(DecryptE2E(m_key, result.String(), plain));
      EXPECT_EQ(plain, ZeroFilled("secret\x01", 126));
    } else {
      EXPECT_TRUE(result.IsVoid()) << c.error;
      EXPECT_EQ(log.Messages("ERR"), std::vector<std::string>{c.error});
    }
    instance.Destroy();
  }
}

TEST_F(TextTest, FailuresAnswerOneAndLeaveTheResultAlone) {
  const NPVariant untouched = [] {
    NPVariant v;
    INT32_TO_NPVARIANT(77, v);
    return v;
  }();
  auto expectFailure = [&](CPluginInstance& instance, const NPVariant* pField, int nOrder,
                           const char* report, const char* level = "ASS") {
    CLogCapture log;
    NPVariant result = untouched;
    EXPECT_EQ(Ctrl(instance)->GetText4(pField, nOrder, &result), 1) << report;
    EXPECT_EQ(CValue::FromVariant(result), CValue(77)) << report;
    const std::vector<std::string> messages = log.Messages(level);
    if (report) {
      EXPECT_NE(std::find(messages.begin(), messages.end(), report), messages.end()) << report;
    } else {
      EXPECT_TRUE(log.Messages().empty());
    }
  };
  NPVariant field;

  // A started page in E2E mode.
  CPluginInstance& e2e = Open(KeyParams(m_key, true));
  OBJECT_TO_NPVARIANT(m_pField->Np(), field);
  expectFailure(e2e, nullptr, 1, "pNpvInput != NULL");
  m_pField->SetValue("");
  expectFailure(e2e, &field, 1, "FALSE == strInput.IsEmpty()");
  m_pField->SetValue(std::string(20, 'a'));
  expectFailure(e2e, &field, 3, "nOrder == 1 || nOrder == 2");
  expectFailure(e2e, &field, 0, "nOrder == 1 || nOrder == 2");
  NPVariant number;
  INT32_TO_NPVARIANT(5, number);
  expectFailure(e2e, &number, 1, "NPVARIANT_IS_OBJECT(*p)");
  EXPECT_EQ(Ctrl(e2e)->GetText4(&field, 1, nullptr), 1);
  // A field the page cannot hand out (no value) gives an empty text.
  m_pField->Fail("value");
  expectFailure(e2e, &field, 1, "FALSE == strInput.IsEmpty()");
  m_pField->Heal("value");
  // Through the page: the failure reaches it as undefined.
  EXPECT_TRUE(GetText4(e2e, "", 1).IsVoid());

  // No scheme chosen: neither mode nor the exact mark; no report at all.
  CPluginInstance& plain = Open(KeyParams(m_key, false));
  OBJECT_TO_NPVARIANT(m_pField->Np(), field);
  m_pField->SetValue("secret");
  expectFailure(plain, &field, 1, nullptr);
  m_pField->SetAttribute("e2e_tovel02", "TRUE");
  expectFailure(plain, &field, 1, nullptr);

  // Tovel without its key.
  CPluginInstance& tovel = Open({});
  OBJECT_TO_NPVARIANT(m_pField->Np(), field);
  m_pField->SetAttribute("e2e_tovel02", "true").SetValue("secret");
  expectFailure(tovel, &field, 1, "publickey is invalid", "ERR");
  // Tovel needs the field's wrapper: an element that is no input field has none.
  CElement& div = m_browser.Page().Body().Add("div", "d");
  div.SetAttribute("e2e_tovel02", "true");
  NPVariant divField;
  OBJECT_TO_NPVARIANT(div.Np(), divField);
  expectFailure(tovel, &divField, 1, "spInput");
  // A field whose attribute cannot be read counts as unmarked.
  m_pField->Remove("getAttribute");
  expectFailure(tovel, &field, 1, "rv == TA_OK");

  // Not started, and bypass mode: no engine.
  CPluginInstance& idle = Open(KeyParams(m_key, true), "", false);
  OBJECT_TO_NPVARIANT(m_pField->Np(), field);
  expectFailure(idle, &field, 1, "m_pBrk25Tab != NULL");
  CPluginInstance& bypass = Open(KeyParams(m_key, true), "VUZO=ON");
  OBJECT_TO_NPVARIANT(m_pField->Np(), field);
  expectFailure(bypass, &field, 1, "m_pBrk25Tab != NULL");
}

TEST_F(TextTest, GetText2AndGetText3AnswerPlaceholdersNeverTheText) {
  CPluginInstance& instance = Open({});
  m_pField->SetValue(
      "s\xC3\xA9"
      "cret");
  // One placeholder per character the engine holds (six, one of them two bytes of UTF-8).
  EXPECT_EQ(instance.Invoke("GetText2", {*m_pField}), CValue(Placeholders(6)));
  EXPECT_EQ(instance.Invoke("GetText3", {*m_pField, "opt"}), CValue(Placeholders(6)));
  const std::vector<std::string> calls = EngineCalls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_TRUE(LinesMatch({calls.end() - 2, calls.end()},
                         {"#1 GetFieldText field=" + PointerText(m_pField->Np()) +
                              " -> s:s\xC3\xA9"
                              "cret",
                          "#1 GetFieldTextEx field=* option=opt -> s:s\xC3\xA9"
                          "cret"}));
  m_pField->SetValue("");
  EXPECT_EQ(instance.Invoke("GetText2", {*m_pField}), CValue(""));
  // An engine that has no text for the field: undefined.
  EXPECT_TRUE(instance.Invoke("GetText2", {instance.Page().Body().AddForm("f")}).IsVoid());

  // Outside bypass mode only the engine reads the page's value.
  m_browser.ResetCounts();
  instance.Invoke("GetText2", {*m_pField});
  EXPECT_EQ(m_browser.Calls(NpnFunc::getproperty), 1);

  // Without an engine there is nothing to answer.
  CPluginInstance& idle = Open({}, "", false);
  CLogCapture log;
  EXPECT_TRUE(idle.Invoke("GetText2", {*m_pField}).IsVoid());
  EXPECT_TRUE(idle.Invoke("GetText3", {*m_pField, "opt"}).IsVoid());
  EXPECT_EQ(log.Messages("ASS"),
            (std::vector<std::string>{"m_pBrk25Tab != NULL", "m_pBrk25Tab != NULL"}));
}

TEST_F(TextTest, BypassModeReadsThePagesOwnValue) {
  CPluginInstance& instance = Open(KeyParams(m_key, true), "VUZO=ON");
  EXPECT_EQ(instance.Invoke("GetProtectMode"), CValue(2));
  m_pField->SetValue("h\xC3\xA9llo w\xC3\xB6rld");
  EXPECT_EQ(instance.Invoke("GetText2", {*m_pField}), CValue("h\xC3\xA9llo w\xC3\xB6rld"));
  m_pField->SetValue("");
  EXPECT_EQ(instance.Invoke("GetText2", {*m_pField}), CValue(""));
  EXPECT_TRUE(EngineCalls().empty());

  const struct Case {
    const char* method;
    CValues args;
    std::vector<std::string> reports;
  } cases[] = {
      // GetText3 and GetText4 need the engine, which bypass mode never loads.
      {"GetText3", {*m_pField, "opt"}, {"m_pBrk25Tab != NULL"}},
      {"GetText4", {*m_pField, 1}, {"m_pBrk25Tab != NULL"}},
      // A form has a wrapper but is no input field; the window has no element wrapper.
      {"GetText2", {m_browser.Page().Body().AddForm("f")}, {"nspInputElement"}},
      {"GetText2", {m_browser.Page().Window()}, {"nspISp", "nspInputElement"}},
  };
  for (const Case& c : cases) {
    CLogCapture log;
    EXPECT_TRUE(instance.Invoke(c.method, c.args).IsVoid()) << c.method;
    const std::vector<std::string> reports = log.Messages("ASS");
    for (const std::string& report : c.reports)
      EXPECT_NE(std::find(reports.begin(), reports.end(), report), reports.end()) << report;
  }
}

TEST_F(TextTest, NoBlockOrReferenceOutlivesACall) {
  CPluginInstance& instance = Open(KeyParams(m_key, true));
  CElement& tovel = m_browser.Page().Body().AddInput("t");
  tovel.SetAttribute("e2e_tovel02", "true").SetValue("abc");
  m_pField->SetValue("secret");
  GetText4(instance, "secret", 1);  // the first call may fetch what the page keeps
  const size_t nBlocks = m_browser.LiveBlocks();
  const int nFieldRefs = m_pField->PluginReferences();
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(GetText4(instance, "secret", 1 + i % 2).IsString());
    EXPECT_TRUE(instance.Invoke("GetText4", {tovel, 1}).IsString());
    EXPECT_TRUE(instance.Invoke("GetText2", {*m_pField}).IsString());
    EXPECT_TRUE(instance.Invoke("GetText3", {*m_pField, "x"}).IsString());
    EXPECT_TRUE(instance.Invoke("GetText4", {m_browser.Page().Window(), 1}).IsVoid());
  }
  EXPECT_EQ(m_browser.LiveBlocks(), nBlocks);
  EXPECT_EQ(m_pField->PluginReferences(), nFieldRefs);
  EXPECT_EQ(instance.Destroy(), NPERR_NO_ERROR);
  EXPECT_TRUE(m_browser.Leaks().empty());
  EXPECT_TRUE(m_browser.Errors().empty());
}

// The product library loaded through its exports, driven only by the page. It stays loaded
// until the process ends (its string pools outlive every static object).
class ProductLibraryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LoadLibraryA((CPluginMachine::ProductDir() + "/zerod25od.dll").c_str());
  }
  void TearDown() override {
    m_browser.ShutdownPlugin();
    for (HWND hWnd : m_windows) ZerodDestroyHostWindow(hWnd);
  }
  CPluginMachine m_machine;
  CLogCapture m_log;
  CScriptedBrowser m_browser;
  std::vector<HWND> m_windows;
};

TEST_F(ProductLibraryTest, PageReadsItsFieldsEncryptedForTheServer) {
  const CTestKey key = MakeTestKey(1024);
  m_machine.InstallEngine();
  m_machine.SetInstallPath(m_machine.InstallDir());
  ASSERT_EQ(m_browser.LoadPlugin(CPluginMachine::ProductDir() + "/zerod25od.dll"), NPERR_NO_ERROR);
  CPage& page = m_browser.OpenPage("https://bank.example/login");
  CElement& password = page.Body().AddInput("pw", "password", "correct horse battery staple");
  CElement& card = page.Body().AddInput("card", "text", "4111 1111 1111 1111");
  card.SetAttribute("e2e_tovel02", "true");
  CPluginInstance& e2e = page.Embed(kMimeType);
  CPluginInstance& tovel = page.Embed(kMimeType);
  DefineStartup(e2e, KeyParams(key, true));
  m_windows.push_back(ZerodCreateHostWindow());
  m_windows.push_back(ZerodCreateHostWindow());
  ASSERT_EQ(e2e.SetWindow(m_windows[0]), NPERR_NO_ERROR);
  DefineStartup(tovel, KeyParams(key, false));
  ASSERT_EQ(tovel.SetWindow(m_windows[1]), NPERR_NO_ERROR);
  EXPECT_EQ(e2e.Invoke("GetProtectMode"), CValue(1));
  EXPECT_EQ(e2e.InvokeDefault(), CValue("Access Denied"));

  std::string first, rest, text;
  ASSERT_TRUE(DecryptE2E(key, e2e.Invoke("GetText4", {password, 1}).String(), first));
  ASSERT_TRUE(DecryptE2E(key, e2e.Invoke("GetText4", {password, 2}).String(), rest));
  EXPECT_EQ(first, ZeroFilled("correct hors\x01", 126));
  EXPECT_EQ(rest, ZeroFilled("e battery staple\x01", 126));
  ASSERT_TRUE(DecryptTovel(key, tovel.Invoke("GetText4", {card, 1}).String(), text));
  EXPECT_EQ(text, "4111 1111 1111 1111");

  EXPECT_EQ(e2e.Invoke("GetText4", {card, "x"}), CValue());
  EXPECT_EQ(e2e.Invoke("GetText4", {"card", 1}), CValue(kTypeError));
  EXPECT_EQ(e2e.Destroy(), NPERR_NO_ERROR);
  EXPECT_EQ(tovel.Destroy(), NPERR_NO_ERROR);
  EXPECT_TRUE(m_browser.Leaks().empty());
  EXPECT_TRUE(m_browser.Errors().empty());
}

}  // namespace
