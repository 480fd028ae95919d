// The failure that the engine library's loading throws and catches by value: the Windows error
// code, the source line and the source file of the throw.
#pragma once

#include <windows.h>

class CBrk20Exception {
 public:
  CBrk20Exception(DWORD dwError, int nLine, const char* lpszFile)
      : m_dwError(dwError), m_nLine(nLine), m_lpszFile(lpszFile) {}

  DWORD GetError() const { return m_dwError; }
  int GetLine() const { return m_nLine; }
  const char* GetFile() const { return m_lpszFile; }

  // Error report (level 3): "[BRK20 Error] <file>(<line>) : 0x<error>".
  void Report() const;

 private:
  DWORD m_dwError;
  int m_nLine;
  const char* m_lpszFile;  // a constant text of the program, not owned
};

// At the throw site: throw BRK20_EXCEPTION(); carries GetLastError(), the line and the file.
#define BRK20_EXCEPTION() CBrk20Exception(GetLastError(), __LINE__, __FILE__)
