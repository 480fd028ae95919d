// A hostile page against the plug-in: the scriptable object's methods (and unknown ones, the
// object itself, its properties) with arbitrary argument counts, types and values, through
// the scripted browser, on a started instance with the reference engine; meanwhile getters of
// the field, the window's location and the document fail, re-enter the plug-in or end the
// instance (NPP_Destroy at once or after the call, as browsers differ). The browser must see
// no misuse (a call with an ended instance, an over-release) and nothing may stay held once
// the instance has ended.
#include <fuzzer/FuzzedDataProvider.h>

#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/IniDocument.h"
#include "fuzz/FuzzSupport.h"
#include "testing/browser/ScriptedBrowser.h"
#include "testing/e2e/TestKey.h"
#include "zerod25od/zerod25od.h"

namespace {

const char kMimeType[] = "application/kestor/vrt/zerod25od";
const char* const kMethods[] = {"Start",    "Stop",     "Search",   "GetProtectMode",
                                "SetInitProtectLevel", "SkipVerify", "SetParam", "GetParam",
                                "GetText2", "GetText3", "GetText4", "Unknown", ""};
const char* const kParams[] = {"mode", "e2e_publickey", "e2e_modulus", "e2e_maxdigits",
                               "e2e_ini_enckey", "brkfsc_field", "MODE", "other"};
// A key of the page's server.
const CTestKey& Key() {
  static const CTestKey s_key = MakeTestKey(1024);
  return s_key;
}

// The installation: reference engine, install path, a policy that lets bank.example stop.
void Install() {
  static bool s_bDone = false;
  if (s_bDone) return;
  s_bDone = true;
  const std::string dir = FuzzMachine() + "/install";
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  std::filesystem::remove(dir + "/brk25tab.so", error);
  std::filesystem::create_symlink(ZEROD_FUZZ_ENGINE, dir + "/brk25tab.so", error);
  HKEY hKey = NULL;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kestor\\VRT\\Brennick 2.5", 0, NULL, 0,
                      KEY_ALL_ACCESS, NULL, &hKey, NULL) == ERROR_SUCCESS) {
    RegSetValueExA(hKey, "InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(dir.c_str()),
                   static_cast<DWORD>(dir.size() + 1));
    RegCloseKey(hKey);
  }
  CIniDocument policy;
  policy.SetText(
      "[glxcommon]\r\nglxnoti_skinurl=https://skin.example/\r\n[kesvrt]\r\nallowstop=1\r\n"
      "allowed=bank.example;test.local\r\n");
  FUZZ_CHECK(policy.Save((dir + "/vrtinfo.ui").c_str(), ePolicyFormBinary));
}

class CHostilePage {
 public:
  CHostilePage(FuzzedDataProvider& input, CScriptedBrowser& browser)
      : m_input(input), m_browser(browser) {}

  void Run() {
    m_browser.SetDelayedDestroy(m_input.ConsumeBool());
    CPage& page = m_browser.OpenPage(m_input.ConsumeBool() ? "https://bank.example/login"
                                                           : "https://evil.example/?bank.example");
    m_pPage = &page;
    if (m_input.ConsumeBool()) page.SetCookie("VUZO=ON");
    m_pField = &page.Body().AddInput("pw", "password", m_input.ConsumeRandomLengthString(64));
    if (m_input.ConsumeBool()) m_pField->SetAttribute("e2e_tovel02", "true");
    m_pInstance = &page.Embed(kMimeType);
    const bool bMode = m_input.ConsumeBool();
    page.DefineFunction("_brk_start_onload", [this, bMode](CPage&) {
      Invoke("SetParam", {"e2e_publickey", Key().strE});
      Invoke("SetParam", {"e2e_modulus", Key().strN});
      Invoke("SetParam", {"e2e_maxdigits", Key().MaxDigits()});
      if (bMode) Invoke("SetParam", {"mode", "e2e"});
      Invoke("Start");
    });
    m_hWnd = ZerodCreateHostWindow();
    m_pInstance->SetWindow(m_hWnd);
    for (int nStep = 0; nStep < 48 && m_input.remaining_bytes() > 0; ++nStep) Step();
    if (m_pInstance->IsAlive()) m_pInstance->Destroy();
    ZerodDestroyHostWindow(m_hWnd);
  }

 private:
  CValue Invoke(const std::string& method, const CValues& args = {}) {
    return m_pInstance->Invoke(method, args);
  }

  CValue Value(int nDepth = 0) {
    switch (m_input.ConsumeIntegralInRange(0, 10)) {
      case 0:
        return CValue();
      case 1:
        return CValue::Null();
      case 2:
        return CValue(m_input.ConsumeBool());
      case 3:
        return CValue(m_input.ConsumeIntegral<int>());
      case 4:
        return CValue(m_input.ConsumeFloatingPoint<double>());
      case 5:
        return CValue(m_input.ConsumeRandomLengthString(300));
      case 6:
        return CValue(*m_pField);
      case 7:
        return m_pInstance->Element() ? CValue(*m_pInstance->Element()) : CValue();
      case 8:
        return CValue(m_pPage->Window());
      case 9:
        return nDepth < 1 && m_pInstance->IsAlive() ? CValue(m_pInstance->ScriptableObject())
                                                    : CValue();
      default:
        return CValue(m_input.PickValueInArray(kParams));
    }
  }

  CValues Args() {
    CValues args;
    const int nCount = m_input.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < nCount; ++i) args.push_back(Value());
    return args;
  }

  // What page script does when the plug-in reads a member.
  void Hostile() {
    const int nKind = m_input.ConsumeIntegralInRange(0, 3);
    std::function<void()> script;
    if (nKind == 1) {  // ends the instance
      script = [this] {
        if (CElement* pElement = m_pInstance->Element()) pElement->RemoveFromParent();
      };
    } else if (nKind == 2) {  // re-enters the plug-in, not deeper than twice
      const std::string method = m_input.PickValueInArray(kMethods);
      const CValues args = Args();
      script = [this, method, args] {
        if (m_nDepth >= 2) return;
        ++m_nDepth;
        Invoke(method, args);
        --m_nDepth;
      };
    }
    CScriptObject& location = *m_pPage->Window().Get("location").PageObject();
    CScriptObject* targets[] = {m_pField, m_pField, &location, &m_pPage->Document()};
    const char* const names[] = {"value", "tagName", "href", "cookie"};
    const int nTarget = m_input.ConsumeIntegralInRange(0, 3);
    CScriptObject& object = *targets[nTarget];
    const std::string name = names[nTarget];
    if (nKind == 3) {
      object.Fail(name);
      return;
    }
    object.Heal(name);
    const CValue answer = nTarget == 0   ? CValue(m_input.ConsumeRandomLengthString(40))
                          : nTarget == 1 ? CValue("INPUT")
                          : nTarget == 2 ? CValue(m_pPage->Url())
                                         : CValue("");
    object.DefineProperty(name, [script, answer] {
      if (script) script();
      return answer;
    });
  }

  void Step() {
    switch (m_input.ConsumeIntegralInRange(0, 7)) {
      case 0:
        Hostile();
        break;
      case 1:
        m_pInstance->InvokeDefault(Args());
        break;
      case 2:
        m_pInstance->GetProperty(m_input.PickValueInArray(kMethods));
        break;
      case 3:
        m_pInstance->SetWindow(m_input.ConsumeBool() ? m_hWnd : NULL);
        break;
      default: {
        const std::string method = m_input.PickValueInArray(kMethods);
        Invoke(method, Args());
        break;
      }
    }
  }

  FuzzedDataProvider& m_input;
  CScriptedBrowser& m_browser;
  CPage* m_pPage = nullptr;
  CElement* m_pField = nullptr;
  CPluginInstance* m_pInstance = nullptr;
  HWND m_hWnd = NULL;
  int m_nDepth = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Install();
  FuzzedDataProvider input(data, size);
  CScriptedBrowser browser;
  FUZZ_CHECK(browser.AttachPlugin(NP_GetEntryPoints, NP_Initialize, NP_Shutdown) ==
             NPERR_NO_ERROR);
  CHostilePage(input, browser).Run();
  browser.ShutdownPlugin();
  const std::vector<std::string> errors = browser.TakeErrors();
  const std::vector<std::string> leaks = browser.Leaks();
  for (const std::string& e : errors) fprintf(stderr, "misuse: %s\n", e.c_str());
  for (const std::string& l : leaks) fprintf(stderr, "held: %s\n", l.c_str());
  FUZZ_CHECK(errors.empty());
  FUZZ_CHECK(leaks.empty());
  return 0;
}
