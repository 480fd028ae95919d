// Windows: the plug-in only receives windows, which a host (the scripted browser, the page
// host) creates and destroys through the layer, so that IsWindow answers for them.
//
// A window handle fits in 32 bits, as on Windows: HandleToULong and ULongToHandle carry it
// through a 32-bit field unchanged. Handles are not reused while the process runs.
#pragma once

#include "win_base.h"

#define HandleToULong(h) ((ULONG)(ULONG_PTR)(h))
#define HandleToUlong(h) HandleToULong(h)
#define ULongToHandle(ul) ((HANDLE)(ULONG_PTR)(ULONG)(ul))
#define UlongToHandle(ul) ULongToHandle(ul)

// Message-box styles (also the style flags of the notification record).
#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_YESNO 0x00000004L
#define MB_ICONHAND 0x00000010L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONINFORMATION MB_ICONASTERISK

// TRUE for a window that a host created and has not destroyed; otherwise FALSE with
// ERROR_INVALID_WINDOW_HANDLE.
ZEROD_WINAPI BOOL WINAPI IsWindow(HWND window);

// Host side: a new window (null only when the handles are exhausted), and its end. Destroying
// a handle that is not a live window fails with ERROR_INVALID_WINDOW_HANDLE.
ZEROD_WINAPI HWND WINAPI ZerodCreateHostWindow(void);
ZEROD_WINAPI BOOL WINAPI ZerodDestroyHostWindow(HWND window);
