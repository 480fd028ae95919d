#include "diagnostics/brk20_dir.h"

#include <mbstring.h>
#include <string.h>

#include "diagnostics/LogReport.h"

BOOL CreateDirectoryTree(LPCSTR lpszDir) {
  LOG_ASSERT(lpszDir);
  LOG_ASSERT(FALSE == IsBadStringPtr(lpszDir, MAX_PATH));
  if (lpszDir == NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }

  if (CreateDirectoryA(lpszDir, NULL)) return TRUE;

  const DWORD dwFirstError = GetLastError();
  if (dwFirstError == ERROR_ALREADY_EXISTS) {
    SetLastError(0);
    return TRUE;
  }
  if (dwFirstError != ERROR_FILE_NOT_FOUND && dwFirstError != ERROR_PATH_NOT_FOUND) {
    SetLastError(dwFirstError);
    return FALSE;
  }

  char szParent[MAX_PATH] = {0};
  lstrcpynA(szParent, lpszDir, MAX_PATH);
  size_t nLength = strlen(szParent);
  if (nLength > 0 && szParent[nLength - 1] == '\\') {
    // A trailing backslash counts only when it is not the trail byte of a double-byte character.
    unsigned char* pLast = _mbsdec(reinterpret_cast<unsigned char*>(szParent),
                                   reinterpret_cast<unsigned char*>(szParent + nLength));
    if (pLast != NULL && *pLast == '\\') *pLast = '\0';
  }
  unsigned char* pSeparator = _mbsrchr(reinterpret_cast<unsigned char*>(szParent), '\\');
  if (pSeparator != NULL) {
    *pSeparator = '\0';
    if (szParent[0] != '\0' && CreateDirectoryTree(szParent))
      return CreateDirectoryA(lpszDir, NULL);
  }
  SetLastError(dwFirstError);
  return FALSE;
}
