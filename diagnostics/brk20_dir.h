// Creation of a directory with its missing parents.
#pragma once

#include <windows.h>

// Nonzero on success (an existing directory counts, with last error 0); zero on failure with
// the Windows error left in the last-error value.
BOOL CreateDirectoryTree(LPCSTR lpszDir);
