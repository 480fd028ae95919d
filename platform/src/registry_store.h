// The registry's persistent store: one text file per hive below ZEROD_REGISTRY_DIR
// (HKEY_LOCAL_MACHINE.reg, HKEY_CURRENT_USER.reg, in reg.exe's export format), read whole at
// each call and replaced whole (temporary file, fsync, rename) under a file lock at each write.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zerod::registry {

enum class HiveId { eLocalMachine, eCurrentUser };

struct Value {
  std::string strName;  // spelling of creation; empty for the default value
  DWORD dwType = REG_NONE;
  std::string strData;  // the bytes as stored
};

struct Key {
  std::string strName;                        // spelling of creation
  uint64_t nId = 0;                           // unique within the hive, never reused
  uint64_t nLastWrite = 0;                    // FILETIME value
  std::vector<Value> values;                  // in order of creation
  std::vector<std::unique_ptr<Key>> subkeys;  // sorted by upper-cased name

  Key* FindSubkey(std::string_view name) const;
  Value* FindValue(std::string_view name);
  // Inserts a new subkey in sorted position; the caller checked that none has this name.
  Key* AddSubkey(std::string_view name, uint64_t id, uint64_t lastWrite);
  void RemoveSubkey(const Key* subkey);
};

struct Hive {
  Key root;
  uint64_t nNextId = 0;
};

// Case-insensitive name comparison as the registry does it (ASCII letters fold).
bool NamesEqual(std::string_view a, std::string_view b);

// The directory of the store: ZEROD_REGISTRY_DIR, or the per-user default.
std::string StoreDirectory();

// Whether ZEROD_REGISTRY_DENY_HKLM_WRITE=1 denies writing below HKEY_LOCAL_MACHINE.
bool MachineWritesDenied();

// Current time as a FILETIME value.
uint64_t Now();

// Reads the hive as stored now; an absent store gives a fresh hive. ERROR_SUCCESS, or
// ERROR_BADDB for a damaged file and ERROR_CANTREAD when it cannot be read.
LONG LoadHive(const std::string& directory, HiveId hive, Hive* pHive);

// Changes a hive under the writers' lock: loads it, runs edit, and when edit returned
// ERROR_SUCCESS and set *pChanged, stores the result atomically. Returns edit's result, or
// ERROR_CANTWRITE / ERROR_BADDB when the store cannot be written or read.
LONG UpdateHive(const std::string& directory, HiveId hive,
                const std::function<LONG(Hive& hive, bool* pChanged)>& edit);

}  // namespace zerod::registry
