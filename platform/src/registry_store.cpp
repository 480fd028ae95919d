#include "registry_store.h"

#include "platform/regtext/reg_text.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

namespace zerod::registry {
namespace {

// Hives are stored as reg.exe export text (platform/regtext/reg_text.h) in HIVE.reg. Before that they were a
// binary file, HIVE.hive, read once more and then rewritten as text. Its layout, integers
// little-endian: magic, next id, then the root key. A key is its name (u32 length, bytes), id
// (u64), last write (u64), values (u32 count; each name, type u32, data as u32 length and bytes)
// and subkeys (u32 count; each a key, recursively).
constexpr char kMagic[8] = {'Z', 'R', 'G', 'H', 'I', 'V', 'E', '1'};
constexpr int kMaxDepth = 512;  // levels below the root, as on Windows

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

uint64_t RandomIdStart() {
  std::random_device random;
  // Ids start at a random point so that a handle into a replaced store does not alias.
  return ((uint64_t{random()} << 32) | random()) >> 2 | 2;
}

// A fresh hive holds the software key that Windows always has.
void MakeFreshHive(HiveId hive, Hive* pHive) {
  pHive->root = Key();
  pHive->nNextId = RandomIdStart();
  pHive->root.AddSubkey(hive == HiveId::eLocalMachine ? "SOFTWARE" : "Software", 1, Now());
}

class Reader {
 public:
  explicit Reader(std::string_view data) : m_data(data) {}

  bool U32(uint32_t* v) {
    if (m_data.size() - m_pos < 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i)
      *v |= uint32_t{static_cast<unsigned char>(m_data[m_pos++])} << (8 * i);
    return true;
  }

  bool U64(uint64_t* v) {
    if (m_data.size() - m_pos < 8) return false;
    *v = 0;
    for (int i = 0; i < 8; ++i)
      *v |= uint64_t{static_cast<unsigned char>(m_data[m_pos++])} << (8 * i);
    return true;
  }

  bool Bytes(std::string* out) {
    uint32_t n;
    if (!U32(&n) || m_data.size() - m_pos < n) return false;
    out->assign(m_data.substr(m_pos, n));
    m_pos += n;
    return true;
  }

  bool Magic() {
    if (m_data.size() < sizeof(kMagic) || memcmp(m_data.data(), kMagic, sizeof(kMagic)) != 0)
      return false;
    m_pos = sizeof(kMagic);
    return true;
  }

  bool AtEnd() const { return m_pos == m_data.size(); }

  bool ReadKey(Key* key, int depth) {
    uint32_t valueCount, subkeyCount;
    if (depth > kMaxDepth || !Bytes(&key->strName) || !U64(&key->nId) || !U64(&key->nLastWrite) ||
        !U32(&valueCount))
      return false;
    // A subkey's name is one path element of a C string, as every writer makes it: a damaged
    // file's empty name, or name with a backslash or a zero, would name another key (or the key
    // itself) in a path.
    if (depth > 0 && (key->strName.empty() || key->strName.find('\\') != std::string::npos ||
                      key->strName.find('\0') != std::string::npos))
      return false;
    for (uint32_t i = 0; i < valueCount; ++i) {
      Value value;
      if (!Bytes(&value.strName) || !U32(&value.dwType) || !Bytes(&value.strData)) return false;
      key->values.push_back(std::move(value));
    }
    if (!U32(&subkeyCount)) return false;
    for (uint32_t i = 0; i < subkeyCount; ++i) {
      auto subkey = std::make_unique<Key>();
      if (!ReadKey(subkey.get(), depth + 1)) return false;
      key->subkeys.push_back(std::move(subkey));
    }
    // Lookups rely on the order; a file written by hand may not keep it.
    std::stable_sort(key->subkeys.begin(), key->subkeys.end(),
                     [](const std::unique_ptr<Key>& a, const std::unique_ptr<Key>& b) {
                       return NameLess(a->strName, b->strName);
                     });
    return true;
  }

 private:
  std::string_view m_data;
  size_t m_pos = 0;
};

std::string HivePath(const std::string& directory, HiveId hive) {
  return directory + "/" + HiveName(hive) + ".reg";
}

std::string LegacyHivePath(const std::string& directory, HiveId hive) {
  return directory + "/" + HiveName(hive) + ".hive";
}

bool MakeDirectories(const std::string& path) {
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Replaces the hive file: temporary file written and synced, renamed over the old one, and
// the directory synced, so a crash leaves either the old or the new hive.
LONG StoreHive(const std::string& directory, HiveId hive, const Hive& content) {
  TextWriteOptions options;
  options.bMetadata = true;
  std::string data = RegTextStart(options, content.nNextId);
  AppendRegText(hive, {}, content.root, options, &data);

  const std::string path = HivePath(directory, hive);
  const std::string temporary = path + ".tmp";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return ERROR_CANTWRITE;
  const bool written = WriteAll(fd, data) && fsync(fd) == 0;
  if (close(fd) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return ERROR_CANTWRITE;
  }
  const int dirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return ERROR_SUCCESS;
}

// Holds the hive's writer lock for its lifetime.
class WriterLock {
 public:
  WriterLock(const std::string& directory, HiveId hive) {
    const std::string path = directory + "/" + HiveName(hive) + ".lock";
    m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) return;
    int result;
    do {
      result = flock(m_fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      close(m_fd);
      m_fd = -1;
    }
  }
  ~WriterLock() {
    if (m_fd >= 0) close(m_fd);  // releases the lock
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  bool Held() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};


// Reads a whole file; false with errno set when it cannot be opened or read.
bool ReadWhole(const std::string& path, std::string* pData, uint64_t* pModified) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  if (fstat(fd, &info) == 0)
    *pModified = (static_cast<uint64_t>(info.st_mtim.tv_sec) + 11644473600ull) * 10000000ull +
                 static_cast<uint64_t>(info.st_mtim.tv_nsec) / 100;
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return false;
    }
    if (n == 0) break;
    pData->append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

// An id for a key that a hand-written file gave none: the same at every reading of the file,
// apart from the ids the store hands out (those stay below 2^62).
uint64_t PathId(const std::vector<std::string>& path) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const std::string& name : path) {
    for (char c : name) hash = (hash ^ static_cast<unsigned char>(Upper(c))) * 0x100000001b3ull;
    hash = (hash ^ '\\') * 0x100000001b3ull;
  }
  return hash | (1ull << 63);
}

// The hive a text file describes; false when it holds what the store never writes (another
// hive, deletions).
bool BuildHive(const TextDocument& document, HiveId hive, uint64_t modified, Hive* pHive) {
  pHive->root = Key();
  uint64_t highest = 0;
  for (const TextKey& entry : document.keys) {
    if (entry.hive != hive || entry.bDelete) return false;
    Key* key = &pHive->root;
    for (size_t i = 0; i < entry.path.size(); ++i) {
      Key* next = key->FindSubkey(entry.path[i]);
      if (next == nullptr) {
        const std::vector<std::string> partial(entry.path.begin(), entry.path.begin() + i + 1);
        next = key->AddSubkey(entry.path[i], PathId(partial), modified);
      }
      key = next;
    }
    if (key != &pHive->root && entry.bHasId) {
      if (entry.nId == 0) return false;
      key->nId = entry.nId;
      if (entry.nId < (1ull << 62)) highest = std::max(highest, entry.nId);
    }
    if (entry.bHasWritten) key->nLastWrite = entry.nLastWrite;
    for (const TextValue& value : entry.values) {
      if (value.bDelete) return false;
      if (Value* existing = key->FindValue(value.strName)) {
        existing->dwType = value.dwType;
        existing->strData = value.strData;
      } else {
        key->values.push_back(Value{value.strName, value.dwType, value.strData});
      }
    }
  }
  pHive->nNextId = document.bHasNextId ? document.nNextId : RandomIdStart();
  if (pHive->nNextId <= highest) pHive->nNextId = highest + 1;
  return true;
}

// Reads the hive from its text file, or from the binary file of before (*pLegacy) when there
// is no text file yet; an absent store gives a fresh hive.
LONG ReadHive(const std::string& directory, HiveId hive, Hive* pHive, bool* pLegacy) {
  *pLegacy = false;
  std::string data;
  uint64_t modified = 0;
  if (ReadWhole(HivePath(directory, hive), &data, &modified)) {
    TextDocument document;
    std::string error;
    if (!ParseRegText(data, &document, &error) || !BuildHive(document, hive, modified, pHive))
      return ERROR_BADDB;
    return ERROR_SUCCESS;
  }
  if (errno != ENOENT && errno != ENOTDIR) return ERROR_CANTREAD;
  data.clear();
  if (!ReadWhole(LegacyHivePath(directory, hive), &data, &modified)) {
    if (errno != ENOENT && errno != ENOTDIR) return ERROR_CANTREAD;
    MakeFreshHive(hive, pHive);
    return ERROR_SUCCESS;
  }
  Reader reader(data);
  pHive->root = Key();
  if (!reader.Magic() || !reader.U64(&pHive->nNextId) || !reader.ReadKey(&pHive->root, 0) ||
      !reader.AtEnd())
    return ERROR_BADDB;
  *pLegacy = true;
  return ERROR_SUCCESS;
}

}  // namespace

std::string StoreDirectory() {
  const char* configured = getenv("ZEROD_REGISTRY_DIR");
  if (configured != nullptr && *configured != '\0') return configured;
  // Default: the user's data directory.
  const char* dataHome = getenv("XDG_DATA_HOME");
  if (dataHome != nullptr && *dataHome == '/') return std::string(dataHome) + "/zerod25od/registry";
  const char* home = getenv("HOME");
  if (home == nullptr || *home == '\0') {
    const passwd* user = getpwuid(getuid());
    home = user != nullptr ? user->pw_dir : "/tmp";
  }
  return std::string(home) + "/.local/share/zerod25od/registry";
}

bool MachineWritesDenied() {
  const char* deny = getenv("ZEROD_REGISTRY_DENY_HKLM_WRITE");
  return deny != nullptr && strcmp(deny, "1") == 0;
}

uint64_t Now() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // FILETIME counts 100 ns from 1601-01-01; the Unix epoch is 11644473600 s later.
  return (static_cast<uint64_t>(now.tv_sec) + 11644473600ull) * 10000000ull +
         static_cast<uint64_t>(now.tv_nsec) / 100;
}

LONG LoadHive(const std::string& directory, HiveId hive, Hive* pHive) {
  bool legacy = false;
  const LONG result = ReadHive(directory, hive, pHive, &legacy);
  if (result != ERROR_SUCCESS || !legacy) return result;
  // Rewritten as text once, when the store can be written; read as it is otherwise.
  WriterLock lock(directory, hive);
  if (!lock.Held()) return ERROR_SUCCESS;
  Hive again;
  if (ReadHive(directory, hive, &again, &legacy) == ERROR_SUCCESS && legacy &&
      StoreHive(directory, hive, again) == ERROR_SUCCESS)
    unlink(LegacyHivePath(directory, hive).c_str());
  return ERROR_SUCCESS;
}

LONG UpdateHive(const std::string& directory, HiveId hive,
                const std::function<LONG(Hive& hive, bool* pChanged)>& edit) {
  if (!MakeDirectories(directory)) return ERROR_CANTWRITE;
  WriterLock lock(directory, hive);
  if (!lock.Held()) return ERROR_CANTWRITE;
  Hive content;
  bool legacy = false;
  const LONG loaded = ReadHive(directory, hive, &content, &legacy);
  if (loaded != ERROR_SUCCESS) return loaded;
  bool changed = false;
  const LONG result = edit(content, &changed);
  if (result != ERROR_SUCCESS || !(changed || legacy)) return result;
  const LONG stored = StoreHive(directory, hive, content);
  if (stored == ERROR_SUCCESS && legacy) unlink(LegacyHivePath(directory, hive).c_str());
  return stored;
}

}  // namespace zerod::registry
