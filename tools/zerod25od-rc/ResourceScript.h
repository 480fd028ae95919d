// A Windows resource script (.rc) read into binary resources, as windres would compile them.
//
// Understood: comments; "#pragma code_page(65001)" (UTF-8 text; needed for non-ASCII text) and
// "#pragma once"; "#include <...>" of the system's resource headers (their constants are built
// in); "#include "file"" of a header holding "#define NAME <expression>" lines; "LANGUAGE p, s";
// STRINGTABLE blocks with their LANGUAGE, CHARACTERISTICS, VERSION and memory options;
// VERSIONINFO resources (FILEVERSION, PRODUCTVERSION, FILEFLAGSMASK, FILEFLAGS, FILEOS,
// FILETYPE, FILESUBTYPE, then BLOCK and VALUE statements: texts, or 16-bit numbers and 32-bit
// ones written with L) compiled into the 32-bit VS_VERSIONINFO layout.
// Expressions: numbers (decimal, 0x hexadecimal, optional L), defined and built-in names, "|",
// "+", "-", "~" and parentheses. Other resource statements are reported as not supported; a new
// kind of resource adds its statement to the parser and yields more Resource records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rc {

// A resource type or name: a 16-bit identifier or an upper-case text.
struct Name {
  bool bIsId = true;
  uint16_t nId = 0;
  std::string strText;
};

bool operator<(const Name& a, const Name& b);  // texts first, then identifiers
bool operator==(const Name& a, const Name& b);

constexpr uint16_t kTypeString = 6;    // RT_STRING
constexpr uint16_t kTypeVersion = 16;  // RT_VERSION
constexpr uint16_t kVersionInfoId = 1;  // VS_VERSION_INFO: the block GetFileVersionInfo reads

struct Resource {
  Name type;
  Name name;
  uint16_t nLanguage = 0;
  std::vector<uint8_t> data;  // the resource's bytes, little-endian
};

// Reads the script; the resources sorted by type, name and language. On failure `error` says
// "file:line: what".
bool CompileScript(const std::string& path, std::vector<Resource>& resources, std::string& error);

}  // namespace rc
