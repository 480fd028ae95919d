// What the host needs of the system beyond the Win32 subset: its own file, the plug-in's file
// beside it and the windows it hands the plug-in (SystemPosix.cpp, SystemWin.cpp).
#pragma once

#include <windows.h>

#include <string>

// The running host's file, absolute (UTF-8 on Windows); empty when it cannot be told.
std::string HostPath();
// The plug-in library in the host's folder, as LoadLibraryA takes it; empty when the host's
// folder cannot be told.
std::string PluginBesideHost();
// A window for an instance (IsWindow answers for it), and its end.
HWND NewHostWindow();
void EndHostWindow(HWND hWnd);
