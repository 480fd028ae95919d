// Start and end of the DOM layer for one plug-in instance.
#pragma once

#include <windows.h>

#include "npapi/npfunctions.h"
#include "npruntimesdk/TaFactory.h"

// Fills the browser function gate from the table and creates the instance's factory; null
// (reported) when the table or the instance is missing or the gate refuses the table.
CTaFactory* InitNpRuntimeSdk(NPNetscapeFuncs* aNPNFuncs, NPP nppInstance);
// Destroys the factory: nonzero, or zero for a null factory.
BOOL TermNpRuntimeSdk(CTaFactory* pTaFactory);
