// Not Win32: why this thread's last LoadLibraryA/LoadLibraryExA failed, in the loader's words
// (dlerror's text, or what was wrong with the file); empty after a load that worked. Answers
// the length without the terminator, or the size needed when `size` is too small.
#pragma once

#include <windows.h>

ZEROD_WINAPI DWORD WINAPI ZerodLoaderMessage(LPSTR buffer, DWORD size);
