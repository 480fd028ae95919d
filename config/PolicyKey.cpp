#include "config/PolicyKey.h"

namespace {

const char kProductPolicyKey[] = "q8!Lx5#T%sPn*";

}  // namespace

CString GetPolicyKey() {
  CString strKey;
  HKEY hKey = NULL;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, POLICY_KEY_REG_PATH, 0, KEY_READ, &hKey) == ERROR_SUCCESS) {
    DWORD dwType = 0;
    DWORD cbData = 0;
    if (RegQueryValueExA(hKey, POLICY_KEY_REG_VALUE, NULL, &dwType, NULL, &cbData) ==
            ERROR_SUCCESS &&
        dwType == REG_SZ && cbData > 0) {
      // Room for a terminator that the stored value may lack.
      LPSTR pszBuffer = strKey.GetBufferSetLength(static_cast<int>(cbData));
      if (RegQueryValueExA(hKey, POLICY_KEY_REG_VALUE, NULL, &dwType,
                           reinterpret_cast<LPBYTE>(pszBuffer), &cbData) == ERROR_SUCCESS &&
          dwType == REG_SZ) {
        pszBuffer[cbData] = '\0';
        strKey.ReleaseBuffer(-1);
      } else {
        strKey.ReleaseBuffer(0);
      }
    }
    RegCloseKey(hKey);
  }
  if (strKey.IsEmpty()) strKey = kProductPolicyKey;
  return strKey;
}
