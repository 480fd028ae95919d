#include "zerod25od/zerod25odRegistration.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zerod25od/zerod25odUtil.h"

const char kPluginIdPrefix[] = "@kestor.com/vrt/";

namespace {

const char kMozillaPluginsKey[] = "Software\\MozillaPlugins";
const char kProductName[] = "Paxwell";
const char kVendor[] = "Kestor, Inc.";
const char kDescription[] = "Paxwell";
const DWORD kMaxKeyName = 255;  // characters of one key name

// printf into a record field: zero-terminated, cut to the field.
void FormatField(char (&szField)[kRegistrationFieldSize], const char* pszFormat, ...)
    __attribute__((format(printf, 2, 3)));
void FormatField(char (&szField)[kRegistrationFieldSize], const char* pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  const int nWritten = vsnprintf(szField, sizeof(szField), pszFormat, args);
  va_end(args);
  if (nWritten < 0) szField[0] = '\0';
}

// Deletes the key's subkeys, the first one again and again, until none is left; FALSE at the
// first one that resists.
BOOL DeleteSubkeys(HKEY hKey) {
  for (;;) {
    char szSubKey[kMaxKeyName + 1] = {0};
    DWORD cchSubKey = sizeof(szSubKey);
    const LSTATUS nStatus = RegEnumKeyExA(hKey, 0, szSubKey, &cchSubKey, NULL, NULL, NULL, NULL);
    if (nStatus == ERROR_NO_MORE_ITEMS) return TRUE;
    if (nStatus != ERROR_SUCCESS || !DeleteKeyRecursive(hKey, szSubKey)) return FALSE;
  }
}

}  // namespace

CString GetVersionString(LPCSTR pszFile, LPCSTR pszName) {
  DWORD dwHandle = 0;
  const DWORD dwSize = GetFileVersionInfoSizeA(pszFile, &dwHandle);
  if (dwSize == 0) return CString();
  BYTE* pBlock = static_cast<BYTE*>(malloc(dwSize));
  if (pBlock == NULL) return CString();
  CString strValue;
  if (GetFileVersionInfoA(pszFile, dwHandle, dwSize, pBlock)) {
    CString strSubBlock;
    LPVOID pTranslation = NULL;
    UINT nTranslation = 0;
    if (VerQueryValueA(pBlock, "\\VarFileInfo\\Translation", &pTranslation, &nTranslation) &&
        nTranslation == 4) {
      DWORD dwTranslation = 0;
      memcpy(&dwTranslation, pTranslation, sizeof(dwTranslation));
      const WORD wLanguage = LOWORD(dwTranslation);
      const WORD wCodePage = HIWORD(dwTranslation);
      strSubBlock.Format("\\StringFileInfo\\%02X%02X%02X%02X\\%s", HIBYTE(wLanguage),
                         LOBYTE(wLanguage), HIBYTE(wCodePage), LOBYTE(wCodePage), pszName);
    } else {
      strSubBlock.Format("\\StringFileInfo\\%04X04B0\\%s", GetUserDefaultLangID(), pszName);
    }
    LPVOID pText = NULL;
    UINT nText = 0;
    if (VerQueryValueA(pBlock, strSubBlock, &pText, &nText) && nText > 0 && pText != NULL)
      strValue = static_cast<LPCSTR>(pText);
  }
  free(pBlock);
  return strValue;
}

BOOL BuildRegistrationInfo(HMODULE hModule, RegistrationInfo* pInfo) {
  if (pInfo == NULL) return FALSE;
  memset(pInfo, 0, sizeof(*pInfo));
  const CString strInstallDir = GetInstallPath();
  char szModule[MAX_PATH + 1] = {0};
  if (GetModuleFileNameA(hModule, szModule, MAX_PATH) == 0) szModule[0] = '\0';
  const CString strMimeType = szModule[0] ? GetVersionString(szModule, "MIMEType") : CString();

  const int nSlash = strMimeType.ReverseFind('/');
  const CString strShortName = nSlash >= 0 ? strMimeType.Mid(nSlash + 1) : strMimeType;
  FormatField(pInfo->szPluginId, "%s%s", kPluginIdPrefix, static_cast<LPCSTR>(strShortName));
  FormatField(pInfo->szShortName, "%s", static_cast<LPCSTR>(strShortName));
  FormatField(pInfo->szPath, "%s\\%s.dll", static_cast<LPCSTR>(strInstallDir),
              static_cast<LPCSTR>(strShortName));
  FormatField(pInfo->szXptPath, "%s\\%s.xpt", static_cast<LPCSTR>(strInstallDir),
              static_cast<LPCSTR>(strShortName));
  FormatField(pInfo->szProductName, "%s", kProductName);
  FormatField(pInfo->szVendor, "%s", kVendor);
  FormatField(pInfo->szDescription, "%s", kDescription);
  FormatField(pInfo->szMimeType, "%s", static_cast<LPCSTR>(strMimeType));
  return pInfo->szShortName[0] != '\0';
}

BOOL WriteMozillaPluginKeys(const RegistrationInfo& info, HKEY hRoot) {
  CString strKeys[3];
  strKeys[0].Format("%s\\%s", kMozillaPluginsKey, info.szPluginId);
  strKeys[1].Format("%s\\%s\\%s\\%s", kMozillaPluginsKey, info.szPluginId, "MimeTypes",
                    info.szMimeType);
  strKeys[2].Format("%s\\%s\\%s", kMozillaPluginsKey, info.szPluginId, "Suffixes");
  const struct {
    int nKey;
    LPCSTR pszName;
    LPCSTR pszData;
  } values[] = {
      {0, "Path", info.szPath},
      {0, "XPTPath", ""},
      {0, "ProductName", info.szProductName},
      {0, "Vendor", info.szVendor},
      {0, "Description", info.szDescription},
      {0, "Version", info.szVersion},
      {1, "Description", ""},
      {1, "Suffixes", ""},
      {2, "", ""},
  };
  HKEY hKey = NULL;
  int nOpen = -1;
  for (const auto& value : values) {
    if (value.nKey != nOpen) {
      if (hKey != NULL) RegCloseKey(hKey);
      hKey = NULL;
      nOpen = value.nKey;
      if (RegCreateKeyExA(hRoot, strKeys[nOpen], 0, NULL, REG_OPTION_NON_VOLATILE, KEY_WRITE, NULL,
                          &hKey, NULL) != ERROR_SUCCESS)
        return FALSE;
    }
    if (RegSetValueExA(hKey, value.pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.pszData),
                       static_cast<DWORD>(strlen(value.pszData) + 1)) != ERROR_SUCCESS) {
      RegCloseKey(hKey);
      return FALSE;
    }
  }
  if (hKey != NULL) RegCloseKey(hKey);
  return TRUE;
}

BOOL DeleteKeyRecursive(HKEY hParent, LPCSTR pszKey) {
  HKEY hKey = NULL;
  if (RegOpenKeyExA(hParent, pszKey, 0, KEY_ALL_ACCESS, &hKey) != ERROR_SUCCESS) return FALSE;
  const BOOL bEmptied = DeleteSubkeys(hKey);
  RegCloseKey(hKey);
  return bEmptied && RegDeleteKeyA(hParent, pszKey) == ERROR_SUCCESS;
}

HRESULT RegisterMozillaPlugin(HMODULE hModule) {
  RegistrationInfo info;
  if (!BuildRegistrationInfo(hModule, &info)) return S_FALSE;
  if (!WriteMozillaPluginKeys(info, HKEY_CURRENT_USER)) return S_FALSE;
  return WriteMozillaPluginKeys(info, HKEY_LOCAL_MACHINE) ? S_OK : S_FALSE;
}

HRESULT UnregisterMozillaPlugin(HMODULE hModule) {
  RegistrationInfo info;
  if (!BuildRegistrationInfo(hModule, &info)) return S_FALSE;
  const HKEY hRoots[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
  for (HKEY hRoot : hRoots) {
    HKEY hPlugins = NULL;
    if (RegOpenKeyExA(hRoot, kMozillaPluginsKey, 0, KEY_ALL_ACCESS, &hPlugins) != ERROR_SUCCESS)
      continue;
    HKEY hPlugin = NULL;
    if (RegOpenKeyExA(hPlugins, info.szPluginId, 0, KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY,
                      &hPlugin) != ERROR_SUCCESS) {
      RegCloseKey(hPlugins);
      continue;
    }
    const BOOL bEmptied = DeleteSubkeys(hPlugin);
    RegCloseKey(hPlugin);
    if (bEmptied) RegDeleteKeyA(hPlugins, info.szPluginId);
    RegCloseKey(hPlugins);
  }
  return S_OK;
}
