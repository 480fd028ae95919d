// The browser function gate: the one way into the browser. Every call checks that the browser
// supplied the function and is new enough for it; otherwise it is reported and answered with
// a fixed value. Also the instance thread registry and the synchronous main-thread call.
#pragma once

#include <windows.h>

#include "npapi/npfunctions.h"

// Positions of the browser functions in the table (1-based).
enum {
  eNPN_GetURLUPP = 1,
  eNPN_PostURLUPP,
  eNPN_RequestReadUPP,
  eNPN_NewStreamUPP,
  eNPN_WriteUPP,
  eNPN_DestroyStreamUPP,
  eNPN_StatusUPP,
  eNPN_UserAgentUPP,
  eNPN_MemAllocUPP,
  eNPN_MemFreeUPP,
  eNPN_MemFlushUPP,
  eNPN_ReloadPluginsUPP,
  eNPN_GetJavaEnvUPP,
  eNPN_GetJavaPeerUPP,
  eNPN_GetURLNotifyUPP,
  eNPN_PostURLNotifyUPP,
  eNPN_GetValueUPP,
  eNPN_SetValueUPP,
  eNPN_InvalidateRectUPP,
  eNPN_InvalidateRegionUPP,
  eNPN_ForceRedrawUPP,
  eNPN_GetStringIdentifierUPP,
  eNPN_GetStringIdentifiersUPP,
  eNPN_GetIntIdentifierUPP,
  eNPN_IdentifierIsStringUPP,
  eNPN_UTF8FromIdentifierUPP,
  eNPN_IntFromIdentifierUPP,
  eNPN_CreateObjectUPP,
  eNPN_RetainObjectUPP,
  eNPN_ReleaseObjectUPP,
  eNPN_InvokeUPP,
  eNPN_InvokeDefaultUPP,
  eNPN_EvaluateUPP,
  eNPN_GetPropertyUPP,
  eNPN_SetPropertyUPP,
  eNPN_RemovePropertyUPP,
  eNPN_HasPropertyUPP,
  eNPN_HasMethodUPP,
  eNPN_ReleaseVariantValueUPP,
  eNPN_SetExceptionUPP,
  eNPN_PushPopupsEnabledStateUPP,
  eNPN_PopPopupsEnabledStateUPP,
  eNPN_EnumerateUPP,
  eNPN_PluginThreadAsyncCallUPP,
  eNPN_ConstructUPP,
  eNPN_GetValueForURLUPP,
  eNPN_SetValueForURLUPP,
  eNPN_GetAuthenticationInfoUPP,
  eNPN_FuncCount = eNPN_GetAuthenticationInfoUPP
};

// Number of function pointers in a browser table of the given byte size (the 32-bit build:
// (size - 4) / 4); 0 when the size does not reach the first one.
inline int NpnFuncCountOfSize(uint16_t size) {
  const size_t header = offsetof(NPNetscapeFuncs, geturl);
  return size < header ? 0 : static_cast<int>((size - header) / sizeof(NPN_GetURLProcPtr));
}

class CTaNpnGate {
 public:
  CTaNpnGate();
  virtual ~CTaNpnGate();

  // Copies a browser table; FALSE (and nothing copied) when it lacks poppopupsenabledstate.
  // Entries are written one by one, each whole: a thread calling through the gate meanwhile
  // sees the old or the new function, never a torn pointer.
  BOOL Init(const NPNetscapeFuncs* aNPNFuncs);

  void Version(int* plugin_major, int* plugin_minor, int* netscape_major, int* netscape_minor);

  NPError GetURL(NPP instance, const char* url, const char* window);
  NPError PostURL(NPP instance, const char* url, const char* window, uint32_t len, const char* buf,
                  NPBool file);
  NPError RequestRead(NPStream* stream, NPByteRange* rangeList);
  NPError NewStream(NPP instance, NPMIMEType type, const char* window, NPStream** stream);
  int32_t Write(NPP instance, NPStream* stream, int32_t len, void* buffer);
  NPError DestroyStream(NPP instance, NPStream* stream, NPReason reason);
  void Status(NPP instance, const char* message);
  // Never null: a static empty string when the browser has no uagent.
  const char* UserAgent(NPP instance);
  void* MemAlloc(uint32_t size);
  void MemFree(void* ptr);
  uint32_t MemFlush(uint32_t size);
  void ReloadPlugins(NPBool reloadPages);
  void* GetJavaEnv();
  void* GetJavaPeer(NPP instance);
  NPError GetURLNotify(NPP instance, const char* url, const char* window, void* notifyData);
  NPError PostURLNotify(NPP instance, const char* url, const char* window, uint32_t len,
                        const char* buf, NPBool file, void* notifyData);
  NPError GetValue(NPP instance, NPNVariable variable, void* value);
  NPError SetValue(NPP instance, NPPVariable variable, void* value);
  void InvalidateRect(NPP instance, NPRect* invalidRect);
  void InvalidateRegion(NPP instance, NPRegion invalidRegion);
  void ForceRedraw(NPP instance);
  NPIdentifier GetStringIdentifier(const NPUTF8* name);
  void GetStringIdentifiers(const NPUTF8** names, int32_t nameCount, NPIdentifier* identifiers);
  NPIdentifier GetIntIdentifier(int32_t intid);
  bool IdentifierIsString(NPIdentifier identifier);
  NPUTF8* UTF8FromIdentifier(NPIdentifier identifier);
  int32_t IntFromIdentifier(NPIdentifier identifier);
  NPObject* CreateObject(NPP npp, NPClass* aClass);
  NPObject* RetainObject(NPObject* npobj);
  void ReleaseObject(NPObject* npobj);
  bool Invoke(NPP npp, NPObject* npobj, NPIdentifier methodName, const NPVariant* args,
              uint32_t argCount, NPVariant* result);
  bool InvokeDefault(NPP npp, NPObject* npobj, const NPVariant* args, uint32_t argCount,
                     NPVariant* result);
  bool Evaluate(NPP npp, NPObject* npobj, NPString* script, NPVariant* result);
  bool GetProperty(NPP npp, NPObject* npobj, NPIdentifier propertyName, NPVariant* result);
  bool SetProperty(NPP npp, NPObject* npobj, NPIdentifier propertyName, const NPVariant* value);
  bool RemoveProperty(NPP npp, NPObject* npobj, NPIdentifier propertyName);
  bool HasProperty(NPP npp, NPObject* npobj, NPIdentifier propertyName);
  bool HasMethod(NPP npp, NPObject* npobj, NPIdentifier methodName);
  void ReleaseVariantValue(NPVariant* variant);
  void SetException(NPObject* npobj, const NPUTF8* message);
  // The browser's functions return nothing: true when the call was made, false when missing.
  bool PushPopupsEnabledState(NPP npp, NPBool enabled);
  bool PopPopupsEnabledState(NPP npp);
  bool Enumerate(NPP npp, NPObject* npobj, NPIdentifier** identifier, uint32_t* count);
  void PluginThreadAsyncCall(NPP instance, void (*func)(void*), void* userData);
  bool Construct(NPP npp, NPObject* npobj, const NPVariant* args, uint32_t argCount,
                 NPVariant* result);
  NPError GetValueForURL(NPP npp, NPNURLVariable variable, const char* url, char** value,
                         uint32_t* len);
  NPError SetValueForURL(NPP npp, NPNURLVariable variable, const char* url, const char* value,
                         uint32_t len);
  NPError GetAuthenticationInfo(NPP npp, const char* protocol, const char* host, int32_t port,
                                const char* scheme, const char* realm, char** username,
                                uint32_t* ulen, char** password, uint32_t* plen);

 private:
  // FALSE (after the report) when the browser's minor version is below minMinor.
  BOOL IsVersionAtLeast(int minMinor);

  NPNetscapeFuncs m_npnFuncs;
};

// The process-wide gate, all zero until the first InitNpnGate.
CTaNpnGate& GetNpnGate();

// Which thread created each plug-in instance (the browser's main thread). Entries stay for the
// life of the library; a later instance at the same address overwrites the value.
class CTaInstanceThreadMap {
 public:
  CTaInstanceThreadMap();
  virtual ~CTaInstanceThreadMap();

  void RegisterThread(NPP instance, DWORD threadId);
  // Forgets an instance that has ended, so that the arrays do not grow with every instance.
  void UnregisterThread(NPP instance);
  // 0 when the instance was never registered.
  DWORD LookupThread(NPP instance);

 private:
  NPP* m_pKeys;
  DWORD* m_pValues;
  int m_nCount;
  // Registration may grow (move) the arrays while another thread looks an instance up.
  CRITICAL_SECTION m_csEntries;
};

CTaInstanceThreadMap& GetInstanceThreadMap();

// --- Synchronous main-thread calls -----------------------------------------------------------

enum { eUnknownAsyncCallID = 0 };

// What a main-thread call runs: the object named in the call record.
class CTaAsyncCallTarget {
 public:
  // Runs operation `id` with its argument; FALSE for an id this object does not know.
  virtual BOOL RunAsyncCall(int id, INT_PTR pValue) = 0;

 protected:
  ~CTaAsyncCallTarget() = default;
};

// One synchronous main-thread call.
struct TaAsyncCallParam {
  CTaAsyncCallTarget* pCallback;  // not owned
  HANDLE hAsyncCallEvent;         // manual-reset event of the caller, signalled when done
  int id;                         // eUnknownAsyncCallID is never valid
  INT_PTR pValue;                 // a reading operation: address of the caller's variable;
                                  // a writing one: the value itself
};

typedef void (*TaAsyncCallHandler)(TaAsyncCallParam* pCallParam);

#define TA_ASYNC_CALL_TIMEOUT 5000

// Runs pHandler with a copy of the record on the browser's main thread and waits for it, at
// most TA_ASYNC_CALL_TIMEOUT ms. Never called on the main thread itself.
//
// A handler that the browser runs after its caller gave up is harmless: the main thread
// receives a ticket number, not the record, and finds the record only while its caller is
// still waiting. A caller that times out withdraws the record; one whose handler is already
// running waits for it to finish. So a late handler touches no record, event, wrapper or
// caller variable.
void SyncPluginThreadAsyncCall(NPP instance, TaAsyncCallHandler pHandler,
                               TaAsyncCallParam* pCallParam);

// The handler: runs the record's operation on its target, then signals the record's event.
void AsyncCallHandler(TaAsyncCallParam* pCallParam);
