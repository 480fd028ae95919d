/*
 * Turns the bytes of a .res file into a sorted list of resources and refuses a file whose sizes or
 * fields do not fit together. ReadResFile loads the whole file and walks it entry by entry. For
 * each entry a Reader moves through the header, ReadName decodes the type and the name, and the
 * data behind the header is copied out. The Name operators order the final sort, which also puts
 * duplicates side by side so that one pass finds them.
 */
#include "ResFile.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace rc {

bool operator<(const Name& a, const Name& b) {
  // The kinds are compared first, so nId and strText are read only when both names use that field.
  if (a.bIsId != b.bIsId) return !a.bIsId;
  return a.bIsId ? a.nId < b.nId : a.strText < b.strText;
}

bool operator==(const Name& a, const Name& b) {
  return a.bIsId == b.bIsId && (a.bIsId ? a.nId == b.nId : a.strText == b.strText);
}

namespace {

const size_t kMaxFile = 64u << 20;  // a resource file larger than this is refused

struct Reader {
  const std::vector<uint8_t>& bytes;
  size_t at;
  bool Word(uint16_t* value) {
    // Checked before the access, so a read past the end moves nothing and leaves the value unset.
    if (at + 2 > bytes.size()) return false;
    *value = static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
    at += 2;
    return true;
  }
  bool Dword(uint32_t* value) {
    uint16_t low, high;
    if (!Word(&low) || !Word(&high)) return false;
    *value = low | (static_cast<uint32_t>(high) << 16);
    return true;
  }
};

// Lead byte first, then six bits per following byte: 0xE9 becomes C3 A9.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// A type or name field: 0xFFFF and an identifier, or a zero-terminated UTF-16 text, which
// lookups compare without case (stored upper-case, as the compilers do).
bool ReadName(Reader& in, size_t limit, Name* name) {
  uint16_t first;
  // The Reader knows only the end of the file; `limit` keeps a name from running on into the
  // entry's data.
  if (in.at + 2 > limit || !in.Word(&first)) return false;
  if (first == 0xFFFF) {
    name->bIsId = true;
    return in.at + 2 <= limit && in.Word(&name->nId);
  }
  name->bIsId = false;
  name->strText.clear();
  for (uint16_t unit = first; unit != 0;) {
    uint32_t code = unit;
    if (unit >= 0xD800 && unit < 0xDC00) {
      uint16_t low;
      if (in.at + 2 > limit || !in.Word(&low) || low < 0xDC00 || low >= 0xE000) return false;
      // A surrogate pair joins into one code: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
    AppendUtf8(name->strText, code);
    if (in.at + 2 > limit || !in.Word(&unit)) return false;
  }
  return !name->strText.empty();
}

}  // namespace

bool ReadResFile(const std::string& path, std::vector<Resource>& resources, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = path + ": cannot be read";
    return false;
  }
  std::vector<uint8_t> bytes;
  char buffer[1 << 16];
  // The last, short read fails but still has a count, so its bytes are kept; the read after it
  // counts zero and ends the loop.
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    bytes.insert(bytes.end(), buffer, buffer + file.gcount());
    if (bytes.size() > kMaxFile) {
      error = path + ": larger than " + std::to_string(kMaxFile >> 20) + " MiB";
      return false;
    }
  }
  if (file.bad()) {
    error = path + ": cannot be read";
    return false;
  }
  // Entries are added as they are read, so the list counts only when true is returned.
  resources.clear();
  size_t at = 0;
  bool first = true;
  while (at < bytes.size()) {
    // `at` stays at the entry's start while `in` advances, so messages give the offset of the
    // entry.
    auto fail = [&](const std::string& what) {
      error = path + ": offset " + std::to_string(at) + ": " + what;
      return false;
    };
    Reader in{bytes, at};
    uint32_t dataSize, headerSize;
    if (!in.Dword(&dataSize) || !in.Dword(&headerSize)) return fail("a truncated entry header");
    // 32 is the smallest header: 8 bytes of sizes, 4 each for a numeric type and name, and 16 of
    // fixed fields. Comparing with the bytes left avoids an overflowing sum.
    if (headerSize < 32 || headerSize > bytes.size() - at)
      return fail("a header size of " + std::to_string(headerSize) + " bytes");
    if (dataSize > bytes.size() - at - headerSize)
      return fail("a data size of " + std::to_string(dataSize) + " bytes past the end");
    const size_t headerEnd = at + headerSize;
    Resource resource;
    if (!ReadName(in, headerEnd, &resource.type)) return fail("a damaged type");
    if (!ReadName(in, headerEnd, &resource.name)) return fail("a damaged name");
    // Entries start at multiples of 4, so rounding the file offset also aligns within the header.
    in.at = (in.at + 3) & ~size_t{3};
    uint32_t dataVersion;
    uint16_t memoryFlags;
    if (in.at + 16 > headerEnd || !in.Dword(&dataVersion) || !in.Word(&memoryFlags) ||
        !in.Word(&resource.nLanguage))
      return fail("a header without its language");
    // The file starts with an empty entry (type and name 0) that marks the 32-bit format.
    const bool marker = dataSize == 0 && resource.type.bIsId && resource.type.nId == 0 &&
                        resource.name.bIsId && resource.name.nId == 0;
    if (first && !marker) return fail("not a 32-bit resource file (no empty first entry)");
    if (!marker) {
      if (resource.type.bIsId && resource.type.nId == 0) return fail("a resource of type 0");
      resource.data.assign(bytes.begin() + headerEnd, bytes.begin() + headerEnd + dataSize);
      resources.push_back(std::move(resource));
    }
    first = false;
    // 32 header and 5 data bytes end at 37, so the next entry starts at 40. The minimum covers a
    // last entry without padding.
    at = std::min(bytes.size(), (headerEnd + dataSize + 3) & ~size_t{3});
  }
  // Still set only if the loop never ran, which means a file of zero bytes.
  if (first) {
    error = path + ": empty, not a resource file";
    return false;
  }
  std::stable_sort(resources.begin(), resources.end(), [](const Resource& a, const Resource& b) {
    if (!(a.type == b.type)) return a.type < b.type;
    if (!(a.name == b.name)) return a.name < b.name;
    return a.nLanguage < b.nLanguage;
  });
  for (size_t i = 1; i < resources.size(); ++i)
    if (resources[i].type == resources[i - 1].type && resources[i].name == resources[i - 1].name &&
        resources[i].nLanguage == resources[i - 1].nLanguage) {
      error = path + ": a resource twice in one language";
      return false;
    }
  return true;
}

}  // namespace rc
