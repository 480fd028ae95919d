// The notification library loader and the message page.
#include "zerod25od/Notify.h"

#include <cstdio>
#include <cstring>

#include "diagnostics/LogReport.h"

namespace {

const char kUpdaterKey[] = "SOFTWARE\\KESTOR\\VRT\\Patchwell i";
const char kNotifyLibraryName[] = "glxnoti.dll";
const char kSkinLibraryName[] = "skinmsg.dll";

typedef int (*PFN_glxnoti_show_a)(void* pRecord);
typedef void (*PFN_glxnoti_destroy)(void);

enum { eNotifyShow = 0, eNotifyDestroy = 1, eNotifyDestroyWindow = 2, eNotifyEntryCount = 3 };

struct NotifyEntry {
  const char* pszName;
  FARPROC pfnProc;
};

// The process-wide loader: the library, its entry points and the loads in effect.
class CNotifyLibrary {
 public:
  CNotifyLibrary()
      : m_hModule(NULL),
        m_entries{
            {"glxnoti_show_a", NULL}, {"glxnoti_destroy", NULL}, {"glxnoti_destroy_window", NULL}},
        m_nRefCount(0) {}
  ~CNotifyLibrary() {
    if (m_hModule != NULL) FreeLibrary(m_hModule);
  }

  void Clear() {
    for (NotifyEntry& entry : m_entries) entry.pfnProc = NULL;
  }

  HMODULE m_hModule;
  NotifyEntry m_entries[eNotifyEntryCount];
  volatile LONG m_nRefCount;
};

CNotifyLibrary& NotifyLibrary() {
  static CNotifyLibrary library;
  return library;
}

// Whether the text ends in a backslash that is a character of its own (not the trail byte of a
// double-byte character).
bool EndsWithBackslash(const char* pszText) {
  const char* pszLast = NULL;
  for (const char* p = pszText; *p; p = CharNextA(p)) pszLast = p;
  return pszLast != NULL && *pszLast == '\\';
}

// Appends as much of `pszPiece` as fits in a buffer of `nSize` bytes.
void AppendCut(char* pszBuffer, size_t nSize, const char* pszPiece) {
  const size_t nLength = strlen(pszBuffer);
  if (nLength + 1 >= nSize) return;
  lstrcpynA(pszBuffer + nLength, pszPiece, static_cast<int>(nSize - nLength));
}

// Copies the text cut to whole characters of at most `nSize` - 1 bytes.
void CopyCut(char* pszBuffer, size_t nSize, const char* pszText) {
  size_t nLength = 0;
  for (const char* p = pszText; *p;) {
    const char* pNext = CharNextA(p);
    const size_t nChar = static_cast<size_t>(pNext - p);
    if (nLength + nChar > nSize - 1) break;
    nLength += nChar;
    p = pNext;
  }
  memcpy(pszBuffer, pszText, nLength);
  pszBuffer[nLength] = '\0';
}

}  // namespace

BOOL GetUpdaterInstallPath(char szPath[MAX_PATH]) {
  szPath[0] = '\0';
  HKEY hKey = NULL;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUpdaterKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
    return FALSE;
  DWORD dwType = 0;
  DWORD dwSize = MAX_PATH;
  const LSTATUS nStatus = RegQueryValueExA(hKey, "InstallPath", NULL, &dwType,
                                           reinterpret_cast<LPBYTE>(szPath), &dwSize);
  RegCloseKey(hKey);
  if (nStatus != ERROR_SUCCESS || (dwType != REG_SZ && dwType != REG_EXPAND_SZ)) {
    szPath[0] = '\0';
    return FALSE;
  }
  szPath[dwSize < MAX_PATH ? dwSize : MAX_PATH - 1] = '\0';  // stored without a terminator
  const size_t nLength = strlen(szPath);
  if (nLength > 1 && !EndsWithBackslash(szPath) && nLength + 1 < MAX_PATH) {
    szPath[nLength] = '\\';
    szPath[nLength + 1] = '\0';
  }
  return TRUE;
}

BOOL BuildMessagePageUrl(WORD wLangId, char szUrl[MAX_PATH]) {
  szUrl[0] = '\0';
  char szDirectory[MAX_PATH];
  if (!GetUpdaterInstallPath(szDirectory)) return FALSE;
  char szPage[32];
  snprintf(szPage, sizeof szPage, "msg_%04x.html", static_cast<unsigned>(wLangId));
  AppendCut(szUrl, MAX_PATH, "res://");
  AppendCut(szUrl, MAX_PATH, szDirectory);
  AppendCut(szUrl, MAX_PATH, kSkinLibraryName);
  AppendCut(szUrl, MAX_PATH, "/");
  AppendCut(szUrl, MAX_PATH, szPage);
  return TRUE;
}

BOOL LoadNotifyLibrary() {
  CNotifyLibrary& library = NotifyLibrary();
  if (library.m_hModule != NULL) {
    InterlockedIncrement(&library.m_nRefCount);
    return TRUE;
  }
  char szPath[MAX_PATH];
  if (!GetUpdaterInstallPath(szPath)) return FALSE;
  if (strlen(szPath) + strlen(kNotifyLibraryName) >= MAX_PATH) return FALSE;
  strcat(szPath, kNotifyLibraryName);

  HMODULE hModule = LoadLibraryA(szPath);
  if (hModule == NULL) return FALSE;
  BOOL bComplete = TRUE;
  for (NotifyEntry& entry : library.m_entries) {
    if (entry.pfnProc == NULL) entry.pfnProc = GetProcAddress(hModule, entry.pszName);
    if (entry.pfnProc == NULL) bComplete = FALSE;
  }
  if (!bComplete) {
    FreeLibrary(hModule);
    library.Clear();
    return FALSE;
  }
  library.m_hModule = hModule;
  InterlockedIncrement(&library.m_nRefCount);
  return TRUE;
}

// The count as another thread may be changing it (read interlocked, like its changes).
LONG ReadRefCount(CNotifyLibrary& library) {
  return InterlockedCompareExchange(&library.m_nRefCount, 0, 0);
}

void UnloadNotifyLibrary() {
  CNotifyLibrary& library = NotifyLibrary();
  if (ReadRefCount(library) <= 0) {
    LOG_ASSERTION("%s", "library.m_nRefCount > 0");
    return;
  }
  if (InterlockedDecrement(&library.m_nRefCount) == 0 && library.m_hModule != NULL) {
    FreeLibrary(library.m_hModule);
    library.m_hModule = NULL;
    library.Clear();
  }
}

LONG GetNotifyLibraryRefCount() { return ReadRefCount(NotifyLibrary()); }

int ShowNotifyModal(NotifyRecord* pRecord) {
  LOG_ASSERT(pRecord != NULL);
  if (pRecord == NULL) return -1;
  if (!LoadNotifyLibrary()) return -1;
  CNotifyLibrary& library = NotifyLibrary();
  pRecord->dwDisplayMode = kNotifyDisplayModal;
  const auto pfnShow = reinterpret_cast<PFN_glxnoti_show_a>(
      reinterpret_cast<void (*)()>(library.m_entries[eNotifyShow].pfnProc));
  const int nResult = pfnShow(pRecord);
  const auto pfnDestroy = reinterpret_cast<PFN_glxnoti_destroy>(
      reinterpret_cast<void (*)()>(library.m_entries[eNotifyDestroy].pfnProc));
  pfnDestroy();
  UnloadNotifyLibrary();
  return nResult;
}

int ShowMessagePage(HWND hOwner, LPCSTR lpszText, UINT uStyle, WORD wLangId) {
  NotifyRecord record;
  memset(&record, 0, sizeof record);
  if (!BuildMessagePageUrl(wLangId, record.szPageUrl)) return -1;
  record.dwKind = kNotifyRecordKind;
  record.dwOwnerWindow = HandleToULong(hOwner);
  CopyCut(record.szText, sizeof record.szText, lpszText ? lpszText : "");
  record.dwStyle = uStyle;
  return ShowNotifyModal(&record);
}

void ShowMessage(HWND hOwner, LPCSTR lpszText, UINT uStyle, WORD wLangId) {
  ShowMessagePage(hOwner, lpszText, uStyle, wLangId);
}
