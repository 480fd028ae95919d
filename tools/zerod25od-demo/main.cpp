// zerod25od-demo: the main job end to end. The scripted browser loads the installed plug-in
// library through its exports and opens a page whose _brk_start_onload sets the key parameters
// and calls Start; the user types into protected fields; the page reads them with GetText4 in
// both orders and from a Tovel field; the server (zerod25od-e2e decrypt, OpenSSL) decrypts
// them with the private key. Ends with whether every decrypted text is what was typed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <windows.h>

#include "testing/browser/ScriptedBrowser.h"
#include "tools/common/ToolCli.h"

extern char** environ;

namespace {

enum { eExitOk = 0, eExitFailed = 1, eExitUsage = 2 };

const char kTool[] = "zerod25od-demo";

const char kUsage[] =
    "usage: zerod25od-demo --plugin LIBRARY --params FILE --key KEY.pem [--server PROGRAM]\n"
    "       zerod25od-demo --register LIBRARY\n"
    "       zerod25od-demo --help | --version\n"
    "\n"
    "Runs the main job of ZERod25od in the scripted browser and prints each step:\n"
    "  --plugin LIBRARY   the installed plug-in library (...\\zerod25od.dll)\n"
    "  --params FILE      the page parameters, one \"name value\" line each, as\n"
    "                     \"zerod25od-e2e keygen\" prints them\n"
    "  --key KEY.pem      the server's private key\n"
    "  --server PROGRAM   the server's decryption tool (default: zerod25od-e2e beside this\n"
    "                     program)\n"
    "The registry store, install path and policy come from the environment's settings\n"
    "(ZEROD_REGISTRY_DIR ...), as for the plug-in in a browser.\n"
    "--register loads LIBRARY and calls its DllRegisterServer, as an installer does.\n"
    "Exit status: 0 every text recovered (registered); 1 a step failed or a text differs;\n"
    "2 usage.\n";

const char kMimeType[] = "application/kestor/vrt/zerod25od";
const char kBankPage[] = "https://bank.example/login";

// What the user types, and how the page reads it.
struct Field {
  const char* pszName;
  const char* pszType;
  const char* pszTyped;
  bool bTovel;  // marked e2e_tovel02="true" and read by the object without "mode"
};
const Field kFields[] = {
    {"userid", "text", "alice.kestor@example.com", false},
    {"password", "password", "correct horse battery staple", false},
    {"card", "text", "4111 1111 1111 1111", true},
};

struct Options {
  std::string strRegister;
  std::string strPlugin;
  std::string strParams;
  std::string strKey;
  std::string strServer;
};

int Usage(const std::string& message) { return zerod_tool::UsageError(kTool, "%s", message.c_str()); }

// A long text cut for the screen.
std::string Short(const std::string& text, size_t width = 60) {
  return text.size() <= width ? text : text.substr(0, width - 3) + "...";
}

size_t Blocks(const std::string& output) {
  return output.empty() ? 0
                        : 1 + static_cast<size_t>(std::count(output.begin(), output.end(), ' '));
}

// The page parameters of "zerod25od-keygen": name and value a line.
bool ReadParams(const std::string& path,
                std::vector<std::pair<std::string, std::string>>* pParams) {
  std::ifstream in(path);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    pParams->emplace_back(line.substr(0, space), line.substr(space + 1));
  }
  return !pParams->empty();
}

// The server: `PROGRAM decrypt --scheme SCHEME --key KEY FILE` with the page's output in FILE;
// its standard output, or false with its message.
bool Decrypt(const Options& options, const std::string& scheme, const std::string& output,
             const std::string& workFile, std::string* pText) {
  {
    std::ofstream file(workFile, std::ios::binary | std::ios::trunc);
    file << output;
    if (!file) {
      *pText = "cannot write " + workFile;
      return false;
    }
  }
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    *pText = "no pipe";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<std::string> args = {options.strServer, "decrypt",      "--scheme", scheme,
                                   "--key",           options.strKey, workFile};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, options.strServer.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(got));
  close(pipeFds[0]);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid) {
    *pText = "cannot run " + options.strServer + ": " + strerror(spawned);
    return false;
  }
  const bool bOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!bOk) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  }
  *pText = text;
  return bOk;
}

class Demo {
 public:
  explicit Demo(Options options) : m_options(std::move(options)) {}

  int Run() {
    std::vector<std::pair<std::string, std::string>> params;
    if (!ReadParams(m_options.strParams, &params)) {
      fprintf(stderr, "zerod25od-demo: no page parameters in %s\n", m_options.strParams.c_str());
      return eExitFailed;
    }
    const std::string workFile = m_options.strParams + ".gettext4";

    Step("1. The browser loads the plug-in library through its exports");
    const NPError loaded = m_browser.LoadPlugin(m_options.strPlugin);
    printf("   %s: NP_GetEntryPoints, NP_Initialize -> %s\n", m_options.strPlugin.c_str(),
           loaded == NPERR_NO_ERROR ? "ok" : "failed");
    if (loaded != NPERR_NO_ERROR) return eExitFailed;

    Step(std::string("2. The page ") + kBankPage + " embeds " + kMimeType);
    CPage& page = m_browser.OpenPage(kBankPage);
    std::vector<CElement*> elements;
    for (const Field& field : kFields) {
      CElement& element = page.Body().AddInput(field.pszName, field.pszType);
      if (field.bTovel) element.SetAttribute("e2e_tovel02", "true");
      elements.push_back(&element);
    }
    // One object reads in the standard scheme ("mode" set), one reads Tovel fields.
    CPluginInstance& e2e = page.Embed(kMimeType);
    CPluginInstance& tovel = page.Embed(kMimeType);
    const char* pszName = nullptr;
    e2e.GetValue(NPPVpluginNameString, &pszName);
    printf("   plug-in \"%s\", %d fields: userid, password, card (e2e_tovel02=\"true\")\n",
           pszName ? pszName : "?", static_cast<int>(elements.size()));
    if (!StartProtection(e2e, params, true) || !StartProtection(tovel, params, false))
      return eExitFailed;

    Step("3. The user types into the protected fields");
    for (size_t i = 0; i < elements.size(); ++i) {
      elements[i]->SetValue(kFields[i].pszTyped);
      printf("   %-9s \"%s\"\n", kFields[i].pszName, kFields[i].pszTyped);
    }

    Step("4. The page reads them with GetText4 (what leaves the browser)");
    struct Read {
      size_t nField;
      int nOrder;
      std::string strOutput;
    };
    std::vector<Read> reads;
    for (size_t i = 0; i < elements.size(); ++i) {
      CPluginInstance& instance = kFields[i].bTovel ? tovel : e2e;
      const std::vector<int> orders =
          kFields[i].bTovel ? std::vector<int>{1} : std::vector<int>{1, 2};
      for (int order : orders) {
        const CValue result = instance.Invoke("GetText4", {*elements[i], order});
        const std::string output = result.IsString() ? result.String() : "";
        printf("   GetText4(%s, %d)%s -> %zu %s block%s: %s\n", kFields[i].pszName, order,
               kFields[i].bTovel ? " [Tovel]" : "", Blocks(output),
               kFields[i].bTovel ? "hexadecimal" : "decimal", Blocks(output) == 1 ? "" : "s",
               output.empty() ? "(no text)" : Short(output).c_str());
        reads.push_back({i, order, output});
      }
    }

    Step("5. The server decrypts them with its private key (zerod25od-e2e decrypt, OpenSSL)");
    bool bAllEqual = true;
    std::map<size_t, std::string> recovered;
    for (const Read& read : reads) {
      const Field& field = kFields[read.nField];
      std::string text;
      if (read.strOutput.empty()) text = "GetText4 gave no text";
      const bool bDecrypted =
          !read.strOutput.empty() &&
          Decrypt(m_options, field.bTovel ? "tovel" : "e2e", read.strOutput, workFile, &text);
      const std::string typed = field.pszTyped;
      const std::string expected =
          field.bTovel ? typed : (read.nOrder == 1 ? typed.substr(0, 12) : typed.substr(12));
      const bool bEqual = bDecrypted && text == expected;
      bAllEqual = bAllEqual && bEqual;
      if (bDecrypted) recovered[read.nField] += text;
      printf("   %-9s order %d: \"%s\"%s\n", field.pszName, read.nOrder,
             bDecrypted ? text.c_str() : ("(not decrypted: " + Short(text) + ")").c_str(),
             bEqual ? "" : (" -- expected \"" + expected + "\"").c_str());
    }
    std::remove(workFile.c_str());

    Step("6. Teardown");
    const std::string stopped = e2e.Invoke("Stop").Describe();
    const bool bDestroyed = e2e.Destroy() == NPERR_NO_ERROR && tovel.Destroy() == NPERR_NO_ERROR;
    const bool bShutDown = m_browser.ShutdownPlugin() == NPERR_NO_ERROR;
    printf("   Stop() -> %s; NPP_Destroy -> %s; NP_Shutdown -> %s\n", stopped.c_str(),
           bDestroyed ? "ok" : "failed", bShutDown ? "ok" : "failed");
    const std::vector<std::string> leaks = m_browser.Leaks();
    const std::vector<std::string> errors = m_browser.Errors();
    for (const std::string& line : leaks) printf("   leaked: %s\n", line.c_str());
    for (const std::string& line : errors) printf("   misuse: %s\n", line.c_str());
    if (leaks.empty() && errors.empty())
      printf("   the browser holds no reference or block of the plug-in\n");
    for (HWND hWnd : m_windows) ZerodDestroyHostWindow(hWnd);

    Step("Result");
    for (size_t i = 0; i < elements.size(); ++i)
      printf("   %-9s typed \"%s\", server read \"%s\": %s\n", kFields[i].pszName,
             kFields[i].pszTyped, recovered[i].c_str(),
             recovered[i] == kFields[i].pszTyped ? "equal" : "DIFFERENT");
    const bool bOk = bAllEqual && bDestroyed && bShutDown && leaks.empty() && errors.empty();
    printf("%s\n", bOk ? "Every decrypted text equals what was typed."
                       : "NOT every decrypted text equals what was typed.");
    return bOk ? eExitOk : eExitFailed;
  }

 private:
  static void Step(const std::string& title) { printf("\n== %s\n", title.c_str()); }

  // The page's _brk_start_onload for the object (run on its first window): the key parameters,
  // "mode" for the standard scheme, and Start.
  bool StartProtection(CPluginInstance& instance,
                       const std::vector<std::pair<std::string, std::string>>& params, bool bMode) {
    CPluginInstance* pInstance = &instance;
    bool bStarted = false;
    instance.Page().DefineFunction(
        "_brk_start_onload", [pInstance, &params, bMode, &bStarted](CPage&) {
          std::string shown;
          for (const auto& [name, value] : params) {
            // e2e_maxdigits is a number on the page, the key parts are texts.
            const CValue pageValue =
                name == "e2e_maxdigits" ? CValue(atoi(value.c_str())) : CValue(value);
            pInstance->Invoke("SetParam", {name, pageValue});
            shown += " " + name + "=" + Short(value, 20);
          }
          if (bMode) {
            pInstance->Invoke("SetParam", {"mode", "e2e"});
            shown += " mode=e2e";
          }
          printf("   _brk_start_onload: SetParam%s\n", shown.c_str());
          const CValue started = pInstance->Invoke("Start");
          printf("   _brk_start_onload: Start() -> %s\n", started.Describe().c_str());
          bStarted = started == CValue(0);
        });
    m_windows.push_back(ZerodCreateHostWindow());
    const NPError set = instance.SetWindow(m_windows.back());
    const CValue mode = instance.Invoke("GetProtectMode");
    printf("   NPP_SetWindow -> %d; GetProtectMode() -> %s\n", set, mode.Describe().c_str());
    return set == NPERR_NO_ERROR && bStarted && mode == CValue(1);
  }

  Options m_options;
  CScriptedBrowser m_browser;
  std::vector<HWND> m_windows;
};

// What an installer does: load the library and call its DllRegisterServer.
int Register(const std::string& library) {
  HMODULE hModule = LoadLibraryA(library.c_str());
  if (!hModule) {
    fprintf(stderr, "zerod25od-demo: cannot load %s (error %lu)\n", library.c_str(),
            static_cast<unsigned long>(GetLastError()));
    return eExitFailed;
  }
  typedef HRESULT(WINAPI * RegisterFunc)();
  const auto pRegister = reinterpret_cast<RegisterFunc>(
      reinterpret_cast<void (*)()>(GetProcAddress(hModule, "DllRegisterServer")));
  if (!pRegister) {
    fprintf(stderr, "zerod25od-demo: %s exports no DllRegisterServer\n", library.c_str());
    return eExitFailed;
  }
  const HRESULT hr = pRegister();
  printf("   DllRegisterServer() -> %s\n", hr == S_OK ? "S_OK" : "S_FALSE");
  return hr == S_OK ? eExitOk : eExitFailed;  // the library stays loaded until exit
}

std::string ProgramDirectory() {
  char szPath[4096] = {0};
  const ssize_t n = readlink("/proc/self/exe", szPath, sizeof szPath - 1);
  std::string path = n > 0 ? std::string(szPath, static_cast<size_t>(n)) : std::string();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  enum { eRegister = 1000, ePlugin, eParams, eKey, eServer };
  if (std::optional<int> status = zerod_tool::ParseOptions(
          kTool, kUsage, argc, argv, "",
          {{"register", required_argument, nullptr, eRegister},
           {"plugin", required_argument, nullptr, ePlugin},
           {"params", required_argument, nullptr, eParams},
           {"key", required_argument, nullptr, eKey},
           {"server", required_argument, nullptr, eServer}},
          [&](int c, const char* value) -> std::optional<int> {
            std::string* targets[] = {&options.strRegister, &options.strPlugin, &options.strParams,
                                      &options.strKey, &options.strServer};
            *targets[c - eRegister] = value;
            return std::nullopt;
          }))
    return *status;
  if (optind < argc) return Usage(std::string("unexpected argument ") + argv[optind]);
  if (!options.strRegister.empty()) return Register(options.strRegister);
  if (options.strPlugin.empty() || options.strParams.empty() || options.strKey.empty())
    return Usage("--plugin, --params and --key are needed");
  if (options.strServer.empty()) options.strServer = ProgramDirectory() + "/zerod25od-e2e";
  setvbuf(stdout, nullptr, _IOLBF, 0);
  Demo demo(options);
  return demo.Run();
}
