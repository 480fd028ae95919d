// The plug-in's copy of the browser's function table.
#pragma once

#include "npapi/npfunctions.h"

// Smallest table the plug-in accepts: everything up to and including poppopupsenabledstate.
constexpr size_t kMinNetscapeFuncsSize = NPN_TABLE_SIZE_THROUGH(poppopupsenabledstate);
static_assert(sizeof(void*) != 4 || kMinNetscapeFuncsSize == 172, "172-byte minimum table");

// Checks the browser's table and keeps a byte copy of it, of the size the browser declared,
// in g_pNPNFuncs. A copy left by an earlier call stays valid until FreeNetscapeFuncs (the
// engine may still use it); a refused table leaves g_pNPNFuncs null.
NPError CopyNetscapeFuncs(const NPNetscapeFuncs* aNPNFuncs);
// Frees every copy; g_pNPNFuncs becomes null.
void FreeNetscapeFuncs();
