// zerod25od-host: the native-messaging host of the zerod25od extension. A browser starts one
// per page; it loads the plug-in library and plays the browser for it (PROTOCOL.md).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HostSystem.h"
#include "Install.h"
#include "NativeHost.h"

namespace {

const char* const kUsage =
    "usage: zerod25od-host [--plugin PATH] [--timeout-ms N]\n"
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
    "                      Software\\Chromium, or Software\\Mozilla, each \\NativeMessagingHosts\\\n"
    "                      com.kestor.zerod25od); only the zerod25od extension may start the host\n"
    "  --uninstall BROWSER remove that manifest and its registry keys\n"
    "  --profile DIR       the folder for the manifests instead of %LOCALAPPDATA%\\Kestor\\zerod25od\n"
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
  fprintf(stderr, "zerod25od-host: %s\n", message.c_str());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::string install, uninstall, profile, plugin;
  int timeoutMs = 10000;
  std::string caller;
  if (!CallerAllowed(argc, argv, &caller))
    return Fail(2, "refused: the caller " + caller + " is not the zerod25od extension");
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* what) -> std::string {
      if (i + 1 >= argc) {
        fprintf(stderr, "zerod25od-host: %s needs %s\n", arg.c_str(), what);
        exit(2);
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--install") {
      install = value("a browser");
    } else if (arg == "--uninstall") {
      uninstall = value("a browser");
    } else if (arg == "--profile") {
      profile = value("a directory");
    } else if (arg == "--plugin") {
      plugin = value("a path");
    } else if (arg == "--timeout-ms") {
      const std::string text = value("a number");
      char* end = nullptr;
      const long n = strtol(text.c_str(), &end, 10);
      if (!*text.c_str() || *end || n < 1 || n > 3600000)
        return Fail(2, "--timeout-ms takes 1 to 3600000");
      timeoutMs = static_cast<int>(n);
    } else if (arg.rfind("chrome-extension://", 0) == 0 || arg.rfind("--parent-window=", 0) == 0 ||
               caller == arg || (i == 1 && caller == kFirefoxExtensionId)) {
      // what the browser adds: its caller's origin, window, or manifest and id
    } else {
      fprintf(stderr, "zerod25od-host: unknown argument %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }

  if (!install.empty() || !uninstall.empty()) {
    std::vector<std::string> done;
    std::string error;
    if (!install.empty()) {
      const std::string host = HostPath();
      if (host.empty()) return Fail(1, "cannot tell where the host itself lies");
      if (!InstallManifest(install, profile, host, &done, &error)) {
        for (const std::string& line : done) printf("%s\n", line.c_str());
        return Fail(install == "chromium" || install == "firefox" ? 1 : 2, error);
      }
    } else {
      if (!UninstallManifest(uninstall, profile, &done, &error)) {
        for (const std::string& line : done) printf("%s\n", line.c_str());
        return Fail(uninstall == "chromium" || uninstall == "firefox" ? 1 : 2, error);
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
