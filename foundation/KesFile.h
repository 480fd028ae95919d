// CKesFile: a Windows file handle with its path. Open reports failure by its result and an
// optional exception record; every other operation throws a CKesFileException pointer:
//   try { file.Write(p, n); } catch (CKesFileException* e) { ...; e->Delete(); }
#pragma once

#include "foundation/KesObject.h"
#include "foundation/KesString.h"

class CKesFileException : public CKesException {
  DECLARE_DYNAMIC(CKesFileException)

 public:
  enum {
    none,
    genericException,
    fileNotFound,
    badPath,
    tooManyOpenFiles,
    accessDenied,
    invalidFile,
    removeCurrentDir,
    directoryFull,
    badSeek,
    hardIO,
    sharingViolation,
    lockViolation,
    diskFull,
    endOfFile,
  };

  explicit CKesFileException(int cause = none, LONG lOsError = -1, LPCSTR lpszFileName = nullptr)
      : m_cause(cause), m_lOsError(lOsError), m_strFileName(lpszFileName) {}

  // "<cause> (Windows error <n>): <file>".
  BOOL GetErrorMessage(LPSTR lpszError, UINT nMaxError,
                       UINT* pnHelpContext = nullptr) const override;

  // The cause that a Windows error code stands for.
  static int OsErrorToException(LONG lOsError);
  // Throw a new exception for a Windows error, with its cause.
  [[noreturn]] static void ThrowOsError(LONG lOsError, LPCSTR lpszFileName = nullptr);
  [[noreturn]] static void Throw(int cause, LONG lOsError, LPCSTR lpszFileName = nullptr);
  // The words of a cause, e.g. "file not found".
  static LPCSTR GetCauseName(int cause);

  int m_cause;
  LONG m_lOsError;  // the Windows error code, -1 when there is none
  CString m_strFileName;
};

class CKesFile : public CKesObject {
  DECLARE_DYNAMIC(CKesFile)

 public:
  enum OpenFlags {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareCompat = 0x0000,  // exclusive, as shareExclusive
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeNoInherit = 0x0080,
    modeCreate = 0x1000,      // create, or truncate an existing file
    modeNoTruncate = 0x2000,  // with modeCreate: keep an existing file as it is
    typeText = 0x4000,        // accepted; the class reads and writes bytes either way
    typeBinary = 0x8000,
  };
  enum SeekPosition { begin = 0x0, current = 0x1, end = 0x2 };
  static const HANDLE hFileNull;

  CKesFile();
  // Opens the file; throws a CKesFileException pointer when it cannot.
  CKesFile(LPCSTR lpszFileName, UINT nOpenFlags);
  CKesFile(const CKesFile&) = delete;
  CKesFile& operator=(const CKesFile&) = delete;
  // Closes an open file without throwing.
  ~CKesFile() override;

  // FALSE on failure (the last error is the Windows error); pError, when given, receives the
  // cause, the Windows error and the file name. Never throws.
  BOOL Open(LPCSTR lpszFileName, UINT nOpenFlags, CKesFileException* pError = nullptr);

  // Bytes read (fewer at the end of the file).
  UINT Read(void* lpBuf, UINT nCount);
  // All bytes or an exception (diskFull when fewer were written).
  void Write(const void* lpBuf, UINT nCount);
  // New position from the start.
  ULONGLONG Seek(LONGLONG lOff, UINT nFrom);
  void SeekToBegin() { Seek(0, begin); }
  ULONGLONG SeekToEnd() { return Seek(0, end); }
  ULONGLONG GetPosition() const;
  ULONGLONG GetLength() const;
  void SetLength(ULONGLONG dwNewLen);
  void Flush();
  void Close();
  // Closes without throwing, whatever happens.
  void Abort();

  BOOL IsOpen() const { return m_hFile != hFileNull; }
  // The path as it was opened, and its last component.
  CString GetFilePath() const { return m_strFileName; }
  CString GetFileName() const;

  HANDLE m_hFile;

 protected:
  [[noreturn]] void ThrowLastError() const;

  CString m_strFileName;
};
