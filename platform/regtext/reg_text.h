// The text form of registry keys: what reg.exe export writes ("Windows Registry Editor Version
// 5.00", [HKEY_...\Key] headers, "name"="text", dword:, hex:, hex(N):), read and written here for
// the store's hive files and for zerod25od-reg export/import.
//
// Text is UTF-8; a file that starts with a UTF-16LE byte-order mark, as reg.exe writes it, is
// read too. Names and string data are the stored bytes taken as UTF-8; hex(1), hex(2) and hex(7)
// hold UTF-16LE as reg.exe's do. What that cannot say exactly (a name with a line break or bytes
// that are not UTF-8, string data that is not UTF-8) gets a comment line starting ";@" before
// the item, which other readers skip:
//   ;@ id=N written=TIME   the key's id and last write (only in the store's own files)
//   ;@ path=hex:..         the key's exact path below the hive, names separated by 5c
//   ;@ name=hex:..         the value's exact name
//   ;@ bytes               the value's hex data are its stored bytes, not UTF-16LE
//   ;@ next-id=N           before the first key: the hive's next key id
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/regtext/reg_key.h"

namespace zerod::registry {

inline constexpr char kRegTextHeader[] = "Windows Registry Editor Version 5.00";

struct TextValue {
  std::string strName;
  bool bDelete = false;  // "name"=-
  DWORD dwType = REG_NONE;
  std::string strData;
};

struct TextKey {
  HiveId hive = HiveId::eLocalMachine;
  std::vector<std::string> path;  // below the hive
  bool bDelete = false;           // [-HKEY_...]
  bool bHasId = false;
  uint64_t nId = 0;
  bool bHasWritten = false;
  uint64_t nLastWrite = 0;
  std::vector<TextValue> values;  // in the file's order
  int nLine = 0;                  // of the header
};

struct TextDocument {
  bool bHasNextId = false;
  uint64_t nNextId = 0;
  std::vector<TextKey> keys;  // in the file's order, a key may appear more than once
};

// Parses a file's bytes. On failure *pError says what and on which line.
bool ParseRegText(std::string_view file, TextDocument* pDocument, std::string* pError);

struct TextWriteOptions {
  bool bMetadata = false;  // ids, times and next-id, as the store keeps them
  bool bCrLf = false;      // line ends as reg.exe writes them
};

// Starts a file: the header line (and the next id when metadata is asked for).
std::string RegTextStart(const TextWriteOptions& options, uint64_t nextId);

// Appends `key`, found at `path` below `hive`, and every key below it.
void AppendRegText(HiveId hive, const std::vector<std::string>& path, const Key& key,
                   const TextWriteOptions& options, std::string* pOut);

// UTF-8 text as reg.exe writes files: UTF-16LE after a byte-order mark.
std::string ToUtf16File(std::string_view utf8);

const char* HiveName(HiveId hive);

}  // namespace zerod::registry
