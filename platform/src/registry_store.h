// The registry's persistent store: one text file per hive below ZEROD_REGISTRY_DIR
// (HKEY_LOCAL_MACHINE.reg, HKEY_CURRENT_USER.reg, in reg.exe's export format), read whole at
// each call and replaced whole (temporary file, fsync, rename) under a file lock at each write.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "platform/regtext/reg_key.h"

namespace zerod::registry {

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
