#include "npruntimesdk/npngate.h"

#include "diagnostics/LogReport.h"
#include "npruntimesdk/TaNpnGate.h"

NPError InitNpnGate(NPNetscapeFuncs* aNPNFuncs) {
  if (!aNPNFuncs) {
    LOG_ASSERT(aNPNFuncs);
    return NPERR_INVALID_FUNCTABLE_ERROR;
  }
  if (HIBYTE(aNPNFuncs->version) > NP_VERSION_MAJOR) {
    LOG_ASSERT(HIBYTE(aNPNFuncs->version) <= NP_VERSION_MAJOR);
    return NPERR_INCOMPATIBLE_VERSION_ERROR;
  }
  GetNpnGate().Init(aNPNFuncs);  // a refused table shows only in the log
  return NPERR_NO_ERROR;
}

void NPN_Version(int* plugin_major, int* plugin_minor, int* netscape_major, int* netscape_minor) {
  GetNpnGate().Version(plugin_major, plugin_minor, netscape_major, netscape_minor);
}

NPError NPN_GetURL(NPP instance, const char* url, const char* window) {
  return GetNpnGate().GetURL(instance, url, window);
}

NPError NPN_PostURL(NPP instance, const char* url, const char* window, uint32_t len,
                    const char* buf, NPBool file) {
  return GetNpnGate().PostURL(instance, url, window, len, buf, file);
}

NPError NPN_RequestRead(NPStream* stream, NPByteRange* rangeList) {
  return GetNpnGate().RequestRead(stream, rangeList);
}

NPError NPN_NewStream(NPP instance, NPMIMEType type, const char* window, NPStream** stream) {
  return GetNpnGate().NewStream(instance, type, window, stream);
}

int32_t NPN_Write(NPP instance, NPStream* stream, int32_t len, void* buffer) {
  return GetNpnGate().Write(instance, stream, len, buffer);
}

NPError NPN_DestroyStream(NPP instance, NPStream* stream, NPReason reason) {
  return GetNpnGate().DestroyStream(instance, stream, reason);
}

void NPN_Status(NPP instance, const char* message) { GetNpnGate().Status(instance, message); }

const char* NPN_UserAgent(NPP instance) { return GetNpnGate().UserAgent(instance); }

void* NPN_MemAlloc(uint32_t size) { return GetNpnGate().MemAlloc(size); }

void NPN_MemFree(void* ptr) { GetNpnGate().MemFree(ptr); }

uint32_t NPN_MemFlush(uint32_t size) { return GetNpnGate().MemFlush(size); }

void NPN_ReloadPlugins(NPBool reloadPages) { GetNpnGate().ReloadPlugins(reloadPages); }

void* NPN_GetJavaEnv(void) { return GetNpnGate().GetJavaEnv(); }

void* NPN_GetJavaPeer(NPP instance) { return GetNpnGate().GetJavaPeer(instance); }

NPError NPN_GetURLNotify(NPP instance, const char* url, const char* window, void* notifyData) {
  return GetNpnGate().GetURLNotify(instance, url, window, notifyData);
}

NPError NPN_PostURLNotify(NPP instance, const char* url, const char* window, uint32_t len,
                          const char* buf, NPBool file, void* notifyData) {
  return GetNpnGate().PostURLNotify(instance, url, window, len, buf, file, notifyData);
}

NPError NPN_GetValue(NPP instance, NPNVariable variable, void* value) {
  return GetNpnGate().GetValue(instance, variable, value);
}

NPError NPN_SetValue(NPP instance, NPPVariable variable, void* value) {
  return GetNpnGate().SetValue(instance, variable, value);
}

void NPN_InvalidateRect(NPP instance, NPRect* invalidRect) {
  GetNpnGate().InvalidateRect(instance, invalidRect);
}

void NPN_InvalidateRegion(NPP instance, NPRegion invalidRegion) {
  GetNpnGate().InvalidateRegion(instance, invalidRegion);
}

void NPN_ForceRedraw(NPP instance) { GetNpnGate().ForceRedraw(instance); }

NPIdentifier NPN_GetStringIdentifier(const NPUTF8* name) {
  return GetNpnGate().GetStringIdentifier(name);
}

void NPN_GetStringIdentifiers(const NPUTF8** names, int32_t nameCount, NPIdentifier* identifiers) {
  GetNpnGate().GetStringIdentifiers(names, nameCount, identifiers);
}

NPIdentifier NPN_GetIntIdentifier(int32_t intid) { return GetNpnGate().GetIntIdentifier(intid); }

bool NPN_IdentifierIsString(NPIdentifier identifier) {
  return GetNpnGate().IdentifierIsString(identifier);
}

NPUTF8* NPN_UTF8FromIdentifier(NPIdentifier identifier) {
  return GetNpnGate().UTF8FromIdentifier(identifier);
}

int32_t NPN_IntFromIdentifier(NPIdentifier identifier) {
  return GetNpnGate().IntFromIdentifier(identifier);
}

NPObject* NPN_CreateObject(NPP npp, NPClass* aClass) {
  return GetNpnGate().CreateObject(npp, aClass);
}

NPObject* NPN_RetainObject(NPObject* npobj) { return GetNpnGate().RetainObject(npobj); }

void NPN_ReleaseObject(NPObject* npobj) { GetNpnGate().ReleaseObject(npobj); }

bool NPN_Invoke(NPP npp, NPObject* npobj, NPIdentifier methodName, const NPVariant* args,
                uint32_t argCount, NPVariant* result) {
  return GetNpnGate().Invoke(npp, npobj, methodName, args, argCount, result);
}

bool NPN_InvokeDefault(NPP npp, NPObject* npobj, const NPVariant* args, uint32_t argCount,
                       NPVariant* result) {
  return GetNpnGate().InvokeDefault(npp, npobj, args, argCount, result);
}

bool NPN_Evaluate(NPP npp, NPObject* npobj, NPString* script, NPVariant* result) {
  return GetNpnGate().Evaluate(npp, npobj, script, result);
}

bool NPN_GetProperty(NPP npp, NPObject* npobj, NPIdentifier propertyName, NPVariant* result) {
  return GetNpnGate().GetProperty(npp, npobj, propertyName, result);
}

bool NPN_SetProperty(NPP npp, NPObject* npobj, NPIdentifier propertyName, const NPVariant* value) {
  return GetNpnGate().SetProperty(npp, npobj, propertyName, value);
}

bool NPN_RemoveProperty(NPP npp, NPObject* npobj, NPIdentifier propertyName) {
  return GetNpnGate().RemoveProperty(npp, npobj, propertyName);
}

bool NPN_HasProperty(NPP npp, NPObject* npobj, NPIdentifier propertyName) {
  return GetNpnGate().HasProperty(npp, npobj, propertyName);
}

bool NPN_HasMethod(NPP npp, NPObject* npobj, NPIdentifier methodName) {
  return GetNpnGate().HasMethod(npp, npobj, methodName);
}

void NPN_ReleaseVariantValue(NPVariant* variant) { GetNpnGate().ReleaseVariantValue(variant); }

void NPN_SetException(NPObject* npobj, const NPUTF8* message) {
  GetNpnGate().SetException(npobj, message);
}

bool NPN_Enumerate(NPP npp, NPObject* npobj, NPIdentifier** identifier, uint32_t* count) {
  return GetNpnGate().Enumerate(npp, npobj, identifier, count);
}

bool NPN_Construct(NPP npp, NPObject* npobj, const NPVariant* args, uint32_t argCount,
                   NPVariant* result) {
  return GetNpnGate().Construct(npp, npobj, args, argCount, result);
}

void NPN_PluginThreadAsyncCall(NPP instance, void (*func)(void*), void* userData) {
  GetNpnGate().PluginThreadAsyncCall(instance, func, userData);
}
