// Interlocked operations, critical sections, events and waits, process and thread ids.
#pragma once

#include "win_base.h"

ZEROD_WINAPI LONG WINAPI InterlockedIncrement(LONG volatile* addend);
ZEROD_WINAPI LONG WINAPI InterlockedDecrement(LONG volatile* addend);
ZEROD_WINAPI LONG WINAPI InterlockedExchange(LONG volatile* target, LONG value);
ZEROD_WINAPI LONG WINAPI InterlockedExchangeAdd(LONG volatile* addend, LONG value);
ZEROD_WINAPI LONG WINAPI InterlockedCompareExchange(LONG volatile* destination, LONG exchange,
                                                    LONG comparand);
ZEROD_WINAPI PVOID WINAPI InterlockedCompareExchangePointer(PVOID volatile* destination,
                                                            PVOID exchange, PVOID comparand);

// Recursive, like Windows' critical section. The storage holds the host's mutex.
struct CRITICAL_SECTION {
  alignas(16) unsigned char opaque[64];
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;
ZEROD_WINAPI void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs);
ZEROD_WINAPI void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs);
ZEROD_WINAPI void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs);
ZEROD_WINAPI BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs);
ZEROD_WINAPI void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs);

#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0x00000000L
#define WAIT_ABANDONED 0x00000080L
#define WAIT_TIMEOUT 258L
#define WAIT_FAILED ((DWORD)0xFFFFFFFF)

ZEROD_WINAPI HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset,
                                        BOOL initialState, LPCSTR name);
ZEROD_WINAPI BOOL WINAPI SetEvent(HANDLE event);
ZEROD_WINAPI BOOL WINAPI ResetEvent(HANDLE event);
ZEROD_WINAPI DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);

ZEROD_WINAPI DWORD WINAPI GetCurrentThreadId(void);
ZEROD_WINAPI DWORD WINAPI GetCurrentProcessId(void);
ZEROD_WINAPI void WINAPI Sleep(DWORD milliseconds);
