#include <windows.h>

namespace {
thread_local DWORD t_lastError = 0;
}

ZEROD_WINAPI DWORD WINAPI GetLastError(void) { return t_lastError; }

ZEROD_WINAPI void WINAPI SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }
