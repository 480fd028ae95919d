#include "foundation/KesFile.h"

#include <cstdio>

IMPLEMENT_DYNAMIC(CKesFileException, CKesException)
IMPLEMENT_DYNAMIC(CKesFile, CKesObject)

// CKesFileException --------------------------------------------------------------------------

int CKesFileException::OsErrorToException(LONG lOsError) {
  switch (lOsError) {
    case NO_ERROR:
      return none;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_NO_MORE_FILES:
      return fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case 15:  // ERROR_INVALID_DRIVE
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
      return badPath;
    case ERROR_TOO_MANY_OPEN_FILES:
      return tooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_ACCESS:
    case 19:  // ERROR_WRITE_PROTECT
    case ERROR_WRITE_FAULT:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return accessDenied;
    case ERROR_INVALID_HANDLE:
    case ERROR_BAD_FORMAT:
    case ERROR_BAD_EXE_FORMAT:
      return invalidFile;
    case 16:  // ERROR_CURRENT_DIRECTORY
    case ERROR_DIR_NOT_EMPTY:
      return removeCurrentDir;
    case 25:  // ERROR_SEEK
    case ERROR_READ_FAULT:
    case ERROR_NEGATIVE_SEEK:
      return badSeek;
    case 23:  // ERROR_CRC
    case 21:  // ERROR_NOT_READY
      return hardIO;
    case ERROR_SHARING_VIOLATION:
      return sharingViolation;
    case ERROR_LOCK_VIOLATION:
      return lockViolation;
    case ERROR_DISK_FULL:
    case 39:  // ERROR_HANDLE_DISK_FULL
      return diskFull;
    case ERROR_HANDLE_EOF:
      return endOfFile;
    default:
      return genericException;
  }
}

LPCSTR CKesFileException::GetCauseName(int cause) {
  switch (cause) {
    case none:
      return "no error";
    case fileNotFound:
      return "file not found";
    case badPath:
      return "bad path";
    case tooManyOpenFiles:
      return "too many open files";
    case accessDenied:
      return "access denied";
    case invalidFile:
      return "invalid file";
    case removeCurrentDir:
      return "directory in use";
    case directoryFull:
      return "directory full";
    case badSeek:
      return "bad seek";
    case hardIO:
      return "hardware I/O error";
    case sharingViolation:
      return "sharing violation";
    case lockViolation:
      return "lock violation";
    case diskFull:
      return "disk full";
    case endOfFile:
      return "end of file";
    default:
      return "file error";
  }
}

BOOL CKesFileException::GetErrorMessage(LPSTR lpszError, UINT nMaxError,
                                        UINT* pnHelpContext) const {
  if (pnHelpContext) *pnHelpContext = 0;
  if (!lpszError || nMaxError == 0) return FALSE;
  if (m_strFileName.IsEmpty())
    snprintf(lpszError, nMaxError, "%s (Windows error %ld)", GetCauseName(m_cause),
             static_cast<long>(m_lOsError));
  else
    snprintf(lpszError, nMaxError, "%s (Windows error %ld): %s", GetCauseName(m_cause),
             static_cast<long>(m_lOsError), m_strFileName.GetString());
  return TRUE;
}

void CKesFileException::Throw(int cause, LONG lOsError, LPCSTR lpszFileName) {
  throw new CKesFileException(cause, lOsError, lpszFileName);
}

void CKesFileException::ThrowOsError(LONG lOsError, LPCSTR lpszFileName) {
  Throw(OsErrorToException(lOsError), lOsError, lpszFileName);
}

// CKesFile -----------------------------------------------------------------------------------

const HANDLE CKesFile::hFileNull = INVALID_HANDLE_VALUE;

CKesFile::CKesFile() : m_hFile(hFileNull) {}

CKesFile::CKesFile(LPCSTR lpszFileName, UINT nOpenFlags) : m_hFile(hFileNull) {
  CKesFileException error;
  if (!Open(lpszFileName, nOpenFlags, &error))
    CKesFileException::Throw(error.m_cause, error.m_lOsError, error.m_strFileName);
}

CKesFile::~CKesFile() { Abort(); }

BOOL CKesFile::Open(LPCSTR lpszFileName, UINT nOpenFlags, CKesFileException* pError) {
  DWORD dwAccess = 0;
  DWORD dwShare = 0;
  DWORD dwError = NO_ERROR;
  switch (nOpenFlags & 0x3) {
    case modeRead:
      dwAccess = GENERIC_READ;
      break;
    case modeWrite:
      dwAccess = GENERIC_WRITE;
      break;
    case modeReadWrite:
      dwAccess = GENERIC_READ | GENERIC_WRITE;
      break;
    default:
      dwError = ERROR_INVALID_PARAMETER;
  }
  switch (nOpenFlags & 0x70) {
    case shareCompat:
    case shareExclusive:
      dwShare = 0;
      break;
    case shareDenyWrite:
      dwShare = FILE_SHARE_READ;
      break;
    case shareDenyRead:
      dwShare = FILE_SHARE_WRITE;
      break;
    case shareDenyNone:
      dwShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
      break;
    default:
      dwError = ERROR_INVALID_PARAMETER;
  }
  // A file that is open stays open: the caller closes it first.
  if (!lpszFileName || IsOpen()) dwError = ERROR_INVALID_PARAMETER;

  HANDLE hFile = INVALID_HANDLE_VALUE;
  if (dwError == NO_ERROR) {
    const DWORD dwCreation = (nOpenFlags & modeCreate)
                                 ? ((nOpenFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS)
                                 : OPEN_EXISTING;
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, (nOpenFlags & modeNoInherit) ? FALSE : TRUE};
    hFile = CreateFileA(lpszFileName, dwAccess, dwShare, &sa, dwCreation, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
    if (hFile == INVALID_HANDLE_VALUE) dwError = GetLastError();
  }
  if (hFile == INVALID_HANDLE_VALUE) {
    if (pError) {
      pError->m_cause = CKesFileException::OsErrorToException(static_cast<LONG>(dwError));
      pError->m_lOsError = static_cast<LONG>(dwError);
      pError->m_strFileName = lpszFileName;
    }
    SetLastError(dwError);
    return FALSE;
  }
  m_hFile = hFile;
  m_strFileName = lpszFileName;
  return TRUE;
}

void CKesFile::ThrowLastError() const {
  const DWORD dwError = GetLastError();
  CKesFileException::ThrowOsError(
      static_cast<LONG>(dwError != NO_ERROR ? dwError : ERROR_INVALID_FUNCTION), m_strFileName);
}

// An operation on a file that is not open fails as Windows fails on an invalid handle.
#define KES_FILE_CHECK_OPEN()                                                            \
  do {                                                                                   \
    if (!IsOpen()) CKesFileException::ThrowOsError(ERROR_INVALID_HANDLE, m_strFileName); \
  } while (0)

UINT CKesFile::Read(void* lpBuf, UINT nCount) {
  KES_FILE_CHECK_OPEN();
  if (nCount == 0) return 0;
  if (!lpBuf) CKesFileException::ThrowOsError(ERROR_INVALID_PARAMETER, m_strFileName);
  DWORD dwRead = 0;
  if (!ReadFile(m_hFile, lpBuf, nCount, &dwRead, nullptr)) ThrowLastError();
  return dwRead;
}

void CKesFile::Write(const void* lpBuf, UINT nCount) {
  KES_FILE_CHECK_OPEN();
  if (nCount == 0) return;
  if (!lpBuf) CKesFileException::ThrowOsError(ERROR_INVALID_PARAMETER, m_strFileName);
  DWORD dwWritten = 0;
  if (!WriteFile(m_hFile, lpBuf, nCount, &dwWritten, nullptr)) ThrowLastError();
  if (dwWritten != nCount)
    CKesFileException::Throw(CKesFileException::diskFull, ERROR_DISK_FULL, m_strFileName);
}

ULONGLONG CKesFile::Seek(LONGLONG lOff, UINT nFrom) {
  KES_FILE_CHECK_OPEN();
  if (nFrom != begin && nFrom != current && nFrom != end)
    CKesFileException::ThrowOsError(ERROR_INVALID_PARAMETER, m_strFileName);
  LONG lHigh = static_cast<LONG>(lOff >> 32);
  SetLastError(NO_ERROR);
  const DWORD dwLow = SetFilePointer(m_hFile, static_cast<LONG>(lOff & 0xFFFFFFFF), &lHigh, nFrom);
  if (dwLow == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) ThrowLastError();
  return (static_cast<ULONGLONG>(static_cast<DWORD>(lHigh)) << 32) | dwLow;
}

ULONGLONG CKesFile::GetPosition() const {
  KES_FILE_CHECK_OPEN();
  LONG lHigh = 0;
  SetLastError(NO_ERROR);
  const DWORD dwLow = SetFilePointer(m_hFile, 0, &lHigh, FILE_CURRENT);
  if (dwLow == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) ThrowLastError();
  return (static_cast<ULONGLONG>(static_cast<DWORD>(lHigh)) << 32) | dwLow;
}

ULONGLONG CKesFile::GetLength() const {
  KES_FILE_CHECK_OPEN();
  DWORD dwHigh = 0;
  SetLastError(NO_ERROR);
  const DWORD dwLow = GetFileSize(m_hFile, &dwHigh);
  if (dwLow == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) ThrowLastError();
  return (static_cast<ULONGLONG>(dwHigh) << 32) | dwLow;
}

void CKesFile::SetLength(ULONGLONG dwNewLen) {
  Seek(static_cast<LONGLONG>(dwNewLen), begin);
  if (!SetEndOfFile(m_hFile)) ThrowLastError();
}

void CKesFile::Flush() {
  if (!IsOpen()) return;
  if (!FlushFileBuffers(m_hFile)) ThrowLastError();
}

void CKesFile::Close() {
  if (!IsOpen()) return;
  const BOOL bClosed = CloseHandle(m_hFile);
  const DWORD dwError = GetLastError();
  const CString strFileName = m_strFileName;
  m_hFile = hFileNull;
  m_strFileName.Empty();
  if (!bClosed) CKesFileException::ThrowOsError(static_cast<LONG>(dwError), strFileName);
}

void CKesFile::Abort() {
  if (!IsOpen()) return;
  CloseHandle(m_hFile);
  m_hFile = hFileNull;
  m_strFileName.Empty();
}

CString CKesFile::GetFileName() const {
  const int nBackslash = m_strFileName.ReverseFind('\\');
  const int nSlash = m_strFileName.ReverseFind('/');
  return m_strFileName.Mid((nBackslash > nSlash ? nBackslash : nSlash) + 1);
}
