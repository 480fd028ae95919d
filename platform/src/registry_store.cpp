#include "registry_store.h"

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

// File layout, integers little-endian: magic, next id, then the root key. A key is its name
// (u32 length, bytes), id (u64), last write (u64), values (u32 count; each name, type u32,
// data as u32 length and bytes) and subkeys (u32 count; each a key, recursively).
constexpr char kMagic[8] = {'Z', 'R', 'G', 'H', 'I', 'V', 'E', '1'};
constexpr int kMaxDepth = 512;  // levels below the root, as on Windows

const char* HiveName(HiveId hive) {
  return hive == HiveId::eLocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool NameLess(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = Upper(a[i]), y = Upper(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// A fresh hive holds the software key that Windows always has.
void MakeFreshHive(HiveId hive, Hive* pHive) {
  pHive->root = Key();
  std::random_device random;
  // Ids start at a random point so that a handle into a replaced store does not alias.
  pHive->nNextId = ((uint64_t{random()} << 32) | random()) >> 2 | 2;
  pHive->root.AddSubkey(hive == HiveId::eLocalMachine ? "SOFTWARE" : "Software", 1, Now());
}

void PutU32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

void PutU64(std::string* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

void PutBytes(std::string* out, const std::string& bytes) {
  PutU32(out, static_cast<uint32_t>(bytes.size()));
  out->append(bytes);
}

void PutKey(std::string* out, const Key& key) {
  PutBytes(out, key.strName);
  PutU64(out, key.nId);
  PutU64(out, key.nLastWrite);
  PutU32(out, static_cast<uint32_t>(key.values.size()));
  for (const Value& value : key.values) {
    PutBytes(out, value.strName);
    PutU32(out, value.dwType);
    PutBytes(out, value.strData);
  }
  PutU32(out, static_cast<uint32_t>(key.subkeys.size()));
  for (const auto& subkey : key.subkeys) PutKey(out, *subkey);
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
  std::string data(kMagic, sizeof(kMagic));
  PutU64(&data, content.nNextId);
  PutKey(&data, content.root);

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

}  // namespace

bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

Key* Key::FindSubkey(std::string_view name) const {
  auto it = std::lower_bound(subkeys.begin(), subkeys.end(), name,
                             [](const std::unique_ptr<Key>& key, std::string_view n) {
                               return NameLess(key->strName, n);
                             });
  return it != subkeys.end() && NamesEqual((*it)->strName, name) ? it->get() : nullptr;
}

Value* Key::FindValue(std::string_view name) {
  for (Value& value : values)
    if (NamesEqual(value.strName, name)) return &value;
  return nullptr;
}

Key* Key::AddSubkey(std::string_view name, uint64_t id, uint64_t lastWrite) {
  auto key = std::make_unique<Key>();
  key->strName = name;
  key->nId = id;
  key->nLastWrite = lastWrite;
  auto it = std::lower_bound(
      subkeys.begin(), subkeys.end(), name,
      [](const std::unique_ptr<Key>& k, std::string_view n) { return NameLess(k->strName, n); });
  return subkeys.insert(it, std::move(key))->get();
}

void Key::RemoveSubkey(const Key* subkey) {
  subkeys.erase(
      std::remove_if(subkeys.begin(), subkeys.end(),
                     [subkey](const std::unique_ptr<Key>& k) { return k.get() == subkey; }),
      subkeys.end());
}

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
  const int fd = open(HivePath(directory, hive).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT && errno != ENOTDIR) return ERROR_CANTREAD;
    MakeFreshHive(hive, pHive);
    return ERROR_SUCCESS;
  }
  std::string data;
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return ERROR_CANTREAD;
    }
    if (n == 0) break;
    data.append(chunk, static_cast<size_t>(n));
  }
  close(fd);

  Reader reader(data);
  pHive->root = Key();
  if (!reader.Magic() || !reader.U64(&pHive->nNextId) || !reader.ReadKey(&pHive->root, 0) ||
      !reader.AtEnd())
    return ERROR_BADDB;
  return ERROR_SUCCESS;
}

LONG UpdateHive(const std::string& directory, HiveId hive,
                const std::function<LONG(Hive& hive, bool* pChanged)>& edit) {
  if (!MakeDirectories(directory)) return ERROR_CANTWRITE;
  WriterLock lock(directory, hive);
  if (!lock.Held()) return ERROR_CANTWRITE;
  Hive content;
  const LONG loaded = LoadHive(directory, hive, &content);
  if (loaded != ERROR_SUCCESS) return loaded;
  bool changed = false;
  const LONG result = edit(content, &changed);
  if (result != ERROR_SUCCESS || !changed) return result;
  return StoreHive(directory, hive, content);
}

}  // namespace zerod::registry
