// zerod25od-doctor: checks the installation of this machine and user as a support engineer
// would: the registry store, InstallPath with the engine library and the policy file, the
// policy's values under the installation's key, the plug-in's registration for Mozilla-family
// browsers, the native-messaging host's for Chromium and Firefox, and the log. One line per
// check: ok, warning or error, with what to do.
#include <windows.h>

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brk20etcs/brk20_authinfo.h"
#include "config/IniDocument.h"
#include "config/PolicyKey.h"
#include "diagnostics/LogRecord.h"
#include "diagnostics/LogReport.h"
#include "tools/common/ToolCli.h"
#include "tools/zerod25od-host/Install.h"

namespace {

const char kTool[] = "zerod25od-doctor";

const char kUsage[] =
    "usage: zerod25od-doctor [--json]\n"
    "\n"
    "Checks the zerod25od installation of this machine and user: the registry store in use;\n"
    "InstallPath and whether the engine library and the policy file are there; whether the\n"
    "policy file decodes with the installation's key, and its ten values; the plug-in's\n"
    "registration for Mozilla-family browsers; the native-messaging host's registration\n"
    "for Chromium and Firefox (the manifests of zerod25od-host --install); the log's path\n"
    "and its last records.\n"
    "\n"
    "Each check is one line: ok, warning or error, what was found, and for a warning or an\n"
    "error what to do (after \"->\").\n"
    "\n"
    "  -j, --json      one JSON object: {\"checks\": [{\"check\", \"status\", \"detail\",\n"
    "                  \"action\", \"lines\"}], \"errors\": N, \"warnings\": N}\n"
    "  -h, --help      this text\n"
    "  -V, --version   the version\n"
    "\n"
    "Exit status: 0 no error (warnings allowed); 1 at least one error; 2 usage.\n";

const char kProductKey[] = "SOFTWARE\\Kestor\\VRT\\Brennick 2.5";
const char kPluginKey[] = "Software\\MozillaPlugins\\@kestor.com/vrt/zerod25od";
const int kLastRecords = 5;

enum EStatus { eOk, eWarning, eError };

struct CCheck {
  std::string strName;
  EStatus eStatus = eOk;
  std::string strDetail;
  std::string strAction;
  std::vector<std::string> lines;  // values, records: shown below the check
};

std::string HostPath(std::string path) {
#ifndef _WIN32
  for (char& c : path)
    if (c == '\\') c = '/';
#endif
  return path;
}

bool FileExists(const std::string& path) {
  const DWORD dw = GetFileAttributesA(path.c_str());
  return dw != INVALID_FILE_ATTRIBUTES && !(dw & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
  const DWORD dw = GetFileAttributesA(path.c_str());
  return dw != INVALID_FILE_ATTRIBUTES && (dw & FILE_ATTRIBUTE_DIRECTORY);
}

// A library as the loader finds it: NAME.dll, or on POSIX the NAME.so the layer loads for it.
std::string LibraryFile(const std::string& dllPath) {
  if (FileExists(dllPath)) return dllPath;
#ifndef _WIN32
  if (dllPath.size() > 4 && strcasecmp(dllPath.c_str() + dllPath.size() - 4, ".dll") == 0) {
    const std::string so = dllPath.substr(0, dllPath.size() - 4) + ".so";
    if (FileExists(so)) return so;
  }
#endif
  return std::string();
}

// A REG_SZ value; false when the key or value is missing or not text.
bool ReadText(HKEY hRoot, const char* pszKey, const char* pszValue, std::string& text) {
  HKEY hKey = NULL;
  if (RegOpenKeyExA(hRoot, pszKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return false;
  char buffer[MAX_PATH * 4] = {0};
  DWORD dwType = 0, cb = sizeof(buffer) - 1;
  const bool bRead = RegQueryValueExA(hKey, pszValue, NULL, &dwType, reinterpret_cast<BYTE*>(buffer), &cb) ==
                         ERROR_SUCCESS &&
                     (dwType == REG_SZ || dwType == REG_EXPAND_SZ);
  RegCloseKey(hKey);
  if (bRead) text.assign(buffer, strnlen(buffer, cb));
  return bRead;
}

CCheck CheckStore() {
  CCheck check;
  check.strName = "registry store";
  char dir[4096];
  const DWORD n = ZerodRegistryStoreDirectory(dir, sizeof(dir));
  const std::string path = n < sizeof(dir) ? std::string(dir) : std::string();
  check.strDetail = path + (getenv("ZEROD_REGISTRY_DIR") && *getenv("ZEROD_REGISTRY_DIR")
                                ? " (ZEROD_REGISTRY_DIR)"
                                : " (the per-user default; ZEROD_REGISTRY_DIR moves it)");
  if (!DirectoryExists(path)) {
    check.eStatus = eWarning;
    check.strDetail = path + " does not exist yet: nothing has been written to the registry";
    check.strAction = "install the product, or set ZEROD_REGISTRY_DIR to the store the installation used";
  }
  return check;
}

void CheckInstallation(std::vector<CCheck>& checks) {
  CCheck install;
  install.strName = "install path";
  std::string dir;
  if (!ReadText(HKEY_LOCAL_MACHINE, kProductKey, "InstallPath", dir) || dir.empty()) {
    install.eStatus = eError;
    install.strDetail = std::string("HKLM\\") + kProductKey + " has no InstallPath";
    install.strAction = std::string("zerod25od-reg add 'HKLM\\") + kProductKey +
                        "' /v InstallPath /d INSTALL-DIR /f";
    checks.push_back(install);
    return;
  }
  while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  install.strDetail = HostPath(dir);
  if (!DirectoryExists(dir)) {
    install.eStatus = eError;
    install.strDetail += " does not exist";
    install.strAction = "reinstall the product, or point InstallPath at its folder";
    checks.push_back(install);
    return;
  }
  checks.push_back(install);

  CCheck engine;
  engine.strName = "engine library";
  const std::string engineFile = LibraryFile(dir + "\\brk25tab.dll");
  if (engineFile.empty()) {
    engine.eStatus = eError;
    engine.strDetail = HostPath(dir + "\\brk25tab.dll") + " is missing";
    engine.strAction = "reinstall the product: protection cannot start without the engine";
  } else {
    engine.strDetail = HostPath(engineFile);
  }
  checks.push_back(engine);

  CCheck policy;
  policy.strName = "policy file";
  const std::string policyPath = dir + "\\vrtinfo.ui";
  std::string keySource = "the product's key";
  std::string installedKey;
  if (ReadText(HKEY_LOCAL_MACHINE, POLICY_KEY_REG_PATH, POLICY_KEY_REG_VALUE, installedKey) &&
      !installedKey.empty())
    keySource = "the installation's key (PolicyKey)";
  std::fill(installedKey.begin(), installedKey.end(), '\0');
  CIniDocument doc;
  if (!FileExists(policyPath)) {
    policy.eStatus = eError;
    policy.strDetail = HostPath(policyPath) + " is missing: the plug-in runs with the defaults (no page may stop protection)";
    policy.strAction = "write one: zerod25od-policy encode --form binary policy.ini '" + HostPath(policyPath) + "'";
  } else if (!doc.Load(policyPath.c_str(), FALSE)) {
    policy.eStatus = eError;
    policy.strDetail = HostPath(policyPath) + " is refused with " + keySource + ": " +
                       GetPolicyCheckText(doc.GetLoadCheck());
    policy.strAction = "rewrite it with the installation's key, or set PolicyKey to the key it was written with";
  } else {
    policy.strDetail = HostPath(policyPath) + " decodes with " + keySource;
    CBrk20AuthInfo info;
    info.TakeValues(doc);
    char text[64];
    snprintf(text, sizeof(text), "0x%04X", info.m_wLangId);
    policy.lines = {
        std::string("glxcommon.langid=") + text,
        std::string("glxcommon.glxnoti_skinurl=") + static_cast<LPCSTR>(info.m_strNotiSkinUrl),
        "glxcommon.glxak_antidebug=" + std::to_string(info.m_nAntiDebug),
        std::string("glxcommon.faq_url=") + static_cast<LPCSTR>(info.m_strFaqUrl),
        "kesvrt.allowstop=" + std::to_string(info.m_nAllowStop),
        std::string("kesvrt.allowed=") + static_cast<LPCSTR>(info.m_strAllowed),
        "glxcommon.allow_vm=" + std::to_string(info.m_nAllowVm),
        "glxcommon.allow_remote=" + std::to_string(info.m_nAllowRemote),
        "glxcommon.allow_notsupport_os=" + std::to_string(info.m_nAllowNotSupportOs),
        "glxcommon.allow_notsupport_board=" + std::to_string(info.m_nAllowNotSupportBoard),
    };
    if (info.m_strNotiSkinUrl.IsEmpty() || info.m_strFaqUrl.IsEmpty()) {
      policy.eStatus = eWarning;
      policy.strAction = "set glxnoti_skinurl and faq_url: the plug-in reports empty addresses";
    }
  }
  checks.push_back(policy);
}

void CheckRegistration(std::vector<CCheck>& checks) {
  const struct {
    HKEY hRoot;
    const char* pszName;
  } roots[] = {{HKEY_CURRENT_USER, "HKCU"}, {HKEY_LOCAL_MACHINE, "HKLM"}};
  CCheck check;
  check.strName = "Mozilla registration";
  std::vector<std::string> found;
  bool bBroken = false;
  for (const auto& root : roots) {
    std::string path;
    if (!ReadText(root.hRoot, kPluginKey, "Path", path)) continue;
    const bool bThere = !LibraryFile(path).empty();
    found.push_back(std::string(root.pszName) + ": " + HostPath(path) + (bThere ? "" : " (missing)"));
    bBroken = bBroken || !bThere;
  }
  if (found.empty()) {
    check.eStatus = eError;
    check.strDetail = std::string("no ") + kPluginKey + " under HKCU or HKLM: Firefox does not find the plug-in";
    check.strAction = "register it: regsvr32 INSTALL-DIR\\zerod25od.dll (on POSIX: zerod25od-demo --register INSTALL-DIR/zerod25od.dll)";
  } else {
    check.strDetail = found[0] + (found.size() > 1 ? "; " + found[1] : "");
    if (bBroken) {
      check.eStatus = eError;
      check.strAction = "the registered library is missing: register the installed zerod25od.dll again";
    }
  }
  checks.push_back(check);
}

// The host manifest that `zerod25od-host --install BROWSER` writes: there, naming an existing
// executable, and letting only our extension start the host.
void CheckNativeMessaging(std::vector<CCheck>& checks) {
  const struct {
    const char* pszBrowser;
    const char* pszShown;
  } browsers[] = {{"chromium", "Chromium"}, {"firefox", "Firefox"}};
  for (const auto& browser : browsers) {
    CCheck check;
    check.strName = std::string("native messaging (") + browser.pszShown + ")";
    const std::string reinstall = std::string("zerod25od-host --install ") + browser.pszBrowser;
    std::string error;
    const std::string path = ManifestPath(browser.pszBrowser, "", &error);
    if (path.empty()) {
      check.eStatus = eWarning;
      check.strDetail = "no manifest folder: " + error;
      check.strAction = "set HOME, then " + reinstall;
      checks.push_back(check);
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      check.eStatus = eWarning;
      check.strDetail = path + " does not exist: the zerod25od extension cannot reach the plug-in in " +
                        browser.pszShown;
      check.strAction = reinstall + " (only needed for the extension)";
      checks.push_back(check);
      continue;
    }
    std::stringstream text;
    text << in.rdbuf();
    check.eStatus = eError;
    check.strAction = reinstall + " (rewrites the manifest)";
    const nlohmann::json manifest = nlohmann::json::parse(text.str(), nullptr, false);
    const bool firefox = std::string(browser.pszBrowser) == "firefox";
    const char* listName = firefox ? "allowed_extensions" : "allowed_origins";
    const std::string ours = firefox ? std::string(kFirefoxExtensionId)
                                     : std::string("chrome-extension://") + kChromiumExtensionId + "/";
    if (!manifest.is_object()) {
      check.strDetail = path + " is not a JSON object";
      checks.push_back(check);
      continue;
    }
    const auto text_of = [&](const char* key) {
      const auto it = manifest.find(key);
      return it != manifest.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string host = text_of("path");
    const auto list = manifest.find(listName);
    std::vector<std::string> others;
    bool bOurs = false;
    if (list != manifest.end() && list->is_array()) {
      for (const auto& entry : *list) {
        const std::string id = entry.is_string() ? entry.get<std::string>() : entry.dump();
        if (id == ours) {
          bOurs = true;
        } else {
          others.push_back(id);
        }
      }
    }
    if (text_of("name") != kHostName) {
      check.strDetail = path + " names the host \"" + text_of("name") + "\", not " + kHostName;
    } else if (text_of("type") != "stdio") {
      check.strDetail = path + ": type is \"" + text_of("type") + "\", not stdio";
    } else if (host.empty() || host[0] != '/') {
      check.strDetail = path + ": path \"" + host + "\" is not an absolute path";
    } else if (access(host.c_str(), X_OK) != 0 || DirectoryExists(host)) {
      check.strDetail = path + ": the host " + host + " is missing or not executable";
      check.strAction = "install the product again, then " + reinstall;
    } else if (!bOurs) {
      check.strDetail = path + ": " + listName + " does not name the zerod25od extension (" + ours + ")";
    } else {
      check.eStatus = others.empty() ? eOk : eWarning;
      check.strDetail = path + ", host " + host;
      check.strAction.clear();
      if (!others.empty()) {
        std::string names;
        for (const std::string& other : others) names += (names.empty() ? "" : ", ") + other;
        check.strDetail += "; other extensions may start the host too: " + names;
        check.strAction = reinstall + " (allows only the zerod25od extension)";
      }
    }
    checks.push_back(check);
  }
}

void CheckLog(std::vector<CCheck>& checks) {
  CCheck check;
  check.strName = "log";
  char path[MAX_PATH];
  GetLogFilePath(path);
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, NULL);
  if (h == INVALID_HANDLE_VALUE) {
    check.eStatus = eWarning;
    check.strDetail = HostPath(path) + " does not exist: nothing has been logged yet";
    check.strAction = "open a page with the plug-in; ZEROD_LOCALAPPDATALOW (or APPDATA) moves the log";
    checks.push_back(check);
    return;
  }
  std::string bytes;
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(h, buffer, sizeof(buffer), &n, NULL) && n > 0) bytes.append(buffer, n);
  CloseHandle(h);
  const LogScanResult scan = ScanLogRecords(bytes);
  check.strDetail = HostPath(path) + ", " + std::to_string(scan.lines.size()) + " records";
  const size_t first = scan.lines.size() > kLastRecords ? scan.lines.size() - kLastRecords : 0;
  for (size_t i = first; i < scan.lines.size(); ++i) check.lines.push_back(scan.lines[i]);
  if (!scan.damaged.empty() || scan.consumed < bytes.size()) {
    check.eStatus = eWarning;
    check.strDetail += ", with damaged records";
    check.strAction = "read it with zerod25od-log for the offsets";
  }
  checks.push_back(check);
}

// Control characters (a page's text can reach the log) shown as \xNN.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      char hex[8];
      snprintf(hex, sizeof(hex), "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

const char* StatusWord(EStatus e) { return e == eOk ? "ok" : e == eWarning ? "warning" : "error"; }

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof(escaped), "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  bool bJson = false;
  if (std::optional<int> status = zerod_tool::ParseOptions(
          kTool, kUsage, argc, argv, "j", {{"json", no_argument, nullptr, 'j'}},
          [&](int, const char*) -> std::optional<int> {
            bJson = true;
            return std::nullopt;
          }))
    return *status;
  if (optind < argc) return zerod_tool::UsageError(kTool, "unexpected argument %s", argv[optind]);

  std::vector<CCheck> checks;
  checks.push_back(CheckStore());
  CheckInstallation(checks);
  CheckRegistration(checks);
  CheckNativeMessaging(checks);
  CheckLog(checks);

  int nErrors = 0, nWarnings = 0;
  for (const CCheck& check : checks) {
    nErrors += check.eStatus == eError;
    nWarnings += check.eStatus == eWarning;
  }
  if (bJson) {
    printf("{\"checks\": [");
    for (size_t i = 0; i < checks.size(); ++i) {
      const CCheck& c = checks[i];
      printf("%s\n  {\"check\": %s, \"status\": \"%s\", \"detail\": %s, \"action\": %s, \"lines\": [", i ? "," : "",
             Json(c.strName).c_str(), StatusWord(c.eStatus), Json(c.strDetail).c_str(),
             Json(c.strAction).c_str());
      for (size_t j = 0; j < c.lines.size(); ++j) printf("%s%s", j ? ", " : "", Json(c.lines[j]).c_str());
      printf("]}");
    }
    printf("\n], \"errors\": %d, \"warnings\": %d}\n", nErrors, nWarnings);
  } else {
    for (const CCheck& c : checks) {
      printf("%-8s %s: %s\n", StatusWord(c.eStatus), c.strName.c_str(), Printable(c.strDetail).c_str());
      if (!c.strAction.empty()) printf("         -> %s\n", c.strAction.c_str());
      for (const std::string& line : c.lines) printf("         | %s\n", Printable(line).c_str());
    }
    printf("%d error(s), %d warning(s)\n", nErrors, nWarnings);
  }
  if (fflush(stdout) != 0) return zerod_tool::kExitFailed;
  return nErrors > 0 ? zerod_tool::kExitFailed : zerod_tool::kExitOk;
}
