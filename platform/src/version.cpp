// Version information: the VS_VERSION_INFO block read from a module's file (its section
// ZEROD_VERSION_SECTION), and VerQueryValueA over the block.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "path.h"

namespace zerod {
namespace {

const char16_t kRootKey[] = u"VS_VERSION_INFO";
const size_t kNodeHeader = 3 * sizeof(WORD);  // wLength, wValueLength, wType
const size_t kMaxSectionTable = 1 << 24;      // bytes of section headers or names read at most
// Between the block and the room for ANSI texts in a buffer of GetFileVersionInfoA.
const DWORD kAnsiMark = 0x4E415A56;  // "VZAN"

size_t Align4(size_t offset) { return (offset + 3) & ~size_t{3}; }

WORD WordAt(const BYTE* data, size_t offset) {
  return static_cast<WORD>(data[offset] | (data[offset + 1] << 8));
}

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  ~FileDescriptor() {
    if (m_fd >= 0) close(m_fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return m_fd; }

 private:
  int m_fd;
};

// Exactly `size` bytes at `offset` of a file of `fileSize` bytes.
bool ReadAt(int fd, uint64_t fileSize, uint64_t offset, size_t size, void* out) {
  if (offset > fileSize || size > fileSize - offset) return false;
  auto* bytes = static_cast<char*>(out);
  while (size > 0) {
    const ssize_t got = pread(fd, bytes, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

// One node of a version block: where its parts lie, relative to the block's start.
struct Node {
  size_t nStart = 0;
  size_t nEnd = 0;  // start + wLength
  WORD wValueLength = 0;
  WORD wType = 0;
  size_t nKey = 0;  // the key's first character
  size_t nKeyLength = 0;
  size_t nValue = 0;
  size_t nValueBytes = 0;
  size_t nChildren = 0;  // the first child
};

// The node at `start`, which must end by `limit`; false for a damaged node.
bool ReadNode(const BYTE* block, size_t start, size_t limit, Node* node) {
  if (start > limit || limit - start < kNodeHeader) return false;
  const WORD length = WordAt(block, start);
  if (length < kNodeHeader || length > limit - start) return false;
  node->nStart = start;
  node->nEnd = start + length;
  node->wValueLength = WordAt(block, start + 2);
  node->wType = WordAt(block, start + 4);
  node->nKey = start + kNodeHeader;
  size_t at = node->nKey;
  while (at + 2 <= node->nEnd && WordAt(block, at) != 0) at += 2;
  if (at + 2 > node->nEnd) return false;  // a key without its zero
  node->nKeyLength = (at - node->nKey) / 2;
  node->nValue = std::min(Align4(at + 2), node->nEnd);
  node->nValueBytes = node->wType == 1 ? size_t{node->wValueLength} * 2 : node->wValueLength;
  if (node->nValueBytes > node->nEnd - node->nValue) return false;
  node->nChildren = std::min(Align4(node->nValue + node->nValueBytes), node->nEnd);
  return true;
}

char16_t FoldAscii(char16_t c) { return c >= u'a' && c <= u'z' ? c - (u'a' - u'A') : c; }

bool KeyIs(const BYTE* block, const Node& node, const std::u16string& name) {
  if (node.nKeyLength != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (FoldAscii(WordAt(block, node.nKey + 2 * i)) != FoldAscii(name[i])) return false;
  return true;
}

// The root node of a block whose length is not known beyond its own wLength.
bool ReadRoot(const BYTE* block, Node* root) {
  return ReadNode(block, 0, WordAt(block, 0), root) &&
         KeyIs(block, *root, std::u16string(kRootKey));
}

// The module's version block from its file, or the Windows error.
DWORD ReadFileVersionBlock(LPCSTR fileName, std::vector<BYTE>* block) {
  if (!fileName) return ERROR_INVALID_PARAMETER;
  const std::string path = MapPath(fileName);
  const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) return ErrorFromErrno(errno, path);
  struct stat info;
  if (fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return ERROR_BAD_EXE_FORMAT;
  const auto fileSize = static_cast<uint64_t>(info.st_size);

  unsigned char ident[EI_NIDENT];
  if (!ReadAt(file.Get(), fileSize, 0, sizeof ident, ident) ||
      std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != ELFDATA2LSB ||
      (ident[EI_CLASS] != ELFCLASS32 && ident[EI_CLASS] != ELFCLASS64))
    return ERROR_BAD_EXE_FORMAT;

  // The section headers, in one form for both classes.
  struct Section {
    uint32_t nName;
    uint32_t nType;
    uint64_t nOffset;
    uint64_t nSize;
    uint32_t nLink;
  };
  auto readSection = [&](uint64_t at, Section* section) {
    if (ident[EI_CLASS] == ELFCLASS64) {
      Elf64_Shdr header;
      if (!ReadAt(file.Get(), fileSize, at, sizeof header, &header)) return false;
      *section = {header.sh_name, header.sh_type, header.sh_offset, header.sh_size, header.sh_link};
    } else {
      Elf32_Shdr header;
      if (!ReadAt(file.Get(), fileSize, at, sizeof header, &header)) return false;
      *section = {header.sh_name, header.sh_type, header.sh_offset, header.sh_size, header.sh_link};
    }
    return true;
  };
  uint64_t tableOffset;
  uint64_t entrySize;
  uint64_t count;
  uint64_t namesIndex;
  size_t minimumEntry;
  if (ident[EI_CLASS] == ELFCLASS64) {
    Elf64_Ehdr header;
    if (!ReadAt(file.Get(), fileSize, 0, sizeof header, &header)) return ERROR_BAD_EXE_FORMAT;
    tableOffset = header.e_shoff;
    entrySize = header.e_shentsize;
    count = header.e_shnum;
    namesIndex = header.e_shstrndx;
    minimumEntry = sizeof(Elf64_Shdr);
  } else {
    Elf32_Ehdr header;
    if (!ReadAt(file.Get(), fileSize, 0, sizeof header, &header)) return ERROR_BAD_EXE_FORMAT;
    tableOffset = header.e_shoff;
    entrySize = header.e_shentsize;
    count = header.e_shnum;
    namesIndex = header.e_shstrndx;
    minimumEntry = sizeof(Elf32_Shdr);
  }
  if (tableOffset == 0) return ERROR_RESOURCE_TYPE_NOT_FOUND;  // no section headers
  if (entrySize < minimumEntry) return ERROR_BAD_EXE_FORMAT;
  Section first;
  if (!readSection(tableOffset, &first)) return ERROR_BAD_EXE_FORMAT;
  if (count == 0) count = first.nSize;  // more sections than the header's field holds
  if (namesIndex == SHN_XINDEX) namesIndex = first.nLink;
  if (count > kMaxSectionTable / entrySize || namesIndex >= count) return ERROR_BAD_EXE_FORMAT;

  Section names;
  if (!readSection(tableOffset + namesIndex * entrySize, &names) || names.nType == SHT_NOBITS ||
      names.nSize > kMaxSectionTable)
    return ERROR_BAD_EXE_FORMAT;
  std::vector<char> nameTable(static_cast<size_t>(names.nSize) + 1, '\0');
  if (!ReadAt(file.Get(), fileSize, names.nOffset, static_cast<size_t>(names.nSize),
              nameTable.data()))
    return ERROR_BAD_EXE_FORMAT;

  for (uint64_t index = 1; index < count; ++index) {
    Section section;
    if (!readSection(tableOffset + index * entrySize, &section)) return ERROR_BAD_EXE_FORMAT;
    if (section.nName >= names.nSize ||
        std::strcmp(nameTable.data() + section.nName, ZEROD_VERSION_SECTION) != 0)
      continue;
    if (section.nType == SHT_NOBITS || section.nSize < kNodeHeader) return ERROR_INVALID_DATA;
    const size_t size = static_cast<size_t>(std::min<uint64_t>(section.nSize, 0xFFFF));
    block->assign(size, 0);
    if (!ReadAt(file.Get(), fileSize, section.nOffset, size, block->data()))
      return ERROR_INVALID_DATA;
    Node root;
    if (WordAt(block->data(), 0) > size || !ReadRoot(block->data(), &root))
      return ERROR_INVALID_DATA;
    block->resize(root.nEnd);
    return ERROR_SUCCESS;
  }
  return ERROR_RESOURCE_TYPE_NOT_FOUND;
}

// The buffer GetFileVersionInfoA fills: the block, the mark with the block's aligned size, and
// room for the ANSI copy of each text at the text's own offset (a text of n UTF-16 units takes
// at most 2n bytes and its zero).
DWORD BufferSize(size_t blockLength) { return static_cast<DWORD>(2 * Align4(blockLength) + 12); }

}  // namespace
}  // namespace zerod

ZEROD_WINAPI DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle) {
  if (handle) *handle = 0;
  std::vector<BYTE> block;
  const DWORD error = zerod::ReadFileVersionBlock(fileName, &block);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return 0;
  }
  return zerod::BufferSize(block.size());
}

ZEROD_WINAPI BOOL WINAPI GetFileVersionInfoA(LPCSTR fileName, DWORD handle, DWORD length,
                                             LPVOID data) {
  (void)handle;
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<BYTE> block;
  const DWORD error = zerod::ReadFileVersionBlock(fileName, &block);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  const DWORD size = zerod::BufferSize(block.size());
  if (length < size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* out = static_cast<BYTE*>(data);
  std::memset(out, 0, size);
  std::memcpy(out, block.data(), block.size());
  const DWORD aligned = static_cast<DWORD>(zerod::Align4(block.size()));
  std::memcpy(out + aligned, &zerod::kAnsiMark, sizeof(DWORD));
  std::memcpy(out + aligned + sizeof(DWORD), &aligned, sizeof(DWORD));
  return TRUE;
}

ZEROD_WINAPI BOOL WINAPI VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer,
                                        PUINT length) {
  using zerod::Node;
  if (!block || !subBlock || !buffer || !length) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *buffer = nullptr;
  *length = 0;
  const auto* bytes = static_cast<const BYTE*>(block);
  Node node;
  if (!zerod::ReadRoot(bytes, &node)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }

  // Down the path, one element a level.
  const std::string path = subBlock;
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('\\', at);
    if (end == std::string::npos) end = path.size();
    const std::string element = path.substr(at, end - at);
    at = end + 1;
    if (element.empty()) continue;
    std::u16string name(element.size(), u'\0');
    const int units =
        MultiByteToWideChar(CP_ACP, 0, element.data(), static_cast<int>(element.size()),
                            reinterpret_cast<LPWSTR>(&name[0]), static_cast<int>(name.size()));
    name.resize(units > 0 ? static_cast<size_t>(units) : 0);
    bool found = false;
    Node child;
    for (size_t next = node.nChildren; next < node.nEnd; next = zerod::Align4(child.nEnd)) {
      if (!zerod::ReadNode(bytes, next, node.nEnd, &child)) break;
      if (zerod::KeyIs(bytes, child, name)) {
        found = true;
        break;
      }
    }
    if (!found) {
      SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
      return FALSE;
    }
    node = child;
  }

  if (node.nStart == 0 || node.wType != 1) {  // the fixed information or binary data
    if (node.wValueLength == 0) {
      SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
      return FALSE;
    }
    *buffer = const_cast<BYTE*>(bytes + node.nValue);
    *length = static_cast<UINT>(node.nValueBytes);
    return TRUE;
  }

  static char empty[1] = "";
  if (node.wValueLength == 0) {
    *buffer = empty;
    return TRUE;
  }
  // A text: its ANSI copy in the room behind the block.
  const size_t aligned = zerod::Align4(zerod::WordAt(bytes, 0));
  DWORD mark = 0;
  DWORD markedSize = 0;
  std::memcpy(&mark, bytes + aligned, sizeof mark);
  std::memcpy(&markedSize, bytes + aligned + sizeof mark, sizeof markedSize);
  if (mark != zerod::kAnsiMark || markedSize != aligned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char* ansi = reinterpret_cast<char*>(const_cast<BYTE*>(bytes)) + aligned + 8 + node.nValue;
  std::u16string text;
  for (size_t unit = 0; unit < node.wValueLength; ++unit) {
    const char16_t c = zerod::WordAt(bytes, node.nValue + 2 * unit);
    if (c == 0) break;
    text += c;
  }
  int written = 0;
  if (!text.empty()) {
    written = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(text.data()),
                                  static_cast<int>(text.size()), ansi,
                                  static_cast<int>(2 * node.wValueLength), nullptr, nullptr);
    if (written < 0) written = 0;
  }
  ansi[written] = '\0';
  *buffer = ansi;
  *length = static_cast<UINT>(std::strlen(ansi) + 1);
  return TRUE;
}
