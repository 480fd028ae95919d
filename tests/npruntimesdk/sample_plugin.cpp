// A small plug-in built only on our NPAPI declarations: its scriptable object echoes text.
#include <stdlib.h>
#include <string.h>

#include "npapi/npfunctions.h"

#define SAMPLE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

NPNetscapeFuncs g_browser;

bool IsEcho(NPIdentifier name) {
  NPUTF8* text = g_browser.utf8fromidentifier(name);
  const bool echo = text && strcmp(text, "echo") == 0;
  if (text) g_browser.memfree(text);
  return echo;
}

bool HasMethod(NPObject*, NPIdentifier name) { return IsEcho(name); }

bool Invoke(NPObject*, NPIdentifier name, const NPVariant* args, uint32_t argCount,
            NPVariant* result) {
  if (!IsEcho(name) || argCount != 1 || !NPVARIANT_IS_STRING(args[0])) return false;
  const NPString& in = NPVARIANT_TO_STRING(args[0]);
  char* copy = static_cast<char*>(g_browser.memalloc(in.UTF8Length ? in.UTF8Length : 1));
  if (!copy) return false;
  memcpy(copy, in.UTF8Characters, in.UTF8Length);
  STRINGN_TO_NPVARIANT(copy, in.UTF8Length, *result);
  return true;
}

NPClass g_echoClass = {NP_CLASS_STRUCT_VERSION,
                       nullptr,
                       nullptr,
                       nullptr,
                       HasMethod,
                       Invoke,
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr};

NPError New(NPMIMEType, NPP instance, uint16_t, int16_t, char*[], char*[], NPSavedData*) {
  instance->pdata = nullptr;
  return NPERR_NO_ERROR;
}

NPError Destroy(NPP instance, NPSavedData**) {
  if (instance->pdata) g_browser.releaseobject(static_cast<NPObject*>(instance->pdata));
  instance->pdata = nullptr;
  return NPERR_NO_ERROR;
}

NPError SetWindow(NPP instance, NPWindow*) {
  return g_browser.geturl(instance, "javascript:started()", "_current");
}

NPError GetValue(NPP instance, NPPVariable variable, void* value) {
  if (variable != NPPVpluginScriptableNPObject) return NPERR_GENERIC_ERROR;
  if (!instance->pdata) instance->pdata = g_browser.createobject(instance, &g_echoClass);
  NPObject* object = static_cast<NPObject*>(instance->pdata);
  if (object) g_browser.retainobject(object);
  *static_cast<NPObject**>(value) = object;
  return NPERR_NO_ERROR;
}

}  // namespace

SAMPLE_EXPORT NPError NP_OSCALL NP_GetEntryPoints(NPPluginFuncs* funcs) {
  if (!funcs) return NPERR_INVALID_FUNCTABLE_ERROR;
  funcs->version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
  funcs->newp = New;
  funcs->destroy = Destroy;
  funcs->setwindow = SetWindow;
  funcs->getvalue = GetValue;
  return NPERR_NO_ERROR;
}

SAMPLE_EXPORT NPError NP_OSCALL NP_Initialize(NPNetscapeFuncs* browser) {
  if (!browser) return NPERR_INVALID_FUNCTABLE_ERROR;
  if (browser->size < NPN_TABLE_SIZE_THROUGH(utf8fromidentifier))
    return NPERR_INVALID_FUNCTABLE_ERROR;
  memset(&g_browser, 0, sizeof(g_browser));
  memcpy(&g_browser, browser,
         browser->size < sizeof(g_browser) ? browser->size : sizeof(g_browser));
  return NPERR_NO_ERROR;
}

SAMPLE_EXPORT NPError NP_OSCALL NP_Shutdown(void) {
  memset(&g_browser, 0, sizeof(g_browser));
  return NPERR_NO_ERROR;
}
