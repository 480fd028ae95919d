// Entries from the browser (exports, instance callbacks, the scriptable object's class
// operations) run their work through these: no exception ever leaves the plug-in into the
// browser. An exception is reported and answered with the entry's failure value.
#pragma once

#include <new>

#include "diagnostics/LogReport.h"
#include "npapi/npfunctions.h"

// Reports an exception caught at an entry; never throws.
inline void ReportCaughtException(const char* pszEntry, bool bOutOfMemory) noexcept {
  try {
    LOG_ERROR("%s: %s", pszEntry, bOutOfMemory ? "out of memory" : "unexpected exception");
  } catch (...) {
  }
}

// The work's answer; the failure value when it throws.
template <class R, class F>
R GuardEntry(const char* pszEntry, R failure, F work) noexcept {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    ReportCaughtException(pszEntry, true);
  } catch (...) {
    ReportCaughtException(pszEntry, false);
  }
  return failure;
}

// An entry answering an NPError: NPERR_OUT_OF_MEMORY_ERROR when memory ran out,
// NPERR_GENERIC_ERROR for any other exception.
template <class F>
NPError GuardNPError(const char* pszEntry, F work) noexcept {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    ReportCaughtException(pszEntry, true);
    return NPERR_OUT_OF_MEMORY_ERROR;
  } catch (...) {
    ReportCaughtException(pszEntry, false);
    return NPERR_GENERIC_ERROR;
  }
}

// An entry without an answer.
template <class F>
void GuardVoid(const char* pszEntry, F work) noexcept {
  try {
    work();
  } catch (const std::bad_alloc&) {
    ReportCaughtException(pszEntry, true);
  } catch (...) {
    ReportCaughtException(pszEntry, false);
  }
}
