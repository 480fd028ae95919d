// The instance callbacks that the plug-in hands to the browser.
#pragma once

#include "npapi/npfunctions.h"

// Fills version, newp, destroy, setwindow and getvalue; every other member stays as it was.
void FillPluginFuncs(NPPluginFuncs* pFuncs);

NPError NPP_New(NPMIMEType pluginType, NPP instance, uint16_t mode, int16_t argc, char* argn[],
                char* argv[], NPSavedData* saved);
NPError NPP_Destroy(NPP instance, NPSavedData** save);
NPError NPP_SetWindow(NPP instance, NPWindow* pNPWindow);
NPError NPP_GetValue(NPP instance, NPPVariable variable, void* value);
