#include <windows.h>

#include <sddl.h>
#include <shlobj.h>
#include <string.h>

#include "diagnostics/brk20_dir.h"
#include "diagnostics/LogRecord.h"
#include "diagnostics/LogReport.h"

namespace {

const char kLogSubdirectory[] = "\\Kestor\\VRT\\Brennick 2.5";
const char kLogFileName[] = "glxak.log";
const char kLowIntegrityLabel[] = "S:(ML;;NW;;;LW)";
const DWORD kLogSizeLimit = 512000;

// Read once per process; the basic structure is the fallback and leaves the product type 0.
const OSVERSIONINFOEXA& ProcessVersion() {
  static const OSVERSIONINFOEXA version = [] {
    OSVERSIONINFOEXA os;
    memset(&os, 0, sizeof(os));
    os.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
    if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&os))) {
      memset(&os, 0, sizeof(os));
      os.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
      GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&os));
    }
    return os;
  }();
  return version;
}

void AppendWhatFits(char (&dir)[MAX_PATH], const char* suffix) {
  const size_t used = strlen(dir);
  if (used + 1 < sizeof(dir)) lstrcpynA(dir + used, suffix, static_cast<int>(sizeof(dir) - used));
}

void WindowsDirectory(char (&dir)[MAX_PATH]) {
  if (GetWindowsDirectoryA(dir, MAX_PATH) == 0) dir[0] = '\0';
}

typedef HRESULT(WINAPI* PFN_SHGetKnownFolderPath)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);
typedef int(WINAPI* PFN_SHCreateDirectoryExA)(HWND, LPCSTR, const SECURITY_ATTRIBUTES*);
typedef BOOL(WINAPI* PFN_ConvertStringSecurityDescriptorToSecurityDescriptorA)(
    LPCSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);
typedef BOOL(WINAPI* PFN_GetSecurityDescriptorSacl)(PSECURITY_DESCRIPTOR, LPBOOL, PACL*, LPBOOL);
typedef BOOL(WINAPI* PFN_InitializeSecurityDescriptor)(PSECURITY_DESCRIPTOR, DWORD);
typedef BOOL(WINAPI* PFN_SetSecurityDescriptorSacl)(PSECURITY_DESCRIPTOR, BOOL, PACL, BOOL);

template <typename T>
T ProcAddress(HMODULE module, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

bool KnownFolderLocalAppDataLow(char (&dir)[MAX_PATH]) {
  HMODULE hShell = LoadLibraryA("shell32.dll");
  if (hShell == NULL) return false;
  bool found = false;
  auto pfnGetPath = ProcAddress<PFN_SHGetKnownFolderPath>(hShell, "SHGetKnownFolderPath");
  PWSTR pszPath = NULL;
  if (pfnGetPath != NULL && SUCCEEDED(pfnGetPath(FOLDERID_LocalAppDataLow, 0, NULL, &pszPath)) &&
      pszPath != NULL) {
    found = WideCharToMultiByte(CP_ACP, 0, pszPath, -1, dir, MAX_PATH, NULL, NULL) > 0;
  }
  if (pszPath != NULL) CoTaskMemFree(pszPath);
  FreeLibrary(hShell);
  return found;
}

// Creates the directory chain with the low integrity label, so that a low-integrity browser
// process can append; without the label pieces, with default security.
void CreateLabelledDirectory(const char* dir) {
  HMODULE hShell = LoadLibraryA("shell32.dll");
  if (hShell == NULL) return;
  auto pfnCreate = ProcAddress<PFN_SHCreateDirectoryExA>(hShell, "SHCreateDirectoryExA");
  if (pfnCreate == NULL) {
    FreeLibrary(hShell);
    return;
  }

  PSECURITY_DESCRIPTOR pConverted = NULL;
  SECURITY_DESCRIPTOR sd;
  memset(&sd, 0, sizeof(sd));
  SECURITY_ATTRIBUTES sa = {sizeof(SECURITY_ATTRIBUTES), &sd, FALSE};
  bool labelled = false;

  HMODULE hAdvapi = LoadLibraryExA("Advapi32.dll", NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (hAdvapi != NULL) {
    auto pfnConvert = ProcAddress<PFN_ConvertStringSecurityDescriptorToSecurityDescriptorA>(
        hAdvapi, "ConvertStringSecurityDescriptorToSecurityDescriptorA");
    auto pfnGetSacl =
        ProcAddress<PFN_GetSecurityDescriptorSacl>(hAdvapi, "GetSecurityDescriptorSacl");
    auto pfnInit =
        ProcAddress<PFN_InitializeSecurityDescriptor>(hAdvapi, "InitializeSecurityDescriptor");
    auto pfnSetSacl =
        ProcAddress<PFN_SetSecurityDescriptorSacl>(hAdvapi, "SetSecurityDescriptorSacl");
    if (pfnConvert && pfnGetSacl && pfnInit && pfnSetSacl &&
        pfnConvert(kLowIntegrityLabel, SDDL_REVISION_1, &pConverted, NULL)) {
      BOOL bPresent = FALSE;
      BOOL bDefaulted = FALSE;
      PACL pSacl = NULL;
      if (pfnGetSacl(pConverted, &bPresent, &pSacl, &bDefaulted)) {
        if (!bPresent || pSacl == NULL) {
          SetLastError(ERROR_NO_DATA);
        } else if (pfnInit(&sd, SECURITY_DESCRIPTOR_REVISION) &&
                   pfnSetSacl(&sd, TRUE, pSacl, FALSE)) {
          labelled = true;
        }
      }
    }
  }

  pfnCreate(NULL, dir, labelled ? &sa : NULL);

  if (pConverted != NULL) LocalFree(pConverted);
  if (hAdvapi != NULL) FreeLibrary(hAdvapi);
  FreeLibrary(hShell);
}

}  // namespace

bool IsLabelledLogPlatform(const OSVERSIONINFOEXA& os) {
  return os.dwPlatformId == VER_PLATFORM_WIN32_NT && os.wProductType == VER_NT_WORKSTATION &&
         os.dwMajorVersion >= 6;
}

void ChooseLogDirectory(const OSVERSIONINFOEXA& os, char (&dir)[MAX_PATH]) {
  memset(dir, 0, sizeof(dir));
  if (IsLabelledLogPlatform(os)) {
    if (KnownFolderLocalAppDataLow(dir))
      AppendWhatFits(dir, kLogSubdirectory);
    else
      WindowsDirectory(dir);
    return;
  }
  const DWORD n = GetEnvironmentVariableA("APPDATA", dir, MAX_PATH);
  if (n > 0 && n < MAX_PATH)
    AppendWhatFits(dir, kLogSubdirectory);
  else
    WindowsDirectory(dir);
}

static void JoinLogFilePath(const char* dir, char (&path)[MAX_PATH]) {
  memset(path, 0, sizeof(path));
  _snprintf(path, MAX_PATH - 1, "%s\\%s", dir, kLogFileName);
}

void GetLogFilePath(char (&path)[MAX_PATH]) {
  char dir[MAX_PATH];
  ChooseLogDirectory(ProcessVersion(), dir);
  JoinLogFilePath(dir, path);
}

CLogFileSink::CLogFileSink() : m_szPath{}, m_bPrepared(FALSE), m_bAlive(TRUE) {
  InitializeCriticalSection(&m_csAppend);
}

CLogFileSink::CLogFileSink(const char* path) : CLogFileSink() {
  lstrcpynA(m_szPath, path, MAX_PATH);
  m_bPrepared = TRUE;
}

CLogFileSink::~CLogFileSink() {
  EnterCriticalSection(&m_csAppend);
  m_bAlive = FALSE;  // a report from a later static destructor is dropped
  LeaveCriticalSection(&m_csAppend);
}

void CLogFileSink::Prepare() {
  if (m_bPrepared) return;
  char dir[MAX_PATH];
  const OSVERSIONINFOEXA& os = ProcessVersion();
  ChooseLogDirectory(os, dir);
  if (IsLabelledLogPlatform(os))
    CreateLabelledDirectory(dir);
  else
    CreateDirectoryTree(dir);
  JoinLogFilePath(dir, m_szPath);
  m_bPrepared = TRUE;
}

namespace {

ULONGLONG LogFileSize(HANDLE hFile) {
  DWORD dwHigh = 0;
  SetLastError(NO_ERROR);
  const DWORD dwLow = GetFileSize(hFile, &dwHigh);
  if (dwLow == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return 0;
  return (static_cast<ULONGLONG>(dwHigh) << 32) | dwLow;
}

void CutLogFile(HANDLE hFile, ULONGLONG qwSize) {
  LONG lHigh = static_cast<LONG>(qwSize >> 32);
  SetLastError(NO_ERROR);
  const DWORD dwLow =
      SetFilePointer(hFile, static_cast<LONG>(qwSize & 0xFFFFFFFF), &lHigh, FILE_BEGIN);
  if (dwLow != INVALID_SET_FILE_POINTER || GetLastError() == NO_ERROR) SetEndOfFile(hFile);
}

// Opens the log for cutting and holds the log's lock byte; false when either fails.
bool LockLogFile(const char* path, HANDLE* phFile, OVERLAPPED* pov) {
  *phFile = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (*phFile == INVALID_HANDLE_VALUE) return false;
  // Not a range of the data: Windows' byte-range locks are mandatory, and appends would fail.
  memset(pov, 0, sizeof(*pov));
  pov->Offset = static_cast<DWORD>(kLogLockOffset & 0xFFFFFFFF);
  pov->OffsetHigh = static_cast<DWORD>(kLogLockOffset >> 32);
  if (LockFileEx(*phFile, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, pov)) return true;
  CloseHandle(*phFile);
  return false;
}

void UnlockLogFile(HANDLE hFile, OVERLAPPED* pov) {
  UnlockFileEx(hFile, 0, 1, 0, pov);
  CloseHandle(hFile);
}

// Empties a log past the size limit. Under the lock the size is looked at again: of several
// writers that saw it too large, the first empties it and the others find it small.
void EmptyFullLog(const char* path) {
  HANDLE hFile;
  OVERLAPPED ov;
  if (!LockLogFile(path, &hFile, &ov)) return;
  if (LogFileSize(hFile) > kLogSizeLimit) CutLogFile(hFile, 0);
  UnlockLogFile(hFile, &ov);
}

// A record written only in part is cut off again while nothing came after it, so that no
// partial record stays at the end; with later records after it, readers skip the damage.
void CutPartialRecord(const char* path, ULONGLONG qwStart, DWORD dwWritten) {
  HANDLE hFile;
  OVERLAPPED ov;
  if (!LockLogFile(path, &hFile, &ov)) return;
  if (LogFileSize(hFile) == qwStart + dwWritten) CutLogFile(hFile, qwStart);
  UnlockLogFile(hFile, &ov);
}

}  // namespace

// The common path is an append-only open and one write: the system puts each write whole at
// the end of the file, whichever threads and processes append at the same time, so no lock
// is taken. Only emptying a full log and cutting back a partial record take the lock byte.
void CLogFileSink::Output(const char* line) {
  if (line == NULL) return;
  EnterCriticalSection(&m_csAppend);
  if (!m_bAlive || m_szPath[0] == '\0') {
    LeaveCriticalSection(&m_csAppend);
    return;
  }
  HANDLE hFile = CreateFileA(m_szPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (hFile != INVALID_HANDLE_VALUE) {
    const DWORD n = static_cast<DWORD>(strlen(line));
    // Length word, scrambled line and its (unwritten) terminator in one block, one write.
    BYTE* pRecord = static_cast<BYTE*>(LocalAlloc(LPTR, 4 + n + 1));
    if (pRecord != NULL) {
      for (int i = 0; i < 4; ++i) pRecord[i] = static_cast<BYTE>((n >> (8 * i)) & 0xff);
      ScrambleLogBytes(reinterpret_cast<const uint8_t*>(line), pRecord + 4, n + 1);

      ULONGLONG qwSize = LogFileSize(hFile);
      if (qwSize > kLogSizeLimit) {
        EmptyFullLog(m_szPath);
        qwSize = LogFileSize(hFile);
      }
      DWORD dwWritten = 0;
      const BOOL bWritten = WriteFile(hFile, pRecord, 4 + n, &dwWritten, NULL);
      if ((!bWritten || dwWritten != 4 + n) && dwWritten > 0)
        CutPartialRecord(m_szPath, qwSize, dwWritten);
      LocalFree(pRecord);
    }
    CloseHandle(hFile);
  }
  LeaveCriticalSection(&m_csAppend);
}

CLogFileSink* GetLogSink() {
  static CLogFileSink sink;
  static const bool prepared = (sink.Prepare(), true);
  (void)prepared;
  return &sink;
}
