// Memory, time, environment, version, Windows directory, known folders and language.
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "system_settings.h"

extern char** environ;

ZEROD_WINAPI HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes) {
  if ((flags & ~static_cast<UINT>(LMEM_ZEROINIT)) != LMEM_FIXED) {
    SetLastError(ERROR_INVALID_PARAMETER);  // only fixed memory: there is no LocalLock
    return nullptr;
  }
  const size_t size = bytes == 0 ? 1 : bytes;
  void* memory = (flags & LMEM_ZEROINIT) ? std::calloc(1, size) : std::malloc(size);
  if (memory == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return memory;
}

ZEROD_WINAPI HLOCAL WINAPI LocalFree(HLOCAL mem) {
  std::free(mem);
  return nullptr;
}

ZEROD_WINAPI LPVOID WINAPI CoTaskMemAlloc(SIZE_T bytes) {
  return std::malloc(bytes == 0 ? 1 : bytes);
}

ZEROD_WINAPI void WINAPI CoTaskMemFree(LPVOID mem) { std::free(mem); }

ZEROD_WINAPI void WINAPI GetLocalTime(LPSYSTEMTIME time) {
  if (time == nullptr) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  time->wYear = static_cast<WORD>(local.tm_year + 1900);
  time->wMonth = static_cast<WORD>(local.tm_mon + 1);
  time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
  time->wDay = static_cast<WORD>(local.tm_mday);
  time->wHour = static_cast<WORD>(local.tm_hour);
  time->wMinute = static_cast<WORD>(local.tm_min);
  time->wSecond = static_cast<WORD>(local.tm_sec > 59 ? 59 : local.tm_sec);  // no leap second
  time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

ZEROD_WINAPI DWORD WINAPI GetTickCount(void) {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const uint64_t milliseconds =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<DWORD>(milliseconds);  // wraps after 49.7 days, like Windows
}

namespace {

// Copies text into a caller's buffer with the Windows return rules: the length without the
// terminator when it fits, otherwise the size needed including the terminator.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size) {
  if (buffer == nullptr || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

bool IsValidVariableName(LPCSTR name) {
  return name != nullptr && name[0] != 0 && std::strchr(name, '=') == nullptr;
}

// Windows' variable names ignore case: the entry of environ whose name matches, or null.
const char* FindVariable(LPCSTR name, std::string* foundName) {
  if (const char* value = std::getenv(name)) {
    if (foundName) *foundName = name;
    return value;
  }
  const size_t length = std::strlen(name);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (strncasecmp(*entry, name, length) == 0 && (*entry)[length] == '=') {
      if (foundName) foundName->assign(*entry, length);
      return *entry + length + 1;
    }
  }
  return nullptr;
}

std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != 0) return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
    return entry->pw_dir;
  return "/tmp";
}

// This user's folder of the layer: $XDG_DATA_HOME/zerod25od or ~/.local/share/zerod25od.
std::string UserDataFolder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
    return std::string(data) + "/zerod25od";
  return HomeDirectory() + "/.local/share/zerod25od";
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A folder from a setting: the setting when set, the default when unset, empty when set empty.
std::string FolderSetting(const char* name, const char* defaultLeaf) {
  if (auto setting = zerod::ReadSetting(name)) return WithoutTrailingSlashes(*setting);
  return UserDataFolder() + "/" + defaultLeaf;
}

DWORD ReadNumberSetting(const char* name, DWORD defaultValue) {
  auto setting = zerod::ReadSetting(name);
  if (!setting || setting->empty()) return defaultValue;
  char* end = nullptr;
  const unsigned long value = std::strtoul(setting->c_str(), &end, 10);
  return *end == 0 ? static_cast<DWORD>(value) : defaultValue;
}

struct WindowsVersion {
  DWORD major = 6, minor = 1, build = 7601;
};

// ZEROD_WINVER "major.minor.build" (build may be left out); anything else gives 6.1.7601.
WindowsVersion ReadWindowsVersion() {
  WindowsVersion version;
  auto setting = zerod::ReadSetting("ZEROD_WINVER");
  if (!setting) return version;
  unsigned major = 0, minor = 0, build = 0;
  int consumed = 0;
  const char* text = setting->c_str();
  if (std::sscanf(text, "%u.%u.%u%n", &major, &minor, &build, &consumed) == 3 &&
      text[consumed] == 0) {
    version = {major, minor, build};
  } else if (std::sscanf(text, "%u.%u%n", &major, &minor, &consumed) == 2 && text[consumed] == 0) {
    version = {major, minor, 0};
  }
  return version;
}

LANGID LangIdFromLang() {
  switch (zerod::HostLanguageFromLang()) {
    case zerod::HostLanguage::eKorean:
      return 0x0412;
    case zerod::HostLanguage::eJapanese:
      return 0x0411;
    case zerod::HostLanguage::eChineseSimplified:
      return 0x0804;
    case zerod::HostLanguage::eChineseTraditional:
      return 0x0404;
    default:
      return 0x0409;
  }
}

LANGID ReadLangId() {
  if (auto setting = zerod::ReadSetting("ZEROD_LANGID"); setting && !setting->empty()) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(setting->c_str(), &end, 16);
    if (*end == 0 && value != 0 && value <= 0xFFFF) return static_cast<LANGID>(value);
  }
  return LangIdFromLang();
}

}  // namespace

ZEROD_WINAPI DWORD WINAPI GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  if (!IsValidVariableName(name)) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  const char* value = FindVariable(name, nullptr);
  if (value == nullptr) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  if (value[0] == 0) {
    if (buffer != nullptr && size > 0) buffer[0] = 0;
    SetLastError(ERROR_SUCCESS);  // set but empty: 0 with no error
    return 0;
  }
  return CopyOut(value, buffer, size);
}

ZEROD_WINAPI BOOL WINAPI SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
  if (!IsValidVariableName(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string existing;
  while (FindVariable(name, &existing) != nullptr) unsetenv(existing.c_str());
  if (value != nullptr && setenv(name, value, 1) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

ZEROD_WINAPI BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD size = info->dwOSVersionInfoSize;
  const bool extended = size == sizeof(OSVERSIONINFOEXA);
  if (size != sizeof(OSVERSIONINFOA) && !extended) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (extended && ReadNumberSetting("ZEROD_VERSIONEX_FAIL", 0) == 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const WindowsVersion version = ReadWindowsVersion();
  info->dwMajorVersion = version.major;
  info->dwMinorVersion = version.minor;
  info->dwBuildNumber = version.build;
  info->dwPlatformId = ReadNumberSetting("ZEROD_PLATFORM_ID", VER_PLATFORM_WIN32_NT);
  std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
  if (extended) {
    auto* ex = reinterpret_cast<LPOSVERSIONINFOEXA>(info);
    DWORD productType = ReadNumberSetting("ZEROD_PRODUCT_TYPE", VER_NT_WORKSTATION);
    if (productType < VER_NT_WORKSTATION || productType > VER_NT_SERVER)
      productType = VER_NT_WORKSTATION;
    ex->wServicePackMajor = 0;
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = 0;
    ex->wProductType = static_cast<BYTE>(productType);
    ex->wReserved = 0;
  }
  return TRUE;
}

ZEROD_WINAPI UINT WINAPI GetWindowsDirectoryA(LPSTR buffer, UINT size) {
  const std::string folder = FolderSetting("ZEROD_WINDOWS_DIR", "Windows");
  if (folder.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  return CopyOut(folder, buffer, size);
}

extern "C" __attribute__((visibility("default"))) const KNOWNFOLDERID FOLDERID_LocalAppDataLow = {
    0xA520A1A4, 0x1780, 0x4FF6, {0xBD, 0x18, 0x16, 0x73, 0x43, 0xC5, 0xAF, 0x16}};

ZEROD_WINAPI HRESULT WINAPI SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD /*flags*/,
                                                 HANDLE /*token*/, PWSTR* path) {
  if (path == nullptr) return E_INVALIDARG;
  *path = nullptr;
  if (id != FOLDERID_LocalAppDataLow) return E_INVALIDARG;
  const std::string folder = FolderSetting("ZEROD_LOCALAPPDATALOW", "LocalLow");
  if (folder.empty()) return E_FAIL;
  const int units = MultiByteToWideChar(CP_UTF8, 0, folder.c_str(), -1, nullptr, 0);
  if (units <= 0) return E_FAIL;
  auto* wide = static_cast<PWSTR>(CoTaskMemAlloc(static_cast<SIZE_T>(units) * sizeof(WCHAR)));
  if (wide == nullptr) return E_OUTOFMEMORY;
  MultiByteToWideChar(CP_UTF8, 0, folder.c_str(), -1, wide, units);
  *path = wide;
  return S_OK;
}

ZEROD_WINAPI LANGID WINAPI GetUserDefaultLangID(void) { return ReadLangId(); }

ZEROD_WINAPI LANGID WINAPI GetSystemDefaultLangID(void) { return ReadLangId(); }
