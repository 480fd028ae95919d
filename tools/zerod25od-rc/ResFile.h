// A compiled resource file (.res, the 32-bit format windres and rc.exe write) read into its
// resources: each entry's header (sizes, type, name, language) checked against the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rc {

// A resource type or name: a 16-bit identifier or an upper-case text.
struct Name {
  bool bIsId = true;
  uint16_t nId = 0;
  std::string strText;  // UTF-8
};

bool operator<(const Name& a, const Name& b);  // texts first, then identifiers
bool operator==(const Name& a, const Name& b);

constexpr uint16_t kTypeString = 6;     // RT_STRING
constexpr uint16_t kTypeVersion = 16;   // RT_VERSION
constexpr uint16_t kVersionInfoId = 1;  // VS_VERSION_INFO: the block GetFileVersionInfo reads

struct Resource {
  Name type;
  Name name;
  uint16_t nLanguage = 0;
  std::vector<uint8_t> data;  // the resource's bytes, as the file holds them
};

// Reads the file; the resources (the leading empty entry left out) sorted by type, name and
// language. On failure `error` says "file: offset N: what".
bool ReadResFile(const std::string& path, std::vector<Resource>& resources, std::string& error);

}  // namespace rc
