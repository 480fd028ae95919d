// zerod25od-host: the native-messaging host of the zerod25od extension. A browser starts one
// per page; it loads the plug-in library and plays the browser for it (PROTOCOL.md).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "HostSystem.h"
#include "Install.h"
#include "NativeHost.h"
#include "tools/common/ToolCli.h"

namespace {

const char* const kTool = "zerod25od-host";
const char* const kUsage =
    "usage: zerod25od-host [--plugin PATH] [--timeout-ms N] [CALLER...]\n"
    "       zerod25od-host --install chromium|firefox [--profile DIR]\n"
    "       zerod25od-host --uninstall chromium|firefox [--profile DIR]\n"
    "\n"
    "The native-messaging host of the zerod25od extension (host name com.kestor.zerod25od).\n"
    "A browser starts it for each page and talks to it on stdin/stdout: 4-byte length in\n"
    "native byte order, then UTF-8 JSON. It loads the plug-in library and answers for the page.\n"
    "\n"
#ifdef _WIN32
    "  --install BROWSER   write the host manifest for BROWSER into\n"
    "                      %LOCALAPPDATA%\\Kestor\\zerod25od\\BROWSER and name it in the registry\n"
    "                      where BROWSER looks (HKEY_CURRENT_USER\\Software\\Google\\Chrome and\n"
    "                      Software\\Chromium, or Software\\Mozilla, each "
    "\\NativeMessagingHosts\\\n"
    "                      com.kestor.zerod25od); only the zerod25od extension may start the host\n"
    "  --uninstall BROWSER remove that manifest and its registry keys\n"
    "  --profile DIR       the folder for the manifests instead of "
    "%LOCALAPPDATA%\\Kestor\\zerod25od\n"
    "  --plugin PATH       the plug-in library (default: the path registered below\n"
    "                      Software\\MozillaPlugins, else zerod25od.dll beside the host)\n"
#else
    "  --install BROWSER   write the host manifest where BROWSER looks for it for this user\n"
    "                      (chromium: ~/.config/chromium/NativeMessagingHosts, firefox:\n"
    "                      ~/.mozilla/native-messaging-hosts); only the zerod25od extension\n"
    "                      may start the host\n"
    "  --uninstall BROWSER remove that manifest\n"
    "  --profile DIR       chromium: the user data directory; firefox: the folder that holds\n"
    "                      native-messaging-hosts\n"
    "  --plugin PATH       the plug-in library (default: the path registered below\n"
    "                      Software\\MozillaPlugins, else zerod25od.so beside the host)\n"
#endif
    "  --timeout-ms N      how long to wait for each answer of the page (default 10000)\n"
    "  -h, --help          this text\n"
    "  -V, --version       the host's version\n"
    "\n"
    "CALLER is what a browser adds when it starts the host: Chromium the extension's origin\n"
    "chrome-extension://ID/ (on Windows also --parent-window=N), Firefox the manifest's path and\n"
    "the extension's id. A caller other than the zerod25od extension is refused.\n"
    "\n"
    "Exit codes: 0 the page closed, 1 the plug-in could not be loaded or a file not written,\n"
    "2 bad usage or a caller that is not the zerod25od extension.\n";

// The path registered for the plug-in's MIME type below Software\MozillaPlugins.
std::string RegisteredPlugin() {
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    HKEY hPlugins = nullptr;
    if (RegOpenKeyExA(root, "Software\\MozillaPlugins", 0, KEY_READ, &hPlugins) != ERROR_SUCCESS)
      continue;
    std::string found;
    char name[256];
    for (DWORD i = 0; found.empty(); ++i) {
      DWORD length = sizeof(name);
      if (RegEnumKeyExA(hPlugins, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS)
        break;
      const std::string mime = std::string(name) + "\\MimeTypes\\" + kMimeType;
      HKEY hMime = nullptr;
      if (RegOpenKeyExA(hPlugins, mime.c_str(), 0, KEY_READ, &hMime) != ERROR_SUCCESS) continue;
      RegCloseKey(hMime);
      HKEY hPlugin = nullptr;
      if (RegOpenKeyExA(hPlugins, name, 0, KEY_READ, &hPlugin) != ERROR_SUCCESS) continue;
      char path[MAX_PATH] = {};
      DWORD size = sizeof(path) - 1, type = 0;
      if (RegQueryValueExA(hPlugin, "Path", nullptr, &type, reinterpret_cast<BYTE*>(path), &size) ==
              ERROR_SUCCESS &&
          type == REG_SZ && path[0])
        found = path;
      RegCloseKey(hPlugin);
    }
    RegCloseKey(hPlugins);
    if (!found.empty()) return found;
  }
  return "";
}

int Fail(int code, const std::string& message) {
  fprintf(stderr, "%s: %s\n", kTool, message.c_str());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::string install, uninstall, profile, plugin;
  int timeoutMs = 10000;
  enum { kInstall = 0x100, kUninstall, kProfile, kPlugin, kTimeout, kParentWindow };
  if (std::optional<int> status = zerod_tool::ParseOptions(
          kTool, kUsage, argc, argv, "",
          {{"install", required_argument, nullptr, kInstall},
           {"uninstall", required_argument, nullptr, kUninstall},
           {"profile", required_argument, nullptr, kProfile},
           {"plugin", required_argument, nullptr, kPlugin},
           {"timeout-ms", required_argument, nullptr, kTimeout},
           // Chromium on Windows names the window of the page that started the host.
           {"parent-window", required_argument, nullptr, kParentWindow}},
          [&](int c, const char* value) -> std::optional<int> {
            switch (c) {
              case kInstall:
              case kUninstall:
                if (strcmp(value, "chromium") != 0 && strcmp(value, "firefox") != 0)
                  return zerod_tool::UsageError(kTool, "%s takes chromium or firefox, not '%s'",
                                                c == kInstall ? "--install" : "--uninstall", value);
                (c == kInstall ? install : uninstall) = value;
                break;
              case kProfile:
                profile = value;
                break;
              case kPlugin:
                plugin = value;
                break;
              case kTimeout: {
                char* end = nullptr;
                const long n = strtol(value, &end, 10);
                if (!*value || *end || n < 1 || n > 3600000)
                  return zerod_tool::UsageError(kTool, "--timeout-ms takes 1 to 3600000, not '%s'",
                                                value);
                timeoutMs = static_cast<int>(n);
                break;
              }
              default:
                break;
            }
            return std::nullopt;
          }))
    return *status;

  // The operands are what a browser adds: Chromium the caller's origin, Firefox the manifest's
  // path and the extension's id.
  const std::vector<std::string> operands(argv + optind, argv + argc);
  std::string caller;
  switch (CheckCaller(operands, &caller)) {
    case eCallerNone:
    case eCallerOurs:
      break;
    case eCallerOther:
      return Fail(zerod_tool::kExitUsage,
                  "refused: the caller " + caller + " is not the zerod25od extension");
    case eCallerUnknown:
      return zerod_tool::UsageError(kTool, "unexpected argument '%s'", operands[0].c_str());
  }
  if (!install.empty() && !uninstall.empty())
    return zerod_tool::UsageError(kTool, "--install and --uninstall go one at a time");

  if (!install.empty() || !uninstall.empty()) {
    std::vector<std::string> done;
    std::string error;
    if (!install.empty()) {
      const std::string host = HostPath();
      if (host.empty()) return Fail(1, "cannot tell where the host itself lies");
      if (!InstallManifest(install, profile, host, &done, &error)) {
        for (const std::string& line : done) printf("%s\n", line.c_str());
        return Fail(1, error);
      }
    } else {
      if (!UninstallManifest(uninstall, profile, &done, &error)) {
        for (const std::string& line : done) printf("%s\n", line.c_str());
        return Fail(1, error);
      }
      if (done.empty()) done.push_back("nothing to remove");
    }
    for (const std::string& line : done) printf("%s\n", line.c_str());
    return 0;
  }

  if (plugin.empty()) plugin = RegisteredPlugin();
  if (plugin.empty()) plugin = PluginBesideHost();
  if (plugin.empty()) return Fail(1, "cannot tell where the host itself lies");
  // Nothing else of the process may write to the channel.
  std::unique_ptr<CChannel> channel = TakeStandardChannel();
  if (!channel) return Fail(1, "cannot take stdin and stdout for the channel");
  CNativeHost host(*channel, timeoutMs);
  const NPError loaded = host.LoadPlugin(plugin);
  if (loaded != NPERR_NO_ERROR)
    return Fail(1, "cannot load the plug-in " + plugin + ": " + host.LoadError() + " (NPError " +
                       std::to_string(loaded) + ")");
  return host.Serve();
}
