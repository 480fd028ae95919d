// The product as a browser meets it: zerod25od.dll, copied into an install directory with the
// reference engine and the notification library, loaded with LoadLibrary and driven only
// through its five exports. The policy file and the RSA key come from the POSIX tools, and
// what GetText4 hands the page is decrypted there with the private key: run_host_test.sh
// prepares ZEROD_HOST_DIR, runs this program and checks the texts it leaves in out/.
//
// The cases run in one process, in order, as in one browser session.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "npapi/npfunctions.h"
#include "substitutes/brk25tab/Brk25TabJournal.h"
#include "substitutes/glxnoti/GlxNotiRecords.h"
#include "testing/browser/ScriptedBrowser.h"
#include "tests/windows/WinTestPaths.h"
#include "tests/windows/WinTestRegistry.h"

namespace {

using win_test::PluginKey;
using win_test::RegString;
using win_test::SetString;
using win_test::WinPath;

constexpr char kMimeType[] = "application/kestor/vrt/zerod25od";
constexpr char kBrennick[] = "SOFTWARE\\Kestor\\VRT\\Brennick 2.5";
constexpr char kPatchwell[] = "SOFTWARE\\KESTOR\\VRT\\Patchwell i";
constexpr int32_t kTypeError = -2147418113;  // 0x8000FFFF

// The browser's side of the ABI, declared here as Windows browsers declare it: the three
// NP_ exports are WINAPI, DllRegisterServer and DllUnregisterServer STDAPI, and every function
// of the two tables and of NPClass a plain C call.
using BrowserGetEntryPoints = NPError(WINAPI*)(NPPluginFuncs*);
using BrowserInitialize = NPError(WINAPI*)(NPNetscapeFuncs*);
using BrowserShutdown = NPError(WINAPI*)();
using BrowserServer = HRESULT(WINAPI*)();
static_assert(std::is_same_v<NP_GetEntryPointsFunc, BrowserGetEntryPoints>);
static_assert(std::is_same_v<NP_InitializeFunc, BrowserInitialize>);
static_assert(std::is_same_v<NP_ShutdownFunc, BrowserShutdown>);
static_assert(
    std::is_same_v<decltype(NPPluginFuncs::newp),
                   NPError (*)(NPMIMEType, NPP, uint16_t, int16_t, char**, char**, NPSavedData*)>);
static_assert(
    std::is_same_v<decltype(NPPluginFuncs::getvalue), NPError (*)(NPP, NPPVariable, void*)>);
static_assert(std::is_same_v<decltype(NPNetscapeFuncs::memalloc), void* (*)(uint32_t)>);
static_assert(std::is_same_v<decltype(NPNetscapeFuncs::getproperty),
                             bool (*)(NPP, NPObject*, NPIdentifier, NPVariant*)>);
static_assert(std::is_same_v<decltype(NPNetscapeFuncs::pluginthreadasynccall),
                             void (*)(NPP, void (*)(void*), void*)>);
static_assert(
    std::is_same_v<decltype(NPClass::invoke),
                   bool (*)(NPObject*, NPIdentifier, const NPVariant*, uint32_t, NPVariant*)>);

// A call through a function pointer as the browser makes it, with the bytes of arguments the
// callee took off the stack: a WINAPI function pops its arguments, a C function leaves them
// to the caller. Only 32-bit x86 tells the two apart; elsewhere the count is reported as the
// convention demands.
struct CMeasuredCall {
  uint32_t nResult;
  uint32_t nPopped;
};

enum ECallee { eCdecl, eStdcall };

CMeasuredCall MeasuredCall(const void* pfn, std::vector<uintptr_t> args, ECallee expected) {
  CMeasuredCall call{};
#if defined(__i386__)
  (void)expected;
  uint32_t nEcx = 0;
  // esi keeps the stack pointer from before the pushes, edi the one at the call.
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "1:\n\t"
      "testl %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "pushl -4(%%edx,%%ecx,4)\n\t"
      "decl %%ecx\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "movl %%esp, %%edi\n\t"
      "call *%%eax\n\t"
      "movl %%esp, %%edx\n\t"
      "subl %%edi, %%edx\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(call.nResult), "=d"(call.nPopped), "=c"(nEcx)
      : "0"(pfn), "1"(args.data()), "2"(static_cast<uint32_t>(args.size()))
      : "esi", "edi", "memory", "cc");
  (void)nEcx;
#else
  // Arguments go in registers and the caller's stack area: the widest call made here.
  using F8 = uintptr_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                           uintptr_t, uintptr_t);
  const size_t nCount = args.size();
  args.resize(8, 0);
  call.nResult = static_cast<uint32_t>(reinterpret_cast<F8>(const_cast<void*>(pfn))(
      args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7]));
  call.nPopped = expected == eStdcall ? static_cast<uint32_t>(4 * nCount) : 0;
#endif
  return call;
}

uintptr_t Arg(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The folder run_host_test.sh prepared (as Windows sees it), and the product to install.
std::string HostDir() {
  const char* dir = getenv("ZEROD_HOST_DIR");
  return dir && *dir ? WinPath(dir) : std::string();
}
std::string ProductDir() {
  const char* dir = getenv("ZEROD_HOST_PRODUCT");
  return WinPath(dir && *dir ? dir : ZEROD_WIN_PRODUCT_DIR);
}
std::string InstallDir() { return HostDir() + "\\install"; }
std::string BrokenInstallDir() { return HostDir() + "\\install-broken"; }
std::string PluginPath() { return InstallDir() + "\\zerod25od.dll"; }

std::string ReadText(const std::string& path) { return win_test::ReadBytes(path); }

// "name value" lines of zerod25od-e2e keygen.
std::vector<std::pair<std::string, std::string>> KeyParams() {
  std::vector<std::pair<std::string, std::string>> params;
  std::istringstream in(ReadText(HostDir() + "\\params.txt"));
  for (std::string line; std::getline(in, line);) {
    const size_t space = line.find(' ');
    if (space != std::string::npos)
      params.emplace_back(line.substr(0, space), line.substr(space + 1));
  }
  return params;
}

// The reference engine's record of this process.
std::vector<std::string> EngineJournal() {
  HMODULE hEngine = GetModuleHandleA("brk25tab.dll");
  return hEngine ? ReadBrk25TabJournal(hEngine) : std::vector<std::string>{};
}

bool HasLineStartingWith(const std::vector<std::string>& lines, const std::string& prefix,
                         std::string* pLine = nullptr) {
  for (const std::string& line : lines) {
    const size_t hash = line.find(' ');  // "#N " before an object's operation
    const std::string rest =
        line[0] == '#' && hash != std::string::npos ? line.substr(hash + 1) : line;
    if (rest.compare(0, prefix.size(), prefix) == 0) {
      if (pLine) *pLine = rest;
      return true;
    }
  }
  return false;
}

// A message-only window: IsWindow answers for it, and it needs no display.
HWND NewWindow() {
  return CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(HostDir().empty())
        << "ZEROD_HOST_DIR is not set: run tests/windows/run_host_test.sh";
  }
};

// The installation as an installer leaves it: the product's libraries and the POSIX tool's
// policy file in the install directory, InstallPath and the update platform's directory in
// the registry. A second directory holds an engine without Brk25Tab_GetObject.
TEST_F(HostTest, Install) {
  for (const std::string& dir : {InstallDir(), BrokenInstallDir()})
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS);
  const struct {
    const char* from;
    std::string to;
  } files[] = {
      {"zerod25od.dll", InstallDir() + "\\zerod25od.dll"},
      {"brk25tab.dll", InstallDir() + "\\brk25tab.dll"},
      {"glxnoti.dll", InstallDir() + "\\glxnoti.dll"},
      {"brk25tab_noobject.dll", BrokenInstallDir() + "\\brk25tab.dll"},
  };
  for (const auto& file : files)
    ASSERT_TRUE(CopyFileA((ProductDir() + "\\" + file.from).c_str(), file.to.c_str(), FALSE))
        << file.from << ": " << GetLastError();
  // The binary form for the working installation, the text form (DES) for the broken one.
  const struct {
    const char* from;
    std::string dir;
  } policies[] = {{"vrtinfo.ui", InstallDir()}, {"vrtinfo-text.ui", BrokenInstallDir()}};
  for (const auto& policy : policies) {
    const std::string bytes = ReadText(HostDir() + "\\" + policy.from);
    ASSERT_FALSE(bytes.empty()) << policy.from;
    std::ofstream out(policy.dir + "\\vrtinfo.ui", std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good());
  }
  SetString(HKEY_LOCAL_MACHINE, kBrennick, "InstallPath", InstallDir());
  SetString(HKEY_LOCAL_MACHINE, kPatchwell, "InstallPath", InstallDir());
  HKEY hKey = NULL;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kBrennick, 0, KEY_ALL_ACCESS, &hKey) == ERROR_SUCCESS) {
    RegDeleteValueA(hKey, "PolicyKey");  // the policy file is under the product's own key
    RegCloseKey(hKey);
  }
}

TEST_F(HostTest, ExportsFollowTheBrowsersCallingConventions) {
  HMODULE hPlugin = LoadLibraryA(PluginPath().c_str());
  ASSERT_NE(hPlugin, nullptr) << GetLastError();
  const void* pfnGetEntryPoints =
      reinterpret_cast<const void*>(GetProcAddress(hPlugin, "NP_GetEntryPoints"));
  const void* pfnInitialize =
      reinterpret_cast<const void*>(GetProcAddress(hPlugin, "NP_Initialize"));
  const void* pfnShutdown = reinterpret_cast<const void*>(GetProcAddress(hPlugin, "NP_Shutdown"));
  ASSERT_NE(pfnGetEntryPoints, nullptr);
  ASSERT_NE(pfnInitialize, nullptr);
  ASSERT_NE(pfnShutdown, nullptr);
  for (const char* name : {"DllRegisterServer", "DllUnregisterServer"})
    EXPECT_NE(GetProcAddress(hPlugin, name), nullptr) << name;
  for (const char* name : {"DllMain", "NP_GetEntryPoints@4", "_NP_Initialize@4"})
    EXPECT_EQ(GetProcAddress(hPlugin, name), nullptr) << name;

  // NP_GetEntryPoints: a WINAPI function of one argument; version 16 written, size and the
  // members the plug-in does not handle left as the browser set them.
  NPPluginFuncs funcs;
  memset(&funcs, 0xA5, sizeof(funcs));
  funcs.size = sizeof(funcs);
  uintptr_t untouched;
  memcpy(&untouched, &funcs.newstream, sizeof(untouched));
  CMeasuredCall call = MeasuredCall(pfnGetEntryPoints, {Arg(&funcs)}, eStdcall);
  EXPECT_EQ(call.nPopped, 4u);
  EXPECT_EQ(static_cast<NPError>(call.nResult), NPERR_NO_ERROR);
  EXPECT_EQ(funcs.version, 16);
  EXPECT_EQ(funcs.size, sizeof(funcs));
  for (const void* pMember :
       {static_cast<const void*>(&funcs.newstream), static_cast<const void*>(&funcs.event),
        static_cast<const void*>(&funcs.setvalue)}) {
    uintptr_t value;
    memcpy(&value, pMember, sizeof(value));
    EXPECT_EQ(value, untouched);
  }
  call = MeasuredCall(pfnGetEntryPoints, {0}, eStdcall);
  EXPECT_EQ(static_cast<NPError>(call.nResult), NPERR_INVALID_FUNCTABLE_ERROR);

  // The instance callbacks are C functions: the caller clears the stack.
  NPWindow window{};
  call = MeasuredCall(reinterpret_cast<const void*>(funcs.getvalue),
                      {0, NPPVpluginNameString, Arg(&window)}, eCdecl);
  EXPECT_EQ(call.nPopped, 0u);
  EXPECT_EQ(static_cast<NPError>(call.nResult), NPERR_INVALID_INSTANCE_ERROR);
  call = MeasuredCall(reinterpret_cast<const void*>(funcs.newp),
                      {Arg(kMimeType), 0, NP_EMBED, 0, 0, 0, 0}, eCdecl);
  EXPECT_EQ(call.nPopped, 0u);
  EXPECT_EQ(static_cast<NPError>(call.nResult), NPERR_INVALID_INSTANCE_ERROR);
  call = MeasuredCall(reinterpret_cast<const void*>(funcs.setwindow), {0, Arg(&window)}, eCdecl);
  EXPECT_EQ(call.nPopped, 0u);
  EXPECT_EQ(static_cast<NPError>(call.nResult), NPERR_INVALID_INSTANCE_ERROR);

  // NP_Initialize checks the browser table's version and size before it keeps a copy. The
  // 32-bit table through poppopupsenabledstate is 172 bytes.
  const uint16_t kThroughPopups =
      static_cast<uint16_t>(offsetof(NPNetscapeFuncs, poppopupsenabledstate) + sizeof(void*));
  if (sizeof(void*) == 4) {
    EXPECT_EQ(kThroughPopups, 172);
  }
  std::vector<unsigned char> block(sizeof(NPNetscapeFuncs), 0);
  auto* pTable = reinterpret_cast<NPNetscapeFuncs*>(block.data());
  const struct {
    uint16_t version;
    uint16_t size;
    NPError expected;
  } tables[] = {
      {0x0100, sizeof(NPNetscapeFuncs), NPERR_INCOMPATIBLE_VERSION_ERROR},
      {27, static_cast<uint16_t>(kThroughPopups - 1), NPERR_INVALID_FUNCTABLE_ERROR},
      {27, kThroughPopups, NPERR_NO_ERROR},
      {0x00FF, sizeof(NPNetscapeFuncs), NPERR_NO_ERROR},
  };
  for (const auto& table : tables) {
    SCOPED_TRACE(std::to_string(table.version) + "/" + std::to_string(table.size));
    pTable->version = table.version;
    pTable->size = table.size;
    call = MeasuredCall(pfnInitialize, {Arg(pTable)}, eStdcall);
    EXPECT_EQ(call.nPopped, 4u);
    EXPECT_EQ(static_cast<NPError>(call.nResult), table.expected);
    call = MeasuredCall(pfnShutdown, {}, eStdcall);
    EXPECT_EQ(static_cast<NPError>(call.nResult), NPERR_NO_ERROR);
  }
  call = MeasuredCall(pfnInitialize, {0}, eStdcall);
  EXPECT_EQ(call.nPopped, 4u);
  EXPECT_EQ(static_cast<NPError>(call.nResult), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_TRUE(FreeLibrary(hPlugin));
}

TEST_F(HostTest, InstancesAndTheScriptableObject) {
  CScriptedBrowser browser;
  ASSERT_EQ(browser.LoadPlugin(PluginPath()), NPERR_NO_ERROR);
  EXPECT_EQ(browser.PluginFuncs().version, 16);
  CPage& page = browser.OpenPage("https://bank.example/login");
  CPluginInstance& instance = page.Embed(kMimeType);
  ASSERT_EQ(instance.NewResult(), NPERR_NO_ERROR);

  const char* pszText = nullptr;
  ASSERT_EQ(instance.GetValue(NPPVpluginNameString, &pszText), NPERR_NO_ERROR);
  EXPECT_STREQ(pszText, "ZERod25od");
  ASSERT_EQ(instance.GetValue(NPPVpluginDescriptionString, &pszText), NPERR_NO_ERROR);
  EXPECT_STREQ(pszText, "Paxwell ZERod25od");
  EXPECT_EQ(instance.GetValue(NPPVpluginNeedsXEmbed, &pszText), NPERR_GENERIC_ERROR);

  NPObject* pFirst = nullptr;
  NPObject* pSecond = nullptr;
  ASSERT_EQ(instance.GetValue(NPPVpluginScriptableNPObject, &pFirst), NPERR_NO_ERROR);
  ASSERT_EQ(instance.GetValue(NPPVpluginScriptableNPObject, &pSecond), NPERR_NO_ERROR);
  ASSERT_NE(pFirst, nullptr);
  EXPECT_EQ(pFirst, pSecond);
  EXPECT_EQ(pFirst->_class->structVersion, 1u);
  browser.AllFunctions().releaseobject(pFirst);
  browser.AllFunctions().releaseobject(pSecond);

  // NPClass callbacks are C functions too.
  const NPIdentifier idStart = browser.AllFunctions().getstringidentifier("Start");
  CMeasuredCall call = MeasuredCall(reinterpret_cast<const void*>(pFirst->_class->hasMethod),
                                    {Arg(pFirst), Arg(idStart)}, eCdecl);
  EXPECT_EQ(call.nPopped, 0u);
  EXPECT_EQ(call.nResult & 0xFF, 1u);

  EXPECT_EQ(instance.InvokeDefault(), CValue("Access Denied"));
  EXPECT_TRUE(instance.GetProperty("Start").IsVoid());
  EXPECT_EQ(instance.Invoke("GetProtectMode"), CValue(0));
  EXPECT_TRUE(instance.Invoke("Start", {1}).IsScriptError());
  EXPECT_EQ(instance.Invoke("SkipVerify", {true}), CValue(kTypeError));
  EXPECT_EQ(instance.Invoke("GetParam", {5}), CValue(kTypeError));
  EXPECT_EQ(instance.Invoke("SetParam", {"Mode", "e2e"}), CValue(0));
  EXPECT_EQ(instance.Invoke("SetParam", {"Mode", "second"}), CValue(0));
  EXPECT_EQ(instance.Invoke("GetParam", {"mode"}), CValue("e2e"));
  EXPECT_TRUE(instance.Invoke("GetParam", {"Mode"}).IsVoid());
  EXPECT_EQ(instance.Invoke("SetInitProtectLevel", {"HIGH"}), CValue(0));
  EXPECT_TRUE(instance.Invoke("Unknown").IsScriptError());

  // A null window handle is not taken; no start-up script runs.
  EXPECT_EQ(instance.SetWindow(nullptr), NPERR_NO_ERROR);
  EXPECT_EQ(instance.Destroy(), NPERR_NO_ERROR);
  CPluginInstance& other = page.Embed(kMimeType);
  EXPECT_EQ(other.Invoke("GetProtectMode"), CValue(0));
  EXPECT_EQ(browser.ShutdownPlugin(), NPERR_NO_ERROR);
  EXPECT_TRUE(browser.Leaks().empty()) << ::testing::PrintToString(browser.Leaks());
  EXPECT_TRUE(browser.Errors().empty()) << ::testing::PrintToString(browser.Errors());
}

// A started page: its _brk_start_onload sets the parameters and calls Start.
struct CStartedPage {
  CPluginInstance* pInstance = nullptr;
  HWND hWnd = NULL;
};

CStartedPage StartOn(CPage& page, const std::vector<std::pair<std::string, CValue>>& params) {
  CStartedPage started;
  started.pInstance = &page.Embed(kMimeType);
  CPluginInstance* pInstance = started.pInstance;
  page.DefineFunction("_brk_start_onload", [pInstance, params](CPage&) {
    for (const auto& [name, value] : params) pInstance->Invoke("SetParam", {name, value});
    pInstance->Invoke("Start");
  });
  started.hWnd = NewWindow();
  EXPECT_NE(started.hWnd, nullptr) << GetLastError();
  EXPECT_EQ(pInstance->SetWindow(started.hWnd), NPERR_NO_ERROR);
  return started;
}

// Reads a 32-bit field of a notification record.
uint32_t RecordDword(const GlxNotiBlock& block, size_t offset) {
  uint32_t value = 0;
  memcpy(&value, block.data() + offset, sizeof(value));
  return value;
}

bool AllZero(const GlxNotiBlock& block, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (block[i] != 0) return false;
  return true;
}

// A failed engine load shows the installation error through the notification library (the
// 824-byte record, read by its offsets) in the language of the text-form policy; then the
// working engine starts with the binary-form policy's context and the page parameters, which
// it reads in place.
TEST_F(HostTest, ProtectionWithTheEngineThePolicyAndTheNotification) {
  const std::string records = HostDir() + "\\notifications.bin";
  DeleteFileA(records.c_str());
  ASSERT_EQ(_putenv_s("ZEROD_GLXNOTI_RECORDS", records.c_str()), 0);

  CScriptedBrowser browser;
  ASSERT_EQ(browser.LoadPlugin(PluginPath()), NPERR_NO_ERROR);
  CPage& page = browser.OpenPage("https://bank.example/login");
  CElement& field = page.Body().AddInput("password", "password");

  SetString(HKEY_LOCAL_MACHINE, kBrennick, "InstallPath", BrokenInstallDir());
  CStartedPage broken = StartOn(page, {});
  EXPECT_EQ(broken.pInstance->Invoke("GetProtectMode"), CValue(1));  // started, without engine
  const std::vector<GlxNotiBlock> blocks = ReadGlxNotiRecords(records.c_str());
  ASSERT_EQ(blocks.size(), 2u);
  const GlxNotiBlock& record = blocks[0];
  EXPECT_EQ(RecordDword(record, 0), 3u);
  EXPECT_EQ(RecordDword(record, 4),
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(broken.hWnd)));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data() + 8)),
            "res://" + InstallDir() + "\\skinmsg.dll/msg_0412.html");
  EXPECT_TRUE(AllZero(record, 268, 276));
  EXPECT_EQ(RecordDword(record, 276), 1u);
  EXPECT_TRUE(AllZero(record, 280, 284));
  // The Korean message (policy langid 412) in the ANSI code page.
  const std::string text = reinterpret_cast<const char*>(record.data() + 284);
  EXPECT_EQ(text.substr(0, 18), "[Error: 0000007F] ") << text;
  EXPECT_GT(text.size(), 18u);
  EXPECT_TRUE(AllZero(record, 544, 804));
  EXPECT_EQ(RecordDword(record, 804), 0x30u);
  EXPECT_TRUE(AllZero(record, 808, 824));
  EXPECT_EQ(RecordDword(blocks[1], 0), kGlxNotiDestroyMark);
  _putenv_s("ZEROD_GLXNOTI_RECORDS", "");

  SetString(HKEY_LOCAL_MACHINE, kBrennick, "InstallPath", InstallDir());
  std::vector<std::pair<std::string, CValue>> params = {{"note", "x"}, {"count", 7}};
  CStartedPage started = StartOn(page, params);
  CPluginInstance& instance = *started.pInstance;
  EXPECT_EQ(instance.Invoke("GetProtectMode"), CValue(1));
  std::vector<std::string> journal = EngineJournal();
  std::string line;
  ASSERT_TRUE(HasLineStartingWith(journal, "StartProtect ", &line))
      << ::testing::PrintToString(journal);
  EXPECT_NE(line.find(" size=" + std::to_string(browser.TableSize()) + " "), std::string::npos)
      << line;
  char szWindow[32];
  snprintf(szWindow, sizeof(szWindow), "hwnd=0x%08x",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(started.hWnd)));
  EXPECT_NE(line.find(szWindow), std::string::npos) << line;
  // The policy file made by the POSIX tool, as the engine reads the context in place.
  EXPECT_TRUE(HasLineStartingWith(journal, "SetContext ", &line));
  // Nothing after the allowed list: every string's header fits its text.
  const std::string context = " lang=0x0409 allowstop=1 allowed=intranet.example;bank.example";
  ASSERT_GE(line.size(), context.size());
  EXPECT_EQ(line.substr(line.size() - context.size()), context) << line;
  EXPECT_TRUE(HasLineStartingWith(journal, "SetPageParams ", &line));
  EXPECT_NE(line.find(" count=2"), std::string::npos) << line;

  // The store as the engine reads it in place, afresh at each use.
  EXPECT_EQ(instance.Invoke("SetParam", {"Extra", 2.5}), CValue(0));
  EXPECT_EQ(instance.Invoke("Search"), CValue(0));
  EXPECT_TRUE(
      HasLineStartingWith(EngineJournal(), "SearchFields params=note=s:x;count=i:7;extra=d:2.5"))
      << ::testing::PrintToString(EngineJournal());
  EXPECT_EQ(instance.Invoke("SetParam", {"X_BRKFSC_Y", "v"}), CValue(0));
  EXPECT_TRUE(HasLineStartingWith(EngineJournal(), "SetFieldParam name=x_y value=s:v"));
  EXPECT_EQ(instance.Invoke("SetParam", {"e2e_ini_enckey", "k1"}), CValue(0));
  EXPECT_TRUE(HasLineStartingWith(EngineJournal(), "SetIniEncKey s:k1"));
  EXPECT_EQ(instance.Invoke("SkipVerify", {1}), CValue(0));
  EXPECT_TRUE(HasLineStartingWith(EngineJournal(), "Brk25Tab_SkipVerify 1"));

  // The engine reads the typed text through the browser table it was handed; the page gets
  // one placeholder per character.
  field.SetValue("typed \xEB\xB9\x84\xEB\xB0\x80");
  std::string dots;
  for (int i = 0; i < 8; ++i) dots += "\xE2\x80\xA2";
  EXPECT_EQ(instance.Invoke("GetText2", {field}), CValue(dots));
  EXPECT_EQ(instance.Invoke("GetText3", {field, "opt"}), CValue(dots));
  EXPECT_TRUE(HasLineStartingWith(EngineJournal(), "GetFieldTextEx field="));

  // The policy lets this page stop protection.
  EXPECT_EQ(instance.Invoke("Stop"), CValue(0));
  EXPECT_EQ(instance.Invoke("GetProtectMode"), CValue(0));
  journal = EngineJournal();
  EXPECT_TRUE(HasLineStartingWith(journal, "PrepareStop"));
  EXPECT_TRUE(HasLineStartingWith(journal, "StopProtect"));

  EXPECT_EQ(broken.pInstance->Destroy(), NPERR_NO_ERROR);
  EXPECT_EQ(instance.Destroy(), NPERR_NO_ERROR);
  EXPECT_EQ(browser.ShutdownPlugin(), NPERR_NO_ERROR);
  EXPECT_TRUE(HasLineStartingWith(EngineJournal(), "Release"));
  EXPECT_TRUE(browser.Leaks().empty()) << ::testing::PrintToString(browser.Leaks());
  EXPECT_TRUE(browser.Errors().empty()) << ::testing::PrintToString(browser.Errors());
  DestroyWindow(broken.hWnd);
  DestroyWindow(started.hWnd);
}

// What the page reads with GetText4, written for the server side: out/NN.scheme (e2e or
// tovel), out/NN.expected (what decryption must give) and out/NN.cipher (the page's text).
TEST_F(HostTest, GetText4InBothSchemes) {
  const std::vector<std::pair<std::string, std::string>> key = KeyParams();
  ASSERT_EQ(key.size(), 3u) << "params.txt";
  std::vector<std::pair<std::string, CValue>> params;
  for (const auto& [name, value] : key)
    params.push_back({name, name == "e2e_maxdigits" ? CValue(atoi(value.c_str())) : CValue(value)});

  CScriptedBrowser browser;
  ASSERT_EQ(browser.LoadPlugin(PluginPath()), NPERR_NO_ERROR);
  CPage& page = browser.OpenPage("https://bank.example/login");
  CElement& user = page.Body().AddInput("userid", "text");
  CElement& password = page.Body().AddInput("password", "password");
  CElement& card = page.Body().AddInput("card", "text");
  card.SetAttribute("e2e_tovel02", "true");
  std::vector<std::pair<std::string, CValue>> e2eParams = params;
  e2eParams.push_back({"mode", "e2e"});
  CStartedPage e2e = StartOn(page, e2eParams);
  CStartedPage tovel = StartOn(page, params);
  ASSERT_EQ(e2e.pInstance->Invoke("GetProtectMode"), CValue(1));
  ASSERT_EQ(tovel.pInstance->Invoke("GetProtectMode"), CValue(1));

  const std::string out = HostDir() + "\\out";
  ASSERT_TRUE(CreateDirectoryA(out.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS);
  int nRead = 0;
  auto read = [&](CStartedPage& started, CElement& field, const std::string& typed, int order,
                  const std::string& scheme, const std::string& expected) {
    SCOPED_TRACE(scheme + " " + std::to_string(order) + " " + typed);
    field.SetValue(typed);
    const CValue result = started.pInstance->Invoke("GetText4", {field, order});
    ASSERT_TRUE(result.IsString());
    const std::string& text = result.String();
    const char* digits = scheme == "e2e" ? "0123456789 " : "0123456789abcdef ";
    EXPECT_EQ(text.find_first_not_of(digits), std::string::npos) << text;
    EXPECT_TRUE(!text.empty() && text.front() != ' ' && text.back() != ' ');
    char szName[16];
    snprintf(szName, sizeof(szName), "%02d", ++nRead);
    const std::string base = out + "\\" + szName;
    std::ofstream(base + ".scheme", std::ios::binary) << scheme;
    std::ofstream(base + ".expected", std::ios::binary) << expected;
    std::ofstream(base + ".cipher", std::ios::binary) << text;
  };
  const std::string id = "alice.kestor@example.com";
  const std::string secret = "p\xC3\xA4ss w\xC3\xB6rd \xEB\xB9\x84\xEB\xB0\x80!";
  const std::string number = "4111 1111 1111 1111";
  read(e2e, user, id, 1, "e2e", id.substr(0, 12));
  read(e2e, user, id, 2, "e2e", id.substr(12));
  read(e2e, password, secret, 1, "e2e", secret.substr(0, 12));
  read(e2e, password, secret, 2, "e2e", secret.substr(12));
  read(e2e, password, "short", 2, "e2e", "short");
  read(tovel, card, number, 1, "tovel", number);
  read(tovel, card, std::string(352, 'c'), 1, "tovel", std::string(352, 'c'));
  // The same text twice: the standard scheme is deterministic, Tovel pads at random.
  user.SetValue(id);
  EXPECT_EQ(e2e.pInstance->Invoke("GetText4", {user, 1}),
            e2e.pInstance->Invoke("GetText4", {user, 1}));
  card.SetValue(number);
  EXPECT_NE(tovel.pInstance->Invoke("GetText4", {card, 1}),
            tovel.pInstance->Invoke("GetText4", {card, 1}));

  EXPECT_EQ(browser.ShutdownPlugin(), NPERR_NO_ERROR);
  EXPECT_TRUE(browser.Leaks().empty()) << ::testing::PrintToString(browser.Leaks());
  EXPECT_TRUE(browser.Errors().empty()) << ::testing::PrintToString(browser.Errors());
  DestroyWindow(e2e.hWnd);
  DestroyWindow(tovel.hWnd);
}

TEST_F(HostTest, RegistrationWritesTheBrowsersKeys) {
  HMODULE hPlugin = LoadLibraryA(PluginPath().c_str());
  ASSERT_NE(hPlugin, nullptr);
  const void* pfnRegister =
      reinterpret_cast<const void*>(GetProcAddress(hPlugin, "DllRegisterServer"));
  const void* pfnUnregister =
      reinterpret_cast<const void*>(GetProcAddress(hPlugin, "DllUnregisterServer"));
  ASSERT_NE(pfnRegister, nullptr);
  ASSERT_NE(pfnUnregister, nullptr);
  // Another plug-in's key stays.
  SetString(HKEY_CURRENT_USER, "Software\\MozillaPlugins\\@other.example/plugin", "Path",
            "C:\\o.dll");

  EXPECT_EQ(static_cast<HRESULT>(MeasuredCall(pfnRegister, {}, eStdcall).nResult), S_OK);
  for (HKEY hRoot : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    SCOPED_TRACE(hRoot == HKEY_CURRENT_USER ? "HKCU" : "HKLM");
    const std::string id = PluginKey(hRoot);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(id.front(), '@');
    const std::string key = "Software\\MozillaPlugins\\" + id;
    EXPECT_EQ(RegString(hRoot, key, "Path"), InstallDir() + "\\zerod25od.dll");
    EXPECT_EQ(RegString(hRoot, key, "XPTPath"), "");
    EXPECT_EQ(RegString(hRoot, key, "ProductName"), "Paxwell");
    EXPECT_EQ(RegString(hRoot, key, "Vendor"), "Kestor, Inc.");
    EXPECT_EQ(RegString(hRoot, key, "Description"), "Paxwell");
    EXPECT_EQ(RegString(hRoot, key, "Version"), "");
    const std::string mime = key + "\\MimeTypes\\" + kMimeType;
    EXPECT_EQ(RegString(hRoot, mime, "Description"), "");
    EXPECT_EQ(RegString(hRoot, mime, "Suffixes"), "");
    EXPECT_EQ(RegString(hRoot, key + "\\Suffixes", ""), "");
  }
  EXPECT_EQ(static_cast<HRESULT>(MeasuredCall(pfnUnregister, {}, eStdcall).nResult), S_OK);
  EXPECT_EQ(PluginKey(HKEY_CURRENT_USER), "");
  EXPECT_EQ(PluginKey(HKEY_LOCAL_MACHINE), "");
  EXPECT_EQ(RegString(HKEY_CURRENT_USER, "Software\\MozillaPlugins\\@other.example/plugin", "Path"),
            "C:\\o.dll");
  RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\MozillaPlugins\\@other.example/plugin");
  EXPECT_TRUE(FreeLibrary(hPlugin));
}

}  // namespace
