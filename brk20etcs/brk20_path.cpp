// The install directory of the product and the policy file in it.
#include "brk20etcs/brk20_authinfo.h"
#include "diagnostics/LogReport.h"

namespace {

const char kProductKey[] = "SOFTWARE\\Kestor\\VRT\\Brennick 2.5";
const char kInstallPathValue[] = "InstallPath";
const char kProductDir[] = "Brennick 2.5";
const char kTrayProgram[] = "brk25tray.exe";
const char kPolicyFile[] = "vrtinfo.ui";

CString GetRegistryInstallDir() {
  CString strDir;
  HKEY hKey = NULL;
  const LONG lRet = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &hKey);
  LOG_ASSERT(lRet == ERROR_SUCCESS);
  if (lRet != ERROR_SUCCESS) return strDir;

  char szPath[MAX_PATH + 1] = {};  // a terminator behind a full, unterminated value
  DWORD cbPath = MAX_PATH;
  if (RegQueryValueExA(hKey, kInstallPathValue, NULL, NULL, reinterpret_cast<LPBYTE>(szPath),
                       &cbPath) == ERROR_SUCCESS) {
    strDir = szPath;
  }
  RegCloseKey(hKey);
  return strDir;
}

// The tray program lies in "...\Brennick 2.5\brk25tray.exe": that directory. Any other program
// gives its own directory with "\Brennick 2.5" appended.
CString GetTrayInstallDir() {
  char szProgram[MAX_PATH + 1] = {};
  if (GetModuleFileNameA(NULL, szProgram, MAX_PATH) == 0) return CString();
  CString strDir(szProgram);
  CString strTray;
  strTray.Format("%s\\%s", kProductDir, kTrayProgram);
  const int nTray = strDir.Find(strTray);
  if (nTray > 0) strDir = strDir.Left(nTray);
  const int nSlash = strDir.ReverseFind('\\');
  if (nSlash >= 0) strDir = strDir.Left(nSlash);
  strDir += '\\';
  strDir += kProductDir;
  return strDir;
}

}  // namespace

CString CBrk20AuthInfo::GetInstallDir(int nMode) {
  if (nMode == eBrk20PathRegistry) return GetRegistryInstallDir();
  if (nMode == eBrk20PathTray) return GetTrayInstallDir();
  return CString();
}

CString CBrk20AuthInfo::GetAuthFilePath(int nMode) {
  CString strPath = GetInstallDir(nMode);
  if (strPath.IsEmpty()) {
    LOG_ERROR("CBrk20AuthInfo::InitAuthInfo() fails.");
    return strPath;
  }
  strPath.TrimRight('\\');
  strPath += '\\';
  strPath += kPolicyFile;
  return strPath;
}

int CBrk20AuthInfo::InitAuthInfo(int nMode) {
  const CString strPath = GetAuthFilePath(nMode);
  if (strPath.IsEmpty()) return 0;
  return GetAuthInfo(strPath);
}
