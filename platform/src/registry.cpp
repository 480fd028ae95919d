// Registry functions over the store of registry_store.cpp. A key handle names its hive, store
// directory, path and key id; every call reads the hive afresh, so other processes' writes
// are seen at once.
#include <windows.h>

#include <cstring>

#include "handle_table.h"
#include "registry_store.h"

namespace zerod::registry {
namespace {

constexpr REGSAM kWriteRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

// What a handle refers to.
struct KeyRef {
  std::string strDirectory;
  HiveId hive = HiveId::eLocalMachine;
  std::vector<std::string> path;  // names below the hive's root, as stored
  uint64_t nId = 0;               // 0 for the root
  REGSAM access = 0;
};

class RegistryKey : public KernelObject {
 public:
  explicit RegistryKey(KeyRef ref) : m_ref(std::move(ref)) {}
  const KeyRef m_ref;
};

bool IsPredefined(HKEY hKey) { return hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CURRENT_USER; }

bool Resolve(HKEY hKey, KeyRef* pRef) {
  if (IsPredefined(hKey)) {
    pRef->strDirectory = StoreDirectory();
    pRef->hive = hKey == HKEY_LOCAL_MACHINE ? HiveId::eLocalMachine : HiveId::eCurrentUser;
    pRef->path.clear();
    pRef->nId = 0;
    pRef->access = KEY_ALL_ACCESS;
    return true;
  }
  auto key = LookupHandle<RegistryKey>(reinterpret_cast<HANDLE>(hKey));
  if (!key) return false;
  *pRef = key->m_ref;
  return true;
}

bool WritesDenied(const KeyRef& ref) {
  return ref.hive == HiveId::eLocalMachine && MachineWritesDenied();
}

// Generic rights become key rights; MAXIMUM_ALLOWED grants what the user may have.
REGSAM MapAccess(REGSAM sam, bool writesDenied) {
  REGSAM access = sam & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY | GENERIC_READ | GENERIC_WRITE |
                          GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
  if (sam & (GENERIC_READ | GENERIC_EXECUTE)) access |= KEY_READ;
  if (sam & GENERIC_WRITE) access |= KEY_WRITE;
  if (sam & GENERIC_ALL) access |= KEY_ALL_ACCESS;
  if (sam & MAXIMUM_ALLOWED) access |= writesDenied ? KEY_READ : KEY_ALL_ACCESS;
  return access;
}

// Splits a relative key path at its backslashes. Null or empty names the key itself; a
// trailing backslash is allowed, a leading or doubled one is not.
LONG SplitPath(LPCSTR lpSubKey, std::vector<std::string>* pParts) {
  pParts->clear();
  if (lpSubKey == nullptr) return ERROR_SUCCESS;
  const std::string_view path(lpSubKey);
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end == start) return ERROR_BAD_PATHNAME;
    if (end - start > ZEROD_REG_MAX_KEY_NAME) return ERROR_INVALID_PARAMETER;
    pParts->emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

// The key a reference names, or null when it was deleted (or replaced by a namesake).
Key* FindKey(Hive& hive, const KeyRef& ref) {
  Key* key = &hive.root;
  for (const std::string& name : ref.path) {
    key = key->FindSubkey(name);
    if (key == nullptr) return nullptr;
  }
  return key->nId == ref.nId ? key : nullptr;
}

// Follows parts from key as far as they exist; returns how many were found.
size_t Walk(Key** pKey, const std::vector<std::string>& parts, std::vector<std::string>* pNames) {
  size_t found = 0;
  for (const std::string& name : parts) {
    Key* next = (*pKey)->FindSubkey(name);
    if (next == nullptr) break;
    *pKey = next;
    pNames->push_back(next->strName);
    ++found;
  }
  return found;
}

HKEY NewHandle(KeyRef ref) {
  return reinterpret_cast<HKEY>(InsertHandle(std::make_shared<RegistryKey>(std::move(ref))));
}

void StoreFileTime(uint64_t value, PFILETIME pTime) {
  if (pTime == nullptr) return;
  pTime->dwLowDateTime = static_cast<DWORD>(value);
  pTime->dwHighDateTime = static_cast<DWORD>(value >> 32);
}

bool IsStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Copies a name into a caller's buffer of *pcch characters; on success *pcch is the length
// without the zero, otherwise ERROR_MORE_DATA and the size needed with it.
LONG CopyName(const std::string& name, LPSTR buffer, LPDWORD pcch) {
  if (name.size() + 1 > *pcch) {
    *pcch = static_cast<DWORD>(name.size() + 1);
    return ERROR_MORE_DATA;
  }
  memcpy(buffer, name.c_str(), name.size() + 1);
  *pcch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Copies value data; without a buffer only the size is told.
LONG CopyData(const Value& value, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpType != nullptr) *lpType = value.dwType;
  const DWORD size = static_cast<DWORD>(value.strData.size());
  if (lpData != nullptr && *lpcbData < size) {
    *lpcbData = size;
    return ERROR_MORE_DATA;
  }
  if (lpData != nullptr && size != 0) memcpy(lpData, value.strData.data(), size);
  if (lpcbData != nullptr) *lpcbData = size;
  return ERROR_SUCCESS;
}

// Reads the hive of a reference and finds its key; the hive outlives the returned key.
LONG LoadKey(const KeyRef& ref, Hive* pHive, Key** ppKey) {
  const LONG result = LoadHive(ref.strDirectory, ref.hive, pHive);
  if (result != ERROR_SUCCESS) return result;
  *ppKey = FindKey(*pHive, ref);
  return *ppKey != nullptr ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Opens parts below an existing key without writing; ERROR_FILE_NOT_FOUND when one is missing.
LONG OpenExisting(const KeyRef& ref, const std::vector<std::string>& parts, REGSAM access,
                  PHKEY phkResult) {
  Hive hive;
  Key* key = nullptr;
  const LONG result = LoadKey(ref, &hive, &key);
  if (result != ERROR_SUCCESS) return result;
  KeyRef opened = ref;
  if (Walk(&key, parts, &opened.path) != parts.size()) return ERROR_FILE_NOT_FOUND;
  if ((access & kWriteRights) && WritesDenied(ref)) return ERROR_ACCESS_DENIED;
  opened.nId = key->nId;
  opened.access = access;
  *phkResult = NewHandle(std::move(opened));
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace zerod::registry

using namespace zerod::registry;

ZEROD_WINAPI LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD /*ulOptions*/,
                                          REGSAM samDesired, PHKEY phkResult) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  KeyRef ref;
  if (!Resolve(hKey, &ref)) return ERROR_INVALID_HANDLE;
  std::vector<std::string> parts;
  const LONG split = SplitPath(lpSubKey, &parts);
  if (split != ERROR_SUCCESS) return split;
  return OpenExisting(ref, parts, MapAccess(samDesired, WritesDenied(ref)), phkResult);
}

ZEROD_WINAPI LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD /*Reserved*/,
                                            LPSTR /*lpClass*/, DWORD /*dwOptions*/,
                                            REGSAM samDesired,
                                            const SECURITY_ATTRIBUTES* /*lpSecurityAttributes*/,
                                            PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (phkResult == nullptr || lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  KeyRef ref;
  if (!Resolve(hKey, &ref)) return ERROR_INVALID_HANDLE;
  std::vector<std::string> parts;
  const LONG split = SplitPath(lpSubKey, &parts);
  if (split != ERROR_SUCCESS) return split;
  if (ref.path.size() + parts.size() > 512) return ERROR_INVALID_PARAMETER;
  const bool writesDenied = WritesDenied(ref);
  const REGSAM access = MapAccess(samDesired, writesDenied);

  // An existing key is opened without touching the store.
  LONG result = OpenExisting(ref, parts, access, phkResult);
  if (result != ERROR_FILE_NOT_FOUND) {
    if (result == ERROR_SUCCESS && lpdwDisposition != nullptr)
      *lpdwDisposition = REG_OPENED_EXISTING_KEY;
    return result;
  }

  KeyRef opened = ref;
  bool created = false;
  result = UpdateHive(ref.strDirectory, ref.hive, [&](Hive& hive, bool* pChanged) -> LONG {
    Key* key = FindKey(hive, ref);
    if (key == nullptr) return ERROR_KEY_DELETED;
    opened.path = ref.path;
    size_t found = Walk(&key, parts, &opened.path);
    if (found < parts.size()) {  // another process may have made them meanwhile
      if (!(ref.access & KEY_CREATE_SUB_KEY) || writesDenied) return ERROR_ACCESS_DENIED;
      const uint64_t now = Now();
      key->nLastWrite = now;
      for (; found < parts.size(); ++found) {
        key = key->AddSubkey(parts[found], hive.nNextId++, now);
        opened.path.push_back(key->strName);
      }
      created = *pChanged = true;
    } else if ((access & kWriteRights) && writesDenied) {
      return ERROR_ACCESS_DENIED;
    }
    opened.nId = key->nId;
    return ERROR_SUCCESS;
  });
  if (result != ERROR_SUCCESS) return result;
  opened.access = access;
  *phkResult = NewHandle(std::move(opened));
  if (lpdwDisposition != nullptr)
    *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

ZEROD_WINAPI LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved,
                                             LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  KeyRef ref;
  if (!Resolve(hKey, &ref)) return ERROR_INVALID_HANDLE;
  if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr))
    return ERROR_INVALID_PARAMETER;
  if (!(ref.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  Hive hive;
  Key* key = nullptr;
  const LONG result = LoadKey(ref, &hive, &key);
  if (result != ERROR_SUCCESS) return result;
  const Value* value = key->FindValue(lpValueName != nullptr ? lpValueName : "");
  if (value == nullptr) return ERROR_FILE_NOT_FOUND;
  return CopyData(*value, lpType, lpData, lpcbData);
}

ZEROD_WINAPI LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD /*Reserved*/,
                                           DWORD dwType, const BYTE* lpData, DWORD cbData) {
  KeyRef ref;
  if (!Resolve(hKey, &ref)) return ERROR_INVALID_HANDLE;
  const std::string name = lpValueName != nullptr ? lpValueName : "";
  if ((lpData == nullptr && cbData != 0) || name.size() > ZEROD_REG_MAX_VALUE_NAME)
    return ERROR_INVALID_PARAMETER;
  if (!(ref.access & KEY_SET_VALUE) || WritesDenied(ref)) return ERROR_ACCESS_DENIED;
  std::string data(reinterpret_cast<const char*>(lpData), lpData != nullptr ? cbData : 0);
  // Strings are stored with their terminating zero, added when the caller left it out.
  if (IsStringType(dwType) && (data.empty() || data.back() != '\0')) data.push_back('\0');
  return UpdateHive(ref.strDirectory, ref.hive, [&](Hive& hive, bool* pChanged) -> LONG {
    Key* key = FindKey(hive, ref);
    if (key == nullptr) return ERROR_KEY_DELETED;
    if (Value* value = key->FindValue(name)) {
      value->dwType = dwType;
      value->strData = data;
    } else {
      key->values.push_back(Value{name, dwType, data});
    }
    key->nLastWrite = Now();
    *pChanged = true;
    return ERROR_SUCCESS;
  });
}

ZEROD_WINAPI LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  if (!Resolve(hKey, &ref)) return ERROR_INVALID_HANDLE;
  std::vector<std::string> parts;
  const LONG split = SplitPath(lpSubKey, &parts);
  if (split != ERROR_SUCCESS) return split;
  return UpdateHive(ref.strDirectory, ref.hive, [&](Hive& hive, bool* pChanged) -> LONG {
    if (FindKey(hive, ref) == nullptr) return ERROR_KEY_DELETED;
    // Walk again from the root to know the parent.
    std::vector<std::string> full = ref.path;
    full.insert(full.end(), parts.begin(), parts.end());
    if (full.empty()) return ERROR_ACCESS_DENIED;  // a hive's root stays
    Key* parent = &hive.root;
    for (size_t i = 0; parent != nullptr && i + 1 < full.size(); ++i)
      parent = parent->FindSubkey(full[i]);
    Key* target = parent != nullptr ? parent->FindSubkey(full.back()) : nullptr;
    if (target == nullptr) return ERROR_FILE_NOT_FOUND;
    if (!target->subkeys.empty() || WritesDenied(ref)) return ERROR_ACCESS_DENIED;
    parent->RemoveSubkey(target);
    parent->nLastWrite = Now();
    *pChanged = true;
    return ERROR_SUCCESS;
  });
}

ZEROD_WINAPI LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  KeyRef ref;
  if (!Resolve(hKey, &ref)) return ERROR_INVALID_HANDLE;
  if (!(ref.access & KEY_SET_VALUE) || WritesDenied(ref)) return ERROR_ACCESS_DENIED;
  const std::string name = lpValueName != nullptr ? lpValueName : "";
  return UpdateHive(ref.strDirectory, ref.hive, [&](Hive& hive, bool* pChanged) -> LONG {
    Key* key = FindKey(hive, ref);
    if (key == nullptr) return ERROR_KEY_DELETED;
    const Value* value = key->FindValue(name);
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    key->values.erase(key->values.begin() + (value - key->values.data()));
    key->nLastWrite = Now();
    *pChanged = true;
    return ERROR_SUCCESS;
  });
}

ZEROD_WINAPI LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                                          LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                                          PFILETIME lpftLastWriteTime) {
  KeyRef ref;
  if (!Resolve(hKey, &ref)) return ERROR_INVALID_HANDLE;
  if (lpName == nullptr || lpcchName == nullptr || lpReserved != nullptr)
    return ERROR_INVALID_PARAMETER;
  if (!(ref.access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  Hive hive;
  Key* key = nullptr;
  const LONG result = LoadKey(ref, &hive, &key);
  if (result != ERROR_SUCCESS) return result;
  if (dwIndex >= key->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  const Key& subkey = *key->subkeys[dwIndex];
  const LONG copied = CopyName(subkey.strName, lpName, lpcchName);
  if (copied != ERROR_SUCCESS) return copied;
  // Keys carry no class.
  if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) *lpClass = '\0';
  if (lpcchClass != nullptr) *lpcchClass = 0;
  StoreFileTime(subkey.nLastWrite, lpftLastWriteTime);
  return ERROR_SUCCESS;
}

ZEROD_WINAPI LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName,
                                          LPDWORD lpcchValueName, LPDWORD lpReserved,
                                          LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  KeyRef ref;
  if (!Resolve(hKey, &ref)) return ERROR_INVALID_HANDLE;
  if (lpValueName == nullptr || lpcchValueName == nullptr || lpReserved != nullptr ||
      (lpData != nullptr && lpcbData == nullptr))
    return ERROR_INVALID_PARAMETER;
  if (!(ref.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  Hive hive;
  Key* key = nullptr;
  const LONG result = LoadKey(ref, &hive, &key);
  if (result != ERROR_SUCCESS) return result;
  if (dwIndex >= key->values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& value = key->values[dwIndex];
  const LONG copied = CopyName(value.strName, lpValueName, lpcchValueName);
  if (copied != ERROR_SUCCESS) return copied;
  return CopyData(value, lpType, lpData, lpcbData);
}

ZEROD_WINAPI LSTATUS WINAPI RegCloseKey(HKEY hKey) {
  if (IsPredefined(hKey)) return ERROR_SUCCESS;
  const HANDLE handle = reinterpret_cast<HANDLE>(hKey);
  if (!zerod::LookupHandle<RegistryKey>(handle) || !zerod::RemoveHandle(handle))
    return ERROR_INVALID_HANDLE;
  return ERROR_SUCCESS;
}

ZEROD_WINAPI DWORD WINAPI ZerodRegistryStoreDirectory(LPSTR buffer, DWORD size) {
  const std::string directory = StoreDirectory();
  const DWORD length = static_cast<DWORD>(directory.size());
  if (!buffer || size <= length) return length + 1;
  memcpy(buffer, directory.c_str(), length + 1);
  return length;
}
