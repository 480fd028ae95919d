// Reports of failed checks, warnings, errors and events, written to the one log file.
#pragma once

#include <windows.h>

// Levels and their tags in the line.
enum {
  eLogLevelLog = 0,        // "LOG", short line without the last error
  eLogLevelWarning = 1,    // "WAR"
  eLogLevelAssertion = 2,  // "ASS"
  eLogLevelError = 3,      // "ERR"
};

class CLogSink {
 public:
  virtual ~CLogSink() = default;
  // Takes one finished, zero-terminated line.
  virtual void Output(const char* line);
};

// Appends each line as one scrambled record to the log file.
class CLogFileSink : public CLogSink {
 public:
  CLogFileSink();
  // A sink on a given file, prepared already (tools and tests).
  explicit CLogFileSink(const char* path);
  ~CLogFileSink() override;
  void Output(const char* line) override;

  // Chooses the directory, creates it and sets the path; done once per sink.
  void Prepare();
  const char* GetPath() const { return m_szPath; }

 private:
  char m_szPath[MAX_PATH];
  BOOL m_bPrepared;
  BOOL m_bAlive;
  CRITICAL_SECTION m_csAppend;
};

// The one byte of the log file, far beyond its data, that a writer locks exclusively while it
// empties the log or cuts back a record it could not write whole. Appends take no lock.
constexpr ULONGLONG kLogLockOffset = 0x7FFFFFFF00000000ULL;

// The log directory for this machine, as the sink chooses it ("%s\glxak.log" below it).
void ChooseLogDirectory(const OSVERSIONINFOEXA& os, char (&dir)[MAX_PATH]);
// The log file path for this process (the version is read once per process).
void GetLogFilePath(char (&path)[MAX_PATH]);
// True where the directory gets the low integrity label (NT workstation, major version >= 6).
bool IsLabelledLogPlatform(const OSVERSIONINFOEXA& os);

// The process-wide sink, constructed and prepared on first use.
CLogFileSink* GetLogSink();

class CLogReport {
 public:
  CLogReport();
  CLogReport& Set(CLogSink* sink, int level, const char* sourcePath, int line, DWORD lastError);
  void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  int m_nLine;
  DWORD m_dwLastError;
  char m_szSourcePath[MAX_PATH];
  int m_nLevel;
  CLogSink* m_pSink;
};

// One report as one statement: the last error is taken before anything else runs, and the
// report leaves it as it found it.
#define LOG_REPORT(level, passLastError, ...)               \
  do {                                                      \
    const DWORD zerodLastError_ = GetLastError();           \
    CLogReport()                                            \
        .Set(GetLogSink(), (level), __FILE__, __LINE__,     \
             (passLastError) ? zerodLastError_ : (DWORD)-1) \
        .Write(__VA_ARGS__);                                \
    SetLastError(zerodLastError_);                          \
  } while (0)

// A failed condition is reported with its source text at level 2; execution goes on.
#define LOG_ASSERT(condition)                                                 \
  do {                                                                        \
    if (!(condition)) LOG_REPORT(eLogLevelAssertion, true, "%s", #condition); \
  } while (0)

// Level reports with a printf-style message, e.g. LOG_WARNING("AllowStop is %d", n).
// A message built beforehand goes through "%s", never as the format.
#define LOG_EVENT(...) LOG_REPORT(eLogLevelLog, false, __VA_ARGS__)
#define LOG_WARNING(...) LOG_REPORT(eLogLevelWarning, true, __VA_ARGS__)
#define LOG_ASSERTION(...) LOG_REPORT(eLogLevelAssertion, true, __VA_ARGS__)
#define LOG_ERROR(...) LOG_REPORT(eLogLevelError, true, __VA_ARGS__)
