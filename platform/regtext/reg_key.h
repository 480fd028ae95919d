// The registry's keys and values in memory, as the store and the .reg text codec hold them.
#pragma once

#include <windows.h>

#include <cstdint>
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

// Case-insensitive name comparison as the registry does it (ASCII letters fold), and the
// order of subkeys (by upper-cased name).
bool NamesEqual(std::string_view a, std::string_view b);
bool NameLess(std::string_view a, std::string_view b);

}  // namespace zerod::registry
