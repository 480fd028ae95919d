/*
 * Keeps a private copy of the browser's function table and forwards plug-in calls through it,
 * answering with a fixed value when an entry is null. Init fills the table; the forwarding methods
 * then load an entry, check it and call it, and a few compare the browser's minor version first.
 * The instance thread map stands apart, with its own arrays and lock. The synchronous call builds
 * on the gate: it lists a record under a ticket, passes the ticket to the browser and sleeps on an
 * event. RunPendingCall then finds the record on the main thread, runs the handler, which signals
 * the event, and marks the record done so that the caller may leave.
 */
#include "npruntimesdk/TaNpnGate.h"

#include <stdlib.h>
#include <string.h>

#include "diagnostics/LogReport.h"

namespace {

// Table entries are read and written whole, so that a later instance may rewrite the table
// while another thread calls through it.
template <class T>
T LoadEntry(const T& entry) {
  // The acquire load pairs with the release store in StoreEntry. No lock is taken, so a call into
  // the browser never holds up Init or another call.
  return __atomic_load_n(&entry, __ATOMIC_ACQUIRE);
}
template <class T>
void StoreEntry(T& entry, T value) {
  // Each entry is published on its own. While Init runs, a reader can meet new functions beside
  // old ones, so no code may rely on two entries coming from the same table.
  __atomic_store_n(&entry, value, __ATOMIC_RELEASE);
}

const char g_szEmptyAgent[] = "";

}  // namespace

// The member's function, or a report naming the member and the fixed answer.
#define TA_GATE_ENTRY(pfn, member, ...)          \
  const auto pfn = LoadEntry(m_npnFuncs.member); \
  if (!pfn) {                                    \
    LOG_ASSERTION("%s", "m_npnFuncs." #member);  \
    return __VA_ARGS__;                          \
  }

// Every member with its position in the table.
#define TA_NPN_MEMBERS(X)                                                                         \
  X(1, geturl)                                                                                    \
  X(2, posturl)                                                                                   \
  X(3, requestread)                                                                               \
  X(4, newstream)                                                                                 \
  X(5, write) X(6, destroystream) X(7, status) X(8, uagent) X(9, memalloc) X(10, memfree) X(      \
      11, memflush) X(12, reloadplugins) X(13, getJavaEnv) X(14, getJavaPeer) X(15, geturlnotify) \
      X(16, posturlnotify) X(17, getvalue) X(18, setvalue) X(19, invalidaterect)                  \
          X(20, invalidateregion) X(21, forceredraw) X(22, getstringidentifier)                   \
              X(23, getstringidentifiers) X(24, getintidentifier) X(25, identifierisstring)       \
                  X(26, utf8fromidentifier) X(27, intfromidentifier) X(28, createobject)          \
                      X(29, retainobject) X(30, releaseobject) X(31, invoke) X(32, invokeDefault) \
                          X(33, evaluate) X(34, getproperty) X(35, setproperty)                   \
                              X(36, removeproperty) X(37, hasproperty) X(38, hasmethod)           \
                                  X(39, releasevariantvalue) X(40, setexception)                  \
                                      X(41, pushpopupsenabledstate) X(42, poppopupsenabledstate)  \
                                          X(43, enumerate) X(44, pluginthreadasynccall)           \
                                              X(45, construct) X(46, getvalueforurl)              \
                                                  X(47, setvalueforurl)                           \
                                                      X(48, getauthenticationinfo)

// Ties the number in the list to the real offset, because Init decides by that number whether the
// browser's table reaches a member. For example, getstringidentifier is 22 and must lie 21
// pointers after geturl, at byte 4 + 21 * 4 = 88 in a 32-bit build. A wrong number would make Init
// read past a short table or skip an entry that is there.
#define TA_CHECK_POSITION(n, member)                                                  \
  static_assert(offsetof(NPNetscapeFuncs, member) ==                                  \
                    offsetof(NPNetscapeFuncs, geturl) + ((n)-1) * sizeof(void (*)()), \
                "position of " #member);
TA_NPN_MEMBERS(TA_CHECK_POSITION)
static_assert(eNPN_PopPopupsEnabledStateUPP == 42 && eNPN_FuncCount == 48, "table positions");
// Two 16-bit fields, size and version, come before the first function. With 8-byte pointers
// alignment moves geturl further, so the check applies to 4-byte pointers alone.
static_assert(sizeof(void*) != 4 || offsetof(NPNetscapeFuncs, geturl) == 4, "32-bit header");

// Zeroed entries count as missing functions, so a call made before Init is reported and gets its
// fixed answer instead of jumping through a garbage pointer.
CTaNpnGate::CTaNpnGate() { memset(&m_npnFuncs, 0, sizeof(m_npnFuncs)); }

CTaNpnGate::~CTaNpnGate() {}

// The gate is built on the first call, so it does not depend on the order in which static objects
// of different source files are constructed.
CTaNpnGate& GetNpnGate() {
  static CTaNpnGate s_gate;
  return s_gate;
}

// May run again for a later instance. The byte size decides how much is taken: in a 32-bit build,
// size 172 gives (172 - 4) / 4 = 42 functions, which is just enough, and entries 43 to 48 are left
// alone; size 168 gives 41 and is refused. A table longer than the 48 known entries is accepted
// and its tail ignored.
BOOL CTaNpnGate::Init(const NPNetscapeFuncs* aNPNFuncs) {
  if (!aNPNFuncs) return FALSE;
  const uint16_t size = aNPNFuncs->size;
  const int nFuncNum = NpnFuncCountOfSize(size);
  if (nFuncNum < eNPN_PopPopupsEnabledStateUPP) {
    LOG_ASSERT(nFuncNum >= eNPN_PopPopupsEnabledStateUPP);
    return FALSE;
  }
  // Size and version are stored before the functions, so for a moment another thread may see the
  // new version with an old or null entry. The null check in the forwarding methods still applies
  // then.
  StoreEntry(m_npnFuncs.size, size);
  StoreEntry(m_npnFuncs.version, aNPNFuncs->version);
  // Only the entries that the browser's table reaches are read; later ones keep their value.
  const unsigned char* pTable = reinterpret_cast<const unsigned char*>(aNPNFuncs);
// The entry is fetched by byte offset, since a shorter browser table is not a complete
// NPNetscapeFuncs. It goes into a local first, so that the shared table is changed by a single
// store.
#define TA_COPY_ENTRY(n, member)                                               \
  if ((n) <= nFuncNum) {                                                       \
    decltype(m_npnFuncs.member) entry;                                         \
    memcpy(&entry, pTable + offsetof(NPNetscapeFuncs, member), sizeof(entry)); \
    StoreEntry(m_npnFuncs.member, entry);                                      \
  }
  // A null entry within the table's reach is copied as well, and replaces a function taken from an
  // earlier table.
  TA_NPN_MEMBERS(TA_COPY_ENTRY)
#undef TA_COPY_ENTRY
  return TRUE;
}

// Compares the low byte, the minor version, and ignores the major one. Version 0x0013 has minor
// 19, so a minMinor of 19 passes and 20 fails. A zero version, as before Init, gets a report of
// its own and then fails for a positive minMinor.
BOOL CTaNpnGate::IsVersionAtLeast(int minMinor) {
  const uint16_t version = LoadEntry(m_npnFuncs.version);
  if (version == 0) LOG_ASSERTION("%s", "m_npnFuncs.version");
  if (LOBYTE(version) < minMinor) {
    LOG_ASSERT(FALSE);
    return FALSE;
  }
  return TRUE;
}

// The plug-in pair comes from the headers this code is built with, the browser pair from the
// table: 0x0013 gives major 0 and minor 19. Any of the four pointers may be null to skip that
// value. Before Init the browser pair is reported and written as 0 and 0.
void CTaNpnGate::Version(int* plugin_major, int* plugin_minor, int* netscape_major,
                         int* netscape_minor) {
  const uint16_t version = LoadEntry(m_npnFuncs.version);
  if (version == 0) LOG_ASSERTION("%s", "m_npnFuncs.version");
  if (plugin_major) *plugin_major = NP_VERSION_MAJOR;
  if (plugin_minor) *plugin_minor = NP_VERSION_MINOR;
  if (netscape_major) *netscape_major = HIBYTE(version);
  if (netscape_minor) *netscape_minor = LOBYTE(version);
}

NPError CTaNpnGate::GetURL(NPP instance, const char* url, const char* window) {
  // The macro declares pfn and may return from the method. The entry is loaded once, so the
  // pointer that was checked is the one called, even if Init replaces the entry in between.
  TA_GATE_ENTRY(pfn, geturl, NPERR_INVALID_FUNCTABLE_ERROR);
  return pfn(instance, url, window);
}

NPError CTaNpnGate::PostURL(NPP instance, const char* url, const char* window, uint32_t len,
                            const char* buf, NPBool file) {
  TA_GATE_ENTRY(pfn, posturl, NPERR_INVALID_FUNCTABLE_ERROR);
  return pfn(instance, url, window, len, buf, file);
}

NPError CTaNpnGate::RequestRead(NPStream* stream, NPByteRange* rangeList) {
  TA_GATE_ENTRY(pfn, requestread, NPERR_INVALID_FUNCTABLE_ERROR);
  return pfn(stream, rangeList);
}

NPError CTaNpnGate::NewStream(NPP instance, NPMIMEType type, const char* window,
                              NPStream** stream) {
  // The version test comes first, so a caller can tell a browser that is too old (incompatible
  // version) from one that left the entry null (invalid function table).
  if (!IsVersionAtLeast(NPVERS_HAS_STREAMOUTPUT)) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  TA_GATE_ENTRY(pfn, newstream, NPERR_INVALID_FUNCTABLE_ERROR);
  return pfn(instance, type, window, stream);
}

int32_t CTaNpnGate::Write(NPP instance, NPStream* stream, int32_t len, void* buffer) {
  // The result is a byte count, not an NPError, so both refusals answer with -1, which cannot be
  // mistaken for a number of bytes written.
  if (!IsVersionAtLeast(NPVERS_HAS_STREAMOUTPUT)) return -1;
  TA_GATE_ENTRY(pfn, write, -1);
  return pfn(instance, stream, len, buffer);
}

NPError CTaNpnGate::DestroyStream(NPP instance, NPStream* stream, NPReason reason) {
  if (!IsVersionAtLeast(NPVERS_HAS_STREAMOUTPUT)) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  TA_GATE_ENTRY(pfn, destroystream, NPERR_INVALID_FUNCTABLE_ERROR);
  return pfn(instance, stream, reason);
}

void CTaNpnGate::Status(NPP instance, const char* message) {
  TA_GATE_ENTRY(pfn, status);
  pfn(instance, message);
}

const char* CTaNpnGate::UserAgent(NPP instance) {
  TA_GATE_ENTRY(pfn, uagent, g_szEmptyAgent);
  return pfn(instance);
}

void* CTaNpnGate::MemAlloc(uint32_t size) {
  // Null looks the same as a failed allocation, so callers need one check for both.
  TA_GATE_ENTRY(pfn, memalloc, NULL);
  return pfn(size);
}

// Takes memory that came from the browser's allocator, such as a MemAlloc block; the C runtime's
// free must not be used for it.
void CTaNpnGate::MemFree(void* ptr) {
  TA_GATE_ENTRY(pfn, memfree);
  pfn(ptr);
}

uint32_t CTaNpnGate::MemFlush(uint32_t size) {
  TA_GATE_ENTRY(pfn, memflush, 0);
  return pfn(size);
}

void CTaNpnGate::ReloadPlugins(NPBool reloadPages) {
  TA_GATE_ENTRY(pfn, reloadplugins);
  pfn(reloadPages);
}

void* CTaNpnGate::GetJavaEnv() {
  TA_GATE_ENTRY(pfn, getJavaEnv, NULL);
  return pfn();
}

void* CTaNpnGate::GetJavaPeer(NPP instance) {
  TA_GATE_ENTRY(pfn, getJavaPeer, NULL);
  return pfn(instance);
}

NPError CTaNpnGate::GetURLNotify(NPP instance, const char* url, const char* window,
                                 void* notifyData) {
  // On either refusal the browser never receives notifyData, so no notification will bring it back
  // and the caller must dispose of it. The same holds for PostURLNotify.
  if (!IsVersionAtLeast(NPVERS_HAS_NOTIFICATION)) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  TA_GATE_ENTRY(pfn, geturlnotify, NPERR_INVALID_FUNCTABLE_ERROR);
  return pfn(instance, url, window, notifyData);
}

NPError CTaNpnGate::PostURLNotify(NPP instance, const char* url, const char* window, uint32_t len,
                                  const char* buf, NPBool file, void* notifyData) {
  if (!IsVersionAtLeast(NPVERS_HAS_NOTIFICATION)) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  TA_GATE_ENTRY(pfn, posturlnotify, NPERR_INVALID_FUNCTABLE_ERROR);
  return pfn(instance, url, window, len, buf, file, notifyData);
}

NPError CTaNpnGate::GetValue(NPP instance, NPNVariable variable, void* value) {
  TA_GATE_ENTRY(pfn, getvalue, NPERR_INVALID_FUNCTABLE_ERROR);
  return pfn(instance, variable, value);
}

NPError CTaNpnGate::SetValue(NPP instance, NPPVariable variable, void* value) {
  TA_GATE_ENTRY(pfn, setvalue, NPERR_INVALID_FUNCTABLE_ERROR);
  return pfn(instance, variable, value);
}

void CTaNpnGate::InvalidateRect(NPP instance, NPRect* invalidRect) {
  TA_GATE_ENTRY(pfn, invalidaterect);
  pfn(instance, invalidRect);
}

void CTaNpnGate::InvalidateRegion(NPP instance, NPRegion invalidRegion) {
  TA_GATE_ENTRY(pfn, invalidateregion);
  pfn(instance, invalidRegion);
}

void CTaNpnGate::ForceRedraw(NPP instance) {
  TA_GATE_ENTRY(pfn, forceredraw);
  pfn(instance);
}

NPIdentifier CTaNpnGate::GetStringIdentifier(const NPUTF8* name) {
  TA_GATE_ENTRY(pfn, getstringidentifier, NULL);
  return pfn(name);
}

void CTaNpnGate::GetStringIdentifiers(const NPUTF8** names, int32_t nameCount,
                                      NPIdentifier* identifiers) {
  // When the entry is missing, the identifiers array is left as it was. There is no result to tell
  // the caller, so the array should be cleared beforehand.
  TA_GATE_ENTRY(pfn, getstringidentifiers);
  pfn(names, nameCount, identifiers);
}

NPIdentifier CTaNpnGate::GetIntIdentifier(int32_t intid) {
  TA_GATE_ENTRY(pfn, getintidentifier, NULL);
  return pfn(intid);
}

bool CTaNpnGate::IdentifierIsString(NPIdentifier identifier) {
  // The fixed answer equals that for an integer identifier; a caller cannot tell the two apart
  // here.
  TA_GATE_ENTRY(pfn, identifierisstring, false);
  return pfn(identifier);
}

NPUTF8* CTaNpnGate::UTF8FromIdentifier(NPIdentifier identifier) {
  // A string returned by the browser belongs to the caller, who gives it back through MemFree.
  TA_GATE_ENTRY(pfn, utf8fromidentifier, NULL);
  return pfn(identifier);
}

int32_t CTaNpnGate::IntFromIdentifier(NPIdentifier identifier) {
  // 0 is also a legal integer identifier, so it does not prove a failure.
  TA_GATE_ENTRY(pfn, intfromidentifier, 0);
  return pfn(identifier);
}

NPObject* CTaNpnGate::CreateObject(NPP npp, NPClass* aClass) {
  TA_GATE_ENTRY(pfn, createobject, NULL);
  return pfn(npp, aClass);
}

NPObject* CTaNpnGate::RetainObject(NPObject* npobj) {
  // Null means that no reference was taken, so the caller must not release one later.
  TA_GATE_ENTRY(pfn, retainobject, NULL);
  return pfn(npobj);
}

void CTaNpnGate::ReleaseObject(NPObject* npobj) {
  TA_GATE_ENTRY(pfn, releaseobject);
  pfn(npobj);
}

bool CTaNpnGate::Invoke(NPP npp, NPObject* npobj, NPIdentifier methodName, const NPVariant* args,
                        uint32_t argCount, NPVariant* result) {
  // With a missing entry the method returns false and leaves *result unwritten. The other methods
  // with a result variant do the same, so callers may read or release it only after true.
  TA_GATE_ENTRY(pfn, invoke, false);
  return pfn(npp, npobj, methodName, args, argCount, result);
}

bool CTaNpnGate::InvokeDefault(NPP npp, NPObject* npobj, const NPVariant* args, uint32_t argCount,
                               NPVariant* result) {
  TA_GATE_ENTRY(pfn, invokeDefault, false);
  return pfn(npp, npobj, args, argCount, result);
}

bool CTaNpnGate::Evaluate(NPP npp, NPObject* npobj, NPString* script, NPVariant* result) {
  TA_GATE_ENTRY(pfn, evaluate, false);
  return pfn(npp, npobj, script, result);
}

bool CTaNpnGate::GetProperty(NPP npp, NPObject* npobj, NPIdentifier propertyName,
                             NPVariant* result) {
  TA_GATE_ENTRY(pfn, getproperty, false);
  return pfn(npp, npobj, propertyName, result);
}

bool CTaNpnGate::SetProperty(NPP npp, NPObject* npobj, NPIdentifier propertyName,
                             const NPVariant* value) {
  TA_GATE_ENTRY(pfn, setproperty, false);
  return pfn(npp, npobj, propertyName, value);
}

bool CTaNpnGate::RemoveProperty(NPP npp, NPObject* npobj, NPIdentifier propertyName) {
  TA_GATE_ENTRY(pfn, removeproperty, false);
  return pfn(npp, npobj, propertyName);
}

bool CTaNpnGate::HasProperty(NPP npp, NPObject* npobj, NPIdentifier propertyName) {
  TA_GATE_ENTRY(pfn, hasproperty, false);
  return pfn(npp, npobj, propertyName);
}

bool CTaNpnGate::HasMethod(NPP npp, NPObject* npobj, NPIdentifier methodName) {
  TA_GATE_ENTRY(pfn, hasmethod, false);
  return pfn(npp, npobj, methodName);
}

void CTaNpnGate::ReleaseVariantValue(NPVariant* variant) {
  TA_GATE_ENTRY(pfn, releasevariantvalue);
  pfn(variant);
}

void CTaNpnGate::SetException(NPObject* npobj, const NPUTF8* message) {
  TA_GATE_ENTRY(pfn, setexception);
  pfn(npobj, message);
}

bool CTaNpnGate::PushPopupsEnabledState(NPP npp, NPBool enabled) {
  TA_GATE_ENTRY(pfn, pushpopupsenabledstate, false);
  pfn(npp, enabled);
  return true;
}

bool CTaNpnGate::PopPopupsEnabledState(NPP npp) {
  TA_GATE_ENTRY(pfn, poppopupsenabledstate, false);
  pfn(npp);
  return true;
}

bool CTaNpnGate::Enumerate(NPP npp, NPObject* npobj, NPIdentifier** identifier, uint32_t* count) {
  // On this early return neither *identifier nor *count is written.
  TA_GATE_ENTRY(pfn, enumerate, false);
  return pfn(npp, npobj, identifier, count);
}

void CTaNpnGate::PluginThreadAsyncCall(NPP instance, void (*func)(void*), void* userData) {
  // Both refusals drop the call without telling the caller, as there is no return value.
  // SyncPluginThreadAsyncCall notices it only when its wait times out.
  if (!IsVersionAtLeast(NPVERS_HAS_PLUGIN_THREAD_ASYNC_CALL)) return;
  TA_GATE_ENTRY(pfn, pluginthreadasynccall);
  pfn(instance, func, userData);
}

bool CTaNpnGate::Construct(NPP npp, NPObject* npobj, const NPVariant* args, uint32_t argCount,
                           NPVariant* result) {
  TA_GATE_ENTRY(pfn, construct, false);
  return pfn(npp, npobj, args, argCount, result);
}

NPError CTaNpnGate::GetValueForURL(NPP npp, NPNURLVariable variable, const char* url, char** value,
                                   uint32_t* len) {
  TA_GATE_ENTRY(pfn, getvalueforurl, NPERR_INVALID_FUNCTABLE_ERROR);
  return pfn(npp, variable, url, value, len);
}

NPError CTaNpnGate::SetValueForURL(NPP npp, NPNURLVariable variable, const char* url,
                                   const char* value, uint32_t len) {
  TA_GATE_ENTRY(pfn, setvalueforurl, NPERR_INVALID_FUNCTABLE_ERROR);
  return pfn(npp, variable, url, value, len);
}

NPError CTaNpnGate::GetAuthenticationInfo(NPP npp, const char* protocol, const char* host,
                                          int32_t port, const char* scheme, const char* realm,
                                          char** username, uint32_t* ulen, char** password,
                                          uint32_t* plen) {
  // If the entry is missing, none of the four output pointers is written to.
  TA_GATE_ENTRY(pfn, getauthenticationinfo, NPERR_INVALID_FUNCTABLE_ERROR);
  return pfn(npp, protocol, host, port, scheme, realm, username, ulen, password, plen);
}

// --- Instance thread registry ------------------------------------------------------------------

CTaInstanceThreadMap::CTaInstanceThreadMap() : m_pKeys(NULL), m_pValues(NULL), m_nCount(0) {
  InitializeCriticalSection(&m_csEntries);
}

// Takes no lock, and deletes the section last. No other thread may be using the map by now.
CTaInstanceThreadMap::~CTaInstanceThreadMap() {
  free(m_pKeys);
  free(m_pValues);
  m_pKeys = NULL;
  m_pValues = NULL;
  m_nCount = 0;
  DeleteCriticalSection(&m_csEntries);
}

CTaInstanceThreadMap& GetInstanceThreadMap() {
  static CTaInstanceThreadMap s_map;
  return s_map;
}

// An instance has at most one entry: a known one gets its thread id replaced, a new one is
// appended. The lock covers search and append together, so two threads cannot add the same
// instance twice.
void CTaInstanceThreadMap::RegisterThread(NPP instance, DWORD threadId) {
  EnterCriticalSection(&m_csEntries);
  for (int i = 0; i < m_nCount; ++i) {
    if (m_pKeys[i] == instance) {
      m_pValues[i] = threadId;
      LeaveCriticalSection(&m_csEntries);
      return;
    }
  }
  // Grow both arrays by one; if either growth fails the entry is silently not added.
  NPP* pKeys = static_cast<NPP*>(realloc(m_pKeys, (m_nCount + 1) * sizeof(NPP)));
  if (pKeys) {
    // Stored at once, because realloc may already have freed the old block. If the second growth
    // then fails, the key array has one spare slot beyond m_nCount, which is never read, and the
    // next registration simply resizes again.
    m_pKeys = pKeys;
    DWORD* pValues = static_cast<DWORD*>(realloc(m_pValues, (m_nCount + 1) * sizeof(DWORD)));
    if (pValues) {
      m_pValues = pValues;
      m_pKeys[m_nCount] = instance;
      m_pValues[m_nCount] = threadId;
      // Raised only after both slots are filled, so the count never covers a half-made entry.
      ++m_nCount;
    }
  }
  LeaveCriticalSection(&m_csEntries);
}

void CTaInstanceThreadMap::UnregisterThread(NPP instance) {
  EnterCriticalSection(&m_csEntries);
  for (int i = 0; i < m_nCount; ++i) {
    if (m_pKeys[i] == instance) {
      // The last entry takes the place of the removed one; the arrays keep their size.
      --m_nCount;
      // With keys A, B, C, removing A leaves C, B and a count of 2, so order is not kept. Removing
      // the last entry copies it onto itself. The next registration resizes to the count plus one,
      // which reuses or trims the spare room.
      m_pKeys[i] = m_pKeys[m_nCount];
      m_pValues[i] = m_pValues[m_nCount];
      break;
    }
  }
  LeaveCriticalSection(&m_csEntries);
}

// 0 can serve as "not found" because Windows gives no thread that id. The answer is a copy and may
// be outdated as soon as the lock is left.
DWORD CTaInstanceThreadMap::LookupThread(NPP instance) {
  DWORD threadId = 0;
  EnterCriticalSection(&m_csEntries);
  for (int i = 0; i < m_nCount; ++i) {
    if (m_pKeys[i] == instance) {
      threadId = m_pValues[i];
      break;
    }
  }
  LeaveCriticalSection(&m_csEntries);
  return threadId;
}

// --- Synchronous main-thread calls -----------------------------------------------------------

namespace {

// A call moves from waiting to running to done, and RunPendingCall makes both moves under the
// list's lock. Its caller may leave in the first and last state, but not while it is running.
enum { ePendingWaiting, ePendingRunning, ePendingDone };

// A call waiting for the main thread. It lives in its caller's frame and is listed only
// while the caller waits; the browser is handed its ticket, never its address.
struct CTaPendingCall {
  UINT_PTR nTicket;
  TaAsyncCallHandler pHandler;
  // A copy of the caller's record; its event handle and pValue still refer to the caller's own
  // event and variable.
  TaAsyncCallParam callParam;
  int nState;
  CTaPendingCall* pNext;
};

// Links the callers' own stack records through pNext and owns none of them, so listing a call
// needs no allocation. Locking is left to the users of the class, so that finding a call and
// changing its state can be one step.
class CTaPendingCalls {
 public:
  CTaPendingCalls() : m_pFirst(NULL), m_nLastTicket(0) { InitializeCriticalSection(&m_cs); }
  ~CTaPendingCalls() { DeleteCriticalSection(&m_cs); }

  void Lock() { EnterCriticalSection(&m_cs); }
  void Unlock() { LeaveCriticalSection(&m_cs); }

  // Called locked.
  void Add(CTaPendingCall* pCall) {
    // Since tickets count up, a late callback for a withdrawn call does not match a newer call,
    // even one whose record sits at the same stack address.
    if (++m_nLastTicket == 0) ++m_nLastTicket;  // 0 is never a ticket
    pCall->nTicket = m_nLastTicket;
    pCall->pNext = m_pFirst;
    m_pFirst = pCall;
  }
  // The result may be used while the lock is held. After that it stays valid only for a call
  // marked running, because its caller cannot withdraw it then.
  CTaPendingCall* Find(UINT_PTR nTicket) {
    for (CTaPendingCall* p = m_pFirst; p; p = p->pNext)
      if (p->nTicket == nTicket) return p;
    return NULL;
  }
  void Withdraw(CTaPendingCall* pCall) {
    // Walks the links rather than the records, so the first record is unlinked in the same way as
    // a later one. A record that is not listed changes nothing.
    for (CTaPendingCall** pp = &m_pFirst; *pp; pp = &(*pp)->pNext) {
      if (*pp == pCall) {
        *pp = pCall->pNext;
        return;
      }
    }
  }

 private:
  // Guards the list, the ticket counter and nState of the listed calls.
  CRITICAL_SECTION m_cs;
  CTaPendingCall* m_pFirst;
  UINT_PTR m_nLastTicket;
};

CTaPendingCalls& GetPendingCalls() {
  static CTaPendingCalls s_calls;
  return s_calls;
}

// Runs on the browser's main thread with the ticket of a call.
void RunPendingCall(void* pTicket) {
  // The pointer is just a number in disguise and is never dereferenced.
  const UINT_PTR nTicket = reinterpret_cast<UINT_PTR>(pTicket);
  CTaPendingCalls& calls = GetPendingCalls();
  calls.Lock();
  CTaPendingCall* pCall = calls.Find(nTicket);
  if (!pCall || pCall->nState != ePendingWaiting) {
    calls.Unlock();  // its caller gave up (or it ran already): nothing to do
    return;
  }
  // Set under the same lock as the lookup, so the caller cannot withdraw between the two. From
  // here on its frame, and the variable behind pValue, stay alive until the state changes again.
  pCall->nState = ePendingRunning;
  TaAsyncCallHandler pHandler = pCall->pHandler;
  TaAsyncCallParam callParam = pCall->callParam;
  calls.Unlock();

  // Runs without the lock, so a long operation does not stop other threads from listing or
  // withdrawing their calls.
  pHandler(&callParam);

  // The event alone does not let the caller go: its loop stays as long as the state is running,
  // and marking the call done is what ends it.
  calls.Lock();
  pCall = calls.Find(nTicket);  // the caller may have left as soon as the event was set
  if (pCall) pCall->nState = ePendingDone;
  calls.Unlock();
}

}  // namespace

// Returns nothing, so a caller learns of a timeout only indirectly: if the handler never ran, the
// variable behind pValue still has its earlier value. It should therefore hold a sensible default
// before the call.
void SyncPluginThreadAsyncCall(NPP instance, TaAsyncCallHandler pHandler,
                               TaAsyncCallParam* pCallParam) {
  if (pCallParam == NULL) {
    LOG_ASSERT(pCallParam != NULL);
    return;
  }
  TaAsyncCallParam callparam = *pCallParam;
  if (!callparam.hAsyncCallEvent) {
    LOG_ASSERT(callparam.hAsyncCallEvent);
    LOG_ASSERT(FALSE);
    return;
  }
  // A manual-reset event may still be signalled from an earlier call, and the wait would then end
  // at once. The reset must come before the request to the browser, or it could wipe out this
  // call's own signal.
  BOOL bSuccess = ResetEvent(callparam.hAsyncCallEvent);
  LOG_ASSERT(bSuccess);

  CTaPendingCall call;
  call.pHandler = pHandler;
  call.callParam = callparam;
  call.nState = ePendingWaiting;
  CTaPendingCalls& calls = GetPendingCalls();
  // Listed before the browser gets the ticket; otherwise the main thread could look it up too
  // early, find nothing, and leave this thread to wait for the full timeout.
  calls.Lock();
  calls.Add(&call);
  calls.Unlock();

  GetNpnGate().PluginThreadAsyncCall(instance, RunPendingCall,
                                     reinterpret_cast<void*>(call.nTicket));
  // The lock is not held here, as RunPendingCall needs it to find the call. A timeout is logged as
  // 258 (WAIT_TIMEOUT) and still goes through the withdrawal below.
  const DWORD dwWait = WaitForSingleObject(callparam.hAsyncCallEvent, TA_ASYNC_CALL_TIMEOUT);
  if (dwWait != WAIT_OBJECT_0)
    LOG_WARNING("CTaDomHtmlInputElement::SyncPluginThreadAsyncCall()::WaitForSingleObject() %d",
                static_cast<int>(dwWait));

  // Withdraw the call. One that is running is waited for, as it uses the caller's variable
  // (after a completed wait that is only the handler's return from setting the event).
  for (int nSpins = 0;; ++nSpins) {
    calls.Lock();
    // Still waiting means that the handler never began, and after the withdrawal its ticket leads
    // nowhere. Done means that it has finished. In both cases nothing refers to this frame any
    // more.
    if (call.nState != ePendingRunning) {
      calls.Withdraw(&call);
      calls.Unlock();
      return;
    }
    calls.Unlock();
    // The first 100 rounds merely yield, enough for the short gap after the event is set; later
    // rounds sleep 1 ms to spare the processor during a long handler. This stage has no time
    // limit, so the whole call can last longer than TA_ASYNC_CALL_TIMEOUT.
    Sleep(nSpins < 100 ? 0 : 1);
  }
}

// Signals the event even when the id is unknown, the target is null or the operation fails, so the
// caller wakes promptly instead of waiting for the timeout. Such failures go to the log and are
// not passed back to the caller.
void AsyncCallHandler(TaAsyncCallParam* pCallParam) {
  if (pCallParam == NULL) {
    LOG_ASSERT(pCallParam != NULL);
    return;
  }
  LOG_ASSERT(pCallParam->id != eUnknownAsyncCallID);
  // A null target with a valid id stops here. With the unknown id the next condition is already
  // true at its first half, so pCallback is not dereferenced in that case either.
  if (pCallParam->id != eUnknownAsyncCallID && pCallParam->pCallback == NULL) {
    LOG_ASSERT(pCallParam->pCallback);
  } else if (pCallParam->id == eUnknownAsyncCallID ||
             !pCallParam->pCallback->RunAsyncCall(pCallParam->id, pCallParam->pValue)) {
    LOG_ASSERT(FALSE);
  }
  if (pCallParam->hAsyncCallEvent == NULL) {
    LOG_ASSERT(pCallParam->hAsyncCallEvent);
  } else {
    // Comes after RunAsyncCall, so whatever the operation stored through pValue is in place when
    // the caller wakes.
    SetEvent(pCallParam->hAsyncCallEvent);
  }
}
