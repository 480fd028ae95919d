#include "Install.h"

#include <windows.h>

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

#ifndef _WIN32
std::string Env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}
#endif

// Paths are UTF-8 strings; on Windows the file system takes them as such only through u8.
fs::path FsPath(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

#ifdef _WIN32
std::wstring Wide(const std::string& utf8) {
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0)
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

// The user's local app-data folder, UTF-8; empty when it is not set.
std::string LocalAppData() {
  wchar_t buffer[32768];
  const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, 32768);
  if (n == 0 || n >= 32768) return "";
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), out.data(), size, nullptr,
                        nullptr);
  return out;
}

std::string RegistryError(const std::string& key, LSTATUS status) {
  return "cannot write HKEY_CURRENT_USER\\" + key + " (error " + std::to_string(status) + ")";
}

bool Register(const std::string& key, const std::string& manifest, std::string* pError) {
  HKEY hKey = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, Wide(key).c_str(), 0, nullptr, 0,
                                   KEY_SET_VALUE, nullptr, &hKey, nullptr);
  if (status != ERROR_SUCCESS) {
    *pError = RegistryError(key, status);
    return false;
  }
  const std::wstring value = Wide(manifest);
  status = RegSetValueExW(hKey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(hKey);
  if (status != ERROR_SUCCESS) {
    *pError = RegistryError(key, status);
    return false;
  }
  return true;
}
#endif

}  // namespace

std::string ManifestPath(const std::string& browser, const std::string& profile,
                         std::string* pError) {
  const std::string file = std::string(kHostName) + ".json";
  if (browser != "chromium" && browser != "firefox") {
    *pError = "unknown browser \"" + browser + "\" (chromium or firefox)";
    return "";
  }
#ifdef _WIN32
  // The two browsers' manifests differ: a folder for each.
  std::string base = profile;
  if (base.empty()) {
    const std::string appData = LocalAppData();
    if (appData.empty()) {
      *pError = "LOCALAPPDATA is not set; give --profile DIR";
      return "";
    }
    base = Utf8(FsPath(appData) / "Kestor" / "zerod25od");
  }
  return Utf8(FsPath(base) / browser / file);
#else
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
  std::string base = profile;
  if (base.empty()) {
    if (Env("HOME").empty()) {
      *pError = "HOME is not set; give --profile DIR";
      return "";
    }
    base = Env("HOME") + "/.mozilla";
  }
  return (fs::path(base) / "native-messaging-hosts" / file).string();
#endif
}

std::string ManifestText(const std::string& browser, const std::string& hostPath) {
  nlohmann::ordered_json manifest = {{"name", kHostName},
                                     {"description", "Paxwell ZERod25od"},
                                     {"path", hostPath},
                                     {"type", "stdio"}};
  if (browser == "firefox")
    manifest["allowed_extensions"] = {kFirefoxExtensionId};
  else
    manifest["allowed_origins"] = {std::string("chrome-extension://") + kChromiumExtensionId + "/"};
  return manifest.dump(2) + "\n";
}

std::vector<std::string> RegistryKeys(const std::string& browser) {
  const std::string tail = std::string("\\NativeMessagingHosts\\") + kHostName;
  if (browser == "chromium")
    return {"Software\\Google\\Chrome" + tail, "Software\\Chromium" + tail};
  if (browser == "firefox") return {"Software\\Mozilla" + tail};
  return {};
}

bool InstallManifest(const std::string& browser, const std::string& profile,
                     const std::string& hostPath, std::vector<std::string>* pDone,
                     std::string* pError) {
  const std::string path = ManifestPath(browser, profile, pError);
  if (path.empty()) return false;
  const fs::path file = FsPath(path);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) {
    *pError = "cannot create " + Utf8(file.parent_path()) + ": " + ec.message();
    return false;
  }
  fs::path temp = file;
  temp += ".tmp" + std::to_string(GetCurrentProcessId());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << ManifestText(browser, hostPath);
    if (!out.flush()) {
      *pError = "cannot write " + Utf8(temp);
      fs::remove(temp, ec);
      return false;
    }
  }
  fs::rename(temp, file, ec);
  if (ec) {
    *pError = "cannot write " + path + ": " + ec.message();
    fs::remove(temp, ec);
    return false;
  }
  pDone->push_back("installed " + path);
#ifdef _WIN32
  for (const std::string& key : RegistryKeys(browser)) {
    if (!Register(key, path, pError)) return false;
    pDone->push_back("registered HKEY_CURRENT_USER\\" + key);
  }
#endif
  return true;
}

bool UninstallManifest(const std::string& browser, const std::string& profile,
                       std::vector<std::string>* pDone, std::string* pError) {
  const std::string path = ManifestPath(browser, profile, pError);
  if (path.empty()) return false;
#ifdef _WIN32
  for (const std::string& key : RegistryKeys(browser)) {
    const LSTATUS status = RegDeleteKeyW(HKEY_CURRENT_USER, Wide(key).c_str());
    if (status == ERROR_SUCCESS) {
      pDone->push_back("unregistered HKEY_CURRENT_USER\\" + key);
    } else if (status != ERROR_FILE_NOT_FOUND) {
      *pError =
          "cannot remove HKEY_CURRENT_USER\\" + key + " (error " + std::to_string(status) + ")";
      return false;
    }
  }
#endif
  std::error_code ec;
  const bool removed = fs::remove(FsPath(path), ec);
  if (ec) {
    *pError = "cannot remove " + path + ": " + ec.message();
    return false;
  }
  if (removed) pDone->push_back("removed " + path);
  return true;
}

ECaller CheckCaller(const std::vector<std::string>& operands, std::string* pCaller) {
  pCaller->clear();
  if (operands.empty()) return eCallerNone;
  const std::string& first = operands[0];
  if (operands.size() == 1 && first.rfind("chrome-extension://", 0) == 0) {
    *pCaller = first;
    return first == std::string("chrome-extension://") + kChromiumExtensionId + "/" ? eCallerOurs
                                                                                    : eCallerOther;
  }
  if (operands.size() == 2 && first.size() > 5 &&
      first.compare(first.size() - 5, 5, ".json") == 0) {
    *pCaller = operands[1];
    return *pCaller == kFirefoxExtensionId ? eCallerOurs : eCallerOther;
  }
  return eCallerUnknown;
}
