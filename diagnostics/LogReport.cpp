#include "diagnostics/LogReport.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

void CLogSink::Output(const char* /*line*/) {}

namespace {

const char* LevelTag(int level) {
  switch (level) {
    case eLogLevelLog:
      return "LOG";
    case eLogLevelWarning:
      return "WAR";
    case eLogLevelAssertion:
      return "ASS";
    case eLogLevelError:
      return "ERR";
    default:
      return "NON";
  }
}

const char kShortFormat[] = "[%d/%02d/%02d %02d:%02d:%02d.%03d][p:%04d][t:%04d][%s] %s%s(%d) : %s";
const char kLongFormat[] =
    "[%d/%02d/%02d %02d:%02d:%02d.%03d][p:%04d][t:%04d][%s] %s%s(%d) : LastError(%d) : %s";

}  // namespace

CLogReport::CLogReport()
    : m_nLine(0), m_dwLastError(0), m_szSourcePath{}, m_nLevel(0), m_pSink(NULL) {}

CLogReport& CLogReport::Set(CLogSink* sink, int level, const char* sourcePath, int line,
                            DWORD lastError) {
  m_pSink = sink;
  m_nLevel = level;
  m_nLine = line;
  m_dwLastError = lastError;
  memset(m_szSourcePath, 0, sizeof(m_szSourcePath));
  if (sourcePath != NULL) lstrcpynA(m_szSourcePath, sourcePath, sizeof(m_szSourcePath));
  return *this;
}

void CLogReport::Write(const char* format, ...) {
  if (format == NULL || m_pSink == NULL) return;

  char szName[_MAX_FNAME] = {0};
  char szExt[_MAX_EXT] = {0};
  _splitpath(m_szSourcePath, NULL, NULL, szName, szExt);

  const DWORD dwProcessId = GetCurrentProcessId();
  const DWORD dwThreadId = GetCurrentThreadId();

  char szMessage[1024];
  va_list args;
  va_start(args, format);
  const int nMessage = _vsnprintf(szMessage, sizeof(szMessage), format, args);
  va_end(args);
  if (nMessage < 0 || nMessage >= static_cast<int>(sizeof(szMessage)))
    lstrcpynA(szMessage, "too long message", sizeof(szMessage));

  SYSTEMTIME st;
  GetLocalTime(&st);

  char szLine[2048];
  int nLine;
  if (m_nLevel == eLogLevelLog) {
    nLine = _snprintf(szLine, sizeof(szLine), kShortFormat, st.wYear, st.wMonth, st.wDay, st.wHour,
                      st.wMinute, st.wSecond, st.wMilliseconds, static_cast<int>(dwProcessId),
                      static_cast<int>(dwThreadId), LevelTag(m_nLevel), szName, szExt, m_nLine,
                      szMessage);
  } else {
    nLine = _snprintf(szLine, sizeof(szLine), kLongFormat, st.wYear, st.wMonth, st.wDay, st.wHour,
                      st.wMinute, st.wSecond, st.wMilliseconds, static_cast<int>(dwProcessId),
                      static_cast<int>(dwThreadId), LevelTag(m_nLevel), szName, szExt, m_nLine,
                      static_cast<int>(m_dwLastError), szMessage);
  }
  if (nLine < 0 || nLine >= static_cast<int>(sizeof(szLine))) szLine[sizeof(szLine) - 1] = '\0';

  m_pSink->Output(szLine);
}
