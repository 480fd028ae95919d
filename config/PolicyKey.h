// The key of the protected policy files.
#pragma once

#include <windows.h>

#include "foundation/KesString.h"

// Where the installation keeps its policy key: the REG_SZ value "PolicyKey" below
// HKEY_LOCAL_MACHINE "SOFTWARE\Kestor\VRT\Brennick 2.5". When it is missing or empty the
// product's own key applies. The key is never logged or printed.
#define POLICY_KEY_REG_PATH "SOFTWARE\\Kestor\\VRT\\Brennick 2.5"
#define POLICY_KEY_REG_VALUE "PolicyKey"

CString GetPolicyKey();
