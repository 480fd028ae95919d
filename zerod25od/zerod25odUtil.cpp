#include "zerod25od/zerod25odUtil.h"

namespace {

const char kInstallKey[] = "SOFTWARE\\Kestor\\VRT\\Brennick 2.5";

}  // namespace

const DWORD kInstallPathError = 0x22A41005;

CString GetInstallPath() {
  char szPath[MAX_PATH + 2] = {0};  // a value of MAX_PATH + 1 bytes, and a terminator behind it
  HKEY hKey = NULL;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kInstallKey, 0, KEY_READ, &hKey) == ERROR_SUCCESS) {
    DWORD cbPath = MAX_PATH + 1;
    if (RegQueryValueExA(hKey, "InstallPath", NULL, NULL, reinterpret_cast<LPBYTE>(szPath),
                         &cbPath) != ERROR_SUCCESS) {
      szPath[0] = '\0';
    }
    RegCloseKey(hKey);
  }
  SetLastError(kInstallPathError);
  return CString(szPath);
}
