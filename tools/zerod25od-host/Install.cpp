#include "Install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

const char* const kHostName = "com.kestor.zerod25od";
const char* const kChromiumExtensionId = "cdceamgeeihpddngpiajidoaghmoihic";
const char* const kFirefoxExtensionId = "zerod25od@kestor";

namespace fs = std::filesystem;

namespace {

std::string Env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

}  // namespace

std::string ManifestPath(const std::string& browser, const std::string& profile,
                         std::string* pError) {
  const std::string file = std::string(kHostName) + ".json";
  if (browser == "chromium") {
    if (!profile.empty()) return (fs::path(profile) / "NativeMessagingHosts" / file).string();
    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty() && !Env("HOME").empty()) config = Env("HOME") + "/.config";
    if (config.empty()) {
      *pError = "neither XDG_CONFIG_HOME nor HOME is set; give --profile DIR";
      return "";
    }
    return (fs::path(config) / "chromium" / "NativeMessagingHosts" / file).string();
  }
  if (browser == "firefox") {
    std::string base = profile;
    if (base.empty()) {
      if (Env("HOME").empty()) {
        *pError = "HOME is not set; give --profile DIR";
        return "";
      }
      base = Env("HOME") + "/.mozilla";
    }
    return (fs::path(base) / "native-messaging-hosts" / file).string();
  }
  *pError = "unknown browser \"" + browser + "\" (chromium or firefox)";
  return "";
}

std::string ManifestText(const std::string& browser, const std::string& hostPath) {
  nlohmann::ordered_json manifest = {
      {"name", kHostName},
      {"description", "Paxwell ZERod25od"},
      {"path", hostPath},
      {"type", "stdio"}};
  if (browser == "firefox")
    manifest["allowed_extensions"] = {kFirefoxExtensionId};
  else
    manifest["allowed_origins"] = {std::string("chrome-extension://") + kChromiumExtensionId + "/"};
  return manifest.dump(2) + "\n";
}

bool InstallManifest(const std::string& browser, const std::string& profile,
                     const std::string& hostPath, std::string* pWritten, std::string* pError) {
  const std::string path = ManifestPath(browser, profile, pError);
  if (path.empty()) return false;
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) {
    *pError = "cannot create " + fs::path(path).parent_path().string() + ": " + ec.message();
    return false;
  }
  const std::string temp = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << ManifestText(browser, hostPath);
    if (!out.flush()) {
      *pError = "cannot write " + temp;
      fs::remove(temp, ec);
      return false;
    }
  }
  fs::rename(temp, path, ec);
  if (ec) {
    *pError = "cannot write " + path + ": " + ec.message();
    fs::remove(temp, ec);
    return false;
  }
  *pWritten = path;
  return true;
}

bool UninstallManifest(const std::string& browser, const std::string& profile,
                       std::string* pRemoved, std::string* pError) {
  const std::string path = ManifestPath(browser, profile, pError);
  if (path.empty()) return false;
  std::error_code ec;
  const bool removed = fs::remove(path, ec);
  if (ec) {
    *pError = "cannot remove " + path + ": " + ec.message();
    return false;
  }
  *pRemoved = removed ? path : "";
  return true;
}

bool CallerAllowed(int argc, char** argv, std::string* pCaller) {
  const std::string chromium = std::string("chrome-extension://") + kChromiumExtensionId + "/";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("chrome-extension://", 0) == 0) {
      *pCaller = arg;
      return arg == chromium;
    }
  }
  // Firefox: the manifest's path, then the extension's id.
  if (argc >= 3 && std::string(argv[1]).size() > 5 &&
      std::string(argv[1]).rfind(".json") == std::string(argv[1]).size() - 5) {
    *pCaller = argv[2];
    return *pCaller == kFirefoxExtensionId;
  }
  return true;  // started by a person or a test, not by a browser
}
