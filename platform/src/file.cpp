// File handles: CreateFileA and the operations on its handles, share modes, byte-range locks.
//
// Share modes live in open file description (OFD) locks on the file itself, far beyond any
// real data: every handle with data access holds a shared lock on one byte per access it has
// and one per access it denies to others. An open first joins, then checks that no other
// handle holds a byte it conflicts with; so of two conflicting opens at least one fails, in
// one process or across processes, and a dying process releases everything it held. When
// the check fails, the open tries once more under a short exclusive "guard" lock, so that two
// conflicting opens racing each other do not both fail.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "handle_table.h"
#include "path.h"

namespace zerod {
namespace {

enum : unsigned { eAccessRead = 1, eAccessWrite = 2, eAccessDelete = 4 };

// The share bytes, from kShareBase on, in an order that makes the common modes contiguous.
constexpr off_t kShareBase = 0x7FFFFFFFFFFFFF00;
constexpr int kShareBytes = 6;
enum SharePosition { eHasRead, eHasWrite, eDeniesDelete, eHasDelete, eDeniesWrite, eDeniesRead };
constexpr int kHas[3] = {eHasRead, eHasWrite, eHasDelete};
constexpr int kDenies[3] = {eDeniesRead, eDeniesWrite, eDeniesDelete};
constexpr off_t kGuardByte = kShareBase + 8;
// LockFileEx ranges are kept below the share bytes.
constexpr off_t kLockLimit = kShareBase;

unsigned AccessBits(DWORD desiredAccess) {
  unsigned bits = 0;
  if (desiredAccess & (GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL)) bits |= eAccessRead;
  if (desiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_APPEND_DATA)) bits |= eAccessWrite;
  if (desiredAccess & (DELETE | GENERIC_ALL)) bits |= eAccessDelete;
  return bits;
}

// Append data without write data: every write goes to the end (O_APPEND), the handle can
// neither cut the file nor lock a range of it.
bool IsAppendOnly(DWORD desiredAccess) {
  return (desiredAccess & FILE_APPEND_DATA) && !(desiredAccess & (GENERIC_WRITE | GENERIC_ALL));
}

unsigned ShareBits(DWORD shareMode) {
  unsigned bits = 0;
  if (shareMode & FILE_SHARE_READ) bits |= eAccessRead;
  if (shareMode & FILE_SHARE_WRITE) bits |= eAccessWrite;
  if (shareMode & FILE_SHARE_DELETE) bits |= eAccessDelete;
  return bits;
}

int RangeLock(int fd, int command, short type, off_t start, off_t length) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  int result;
  do {
    result = fcntl(fd, command, &lock);
  } while (result != 0 && errno == EINTR);
  return result;
}

// True when no other open file description holds a lock on [start, start + length).
bool RangeIsFree(int fd, off_t start, off_t length) {
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = start;
  probe.l_len = length;
  return fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_UNLCK;
}

// Calls `apply(start, length)` for every run of share bytes in `positions` (a bit mask);
// false as soon as one call is.
template <typename Apply>
bool ForEachRun(unsigned positions, Apply apply) {
  for (int position = 0; position < kShareBytes;) {
    if (!(positions >> position & 1u)) {
      ++position;
      continue;
    }
    int end = position;
    while (end < kShareBytes && (positions >> end & 1u)) ++end;
    if (!apply(kShareBase + position, static_cast<off_t>(end - position))) return false;
    position = end;
  }
  return true;
}

// Holds the `held` bytes, then checks the `conflicting` ones; on failure holds nothing.
bool TryJoinShare(int fd, unsigned held, unsigned conflicting, bool* unreadable) {
  *unreadable = false;
  bool joined = ForEachRun(held, [fd](off_t start, off_t length) {
    return RangeLock(fd, F_OFD_SETLK, F_RDLCK, start, length) == 0;
  });
  if (!joined) *unreadable = errno == EBADF;
  joined = joined && ForEachRun(conflicting, [fd](off_t start, off_t length) {
             return RangeIsFree(fd, start, length);
           });
  if (!joined) RangeLock(fd, F_OFD_SETLK, F_UNLCK, kShareBase, kShareBytes);
  return joined;
}

// Makes `fd` a member of the share bytes for `access` and `share`; false on a conflict. A
// descriptor that cannot be read takes no part.
bool JoinShare(int fd, unsigned access, unsigned share) {
  if (access == 0) return true;  // an open without data access neither checks nor denies
  unsigned held = 0, conflicting = 0;
  for (unsigned bit = 0; bit < 3; ++bit) {
    const unsigned mask = 1u << bit;
    if (access & mask) {
      held |= 1u << kHas[bit];
      conflicting |= 1u << kDenies[bit];
    }
    if (!(share & mask)) {
      held |= 1u << kDenies[bit];
      conflicting |= 1u << kHas[bit];
    }
  }
  bool unreadable;
  if (TryJoinShare(fd, held, conflicting, &unreadable) || unreadable) return true;
  const bool guarded = RangeLock(fd, F_OFD_SETLKW, F_WRLCK, kGuardByte, 1) == 0;
  const bool joined = TryJoinShare(fd, held, conflicting, &unreadable);
  if (guarded) RangeLock(fd, F_OFD_SETLK, F_UNLCK, kGuardByte, 1);
  return joined;
}

struct LockRange {
  uint64_t offset;
  uint64_t length;
  bool exclusive;
};

// The part of a Windows lock range that is locked on the file: [start, end).
void LockedSpan(const LockRange& range, off_t* start, off_t* end) {
  const uint64_t limit = static_cast<uint64_t>(kLockLimit);
  const uint64_t last = range.offset + range.length;  // no overflow: checked on entry
  *start = static_cast<off_t>(std::min(range.offset, limit));
  *end = static_cast<off_t>(std::min(last, limit));
}

class FileObject : public KernelObject {
 public:
  FileObject(int fd, unsigned access, bool appendOnly)
      : m_fd(fd), m_access(access), m_appendOnly(appendOnly) {}
  ~FileObject() override { close(m_fd); }

  const int m_fd;
  const unsigned m_access;
  const bool m_appendOnly;
  std::mutex m_lock;  // guards m_locks
  std::vector<LockRange> m_locks;
};

std::shared_ptr<FileObject> LookupFile(HANDLE file) {
  std::shared_ptr<FileObject> object = LookupHandle<FileObject>(file);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// Looks the handle up and checks that it has `access`; sets the last error when not.
std::shared_ptr<FileObject> LookupFileFor(HANDLE file, unsigned access) {
  std::shared_ptr<FileObject> object = LookupFile(file);
  if (object && (object->m_access & access) != access) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return object;
}

bool IsPermissionError(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

// Opens read-write when the file system allows it, so that every lock type can be taken on
// the descriptor; otherwise as the access asks. Access is enforced by the layer itself.
int OpenDescriptor(const std::string& path, int flags, mode_t mode, unsigned access,
                   bool* readWrite) {
  flags |= O_CLOEXEC | O_NOCTTY;
  int fd = open(path.c_str(), flags | O_RDWR, mode);
  *readWrite = fd >= 0;
  if (fd < 0 && IsPermissionError(errno)) {
    if (!(access & eAccessWrite))
      fd = open(path.c_str(), flags | O_RDONLY, mode);
    else if (!(access & eAccessRead))
      fd = open(path.c_str(), flags | O_WRONLY, mode);
  }
  return fd;
}

// Whether an opened file must be looked at for a directory or a read-only file. An
// unprivileged process that got it for reading and writing need not: the system refused both.
bool NeedsInspection(bool readWrite) {
  static const bool privileged = geteuid() == 0;
  return privileged || !readWrite;
}

bool IsReadOnlyMode(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

bool ReadOffset(const OVERLAPPED* overlapped, int fd) {
  if (!overlapped) return true;
  const off_t offset = static_cast<off_t>((static_cast<uint64_t>(overlapped->OffsetHigh) << 32) |
                                          overlapped->Offset);
  if (lseek(fd, offset, SEEK_SET) < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

bool SetErrnoError(int error) {
  SetLastError(ErrorFromErrno(error, std::string()));
  return false;
}

// Unlocks on the file what `removed` covered and no remaining lock of the handle still does.
void ReleaseSpan(int fd, const LockRange& removed, const std::vector<LockRange>& remaining) {
  off_t start, end;
  LockedSpan(removed, &start, &end);
  std::vector<std::pair<off_t, off_t>> kept;
  for (const LockRange& range : remaining) {
    off_t keptStart, keptEnd;
    LockedSpan(range, &keptStart, &keptEnd);
    if (keptStart < end && keptEnd > start) kept.emplace_back(keptStart, keptEnd);
  }
  std::sort(kept.begin(), kept.end());
  off_t cursor = start;
  for (const auto& [keptStart, keptEnd] : kept) {
    if (keptStart > cursor) RangeLock(fd, F_OFD_SETLK, F_UNLCK, cursor, keptStart - cursor);
    cursor = std::max(cursor, keptEnd);
  }
  if (cursor < end) RangeLock(fd, F_OFD_SETLK, F_UNLCK, cursor, end - cursor);
}

}  // namespace
}  // namespace zerod

using zerod::FileObject;

ZEROD_WINAPI HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                       LPSECURITY_ATTRIBUTES securityAttributes,
                                       DWORD creationDisposition, DWORD flagsAndAttributes,
                                       HANDLE templateFile) {
  (void)securityAttributes;
  (void)templateFile;
  const unsigned access = zerod::AccessBits(desiredAccess);
  if (!fileName || creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING ||
      (creationDisposition == TRUNCATE_EXISTING && !(access & zerod::eAccessWrite))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::string path = zerod::MapPath(fileName);
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }

  const mode_t createMode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  const bool appendOnly = zerod::IsAppendOnly(desiredAccess);
  const int openFlags =
      ((flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) ? O_DSYNC : 0) | (appendOnly ? O_APPEND : 0);
  int fd = -1;
  bool existed = false;
  bool readWrite = false;
  for (;;) {
    if (creationDisposition != CREATE_NEW) {
      fd = zerod::OpenDescriptor(path, openFlags, 0, access, &readWrite);
      existed = true;
      if (fd >= 0 || errno != ENOENT || creationDisposition == OPEN_EXISTING ||
          creationDisposition == TRUNCATE_EXISTING)
        break;
    }
    fd = zerod::OpenDescriptor(path, openFlags | O_CREAT | O_EXCL, createMode, access, &readWrite);
    existed = false;
    if (fd >= 0 || errno != EEXIST || creationDisposition == CREATE_NEW) break;
    // made by someone else meanwhile: open it
  }
  if (fd < 0) {
    SetLastError(zerod::ErrorFromErrno(errno, path));
    return INVALID_HANDLE_VALUE;
  }

  const bool truncate =
      existed && (creationDisposition == CREATE_ALWAYS || creationDisposition == TRUNCATE_EXISTING);
  struct stat info;
  DWORD error = ERROR_SUCCESS;
  const bool inspect = zerod::NeedsInspection(readWrite);
  if (inspect && fstat(fd, &info) != 0)
    error = zerod::ErrorFromErrno(errno, path);
  else if (inspect && S_ISDIR(info.st_mode))
    error = ERROR_ACCESS_DENIED;
  else if (inspect && existed && zerod::IsReadOnlyMode(info.st_mode) &&
           ((access & (zerod::eAccessWrite | zerod::eAccessDelete)) || truncate))
    error = ERROR_ACCESS_DENIED;
  else if (!zerod::JoinShare(fd, access, zerod::ShareBits(shareMode)))
    error = ERROR_SHARING_VIOLATION;
  else if (truncate && ftruncate(fd, 0) != 0 && errno != EINVAL)  // EINVAL: not a plain file
    error = zerod::ErrorFromErrno(errno, path);
  if (error != ERROR_SUCCESS) {
    close(fd);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }

  HANDLE handle = zerod::InsertHandle(std::make_shared<FileObject>(fd, access, appendOnly));
  const bool reportExisting =
      existed && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS);
  SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

ZEROD_WINAPI BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                                  LPOVERLAPPED overlapped) {
  if (bytesRead) *bytesRead = 0;
  auto object = zerod::LookupFileFor(file, zerod::eAccessRead);
  if (!object) return FALSE;
  if (!buffer && bytesToRead > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!zerod::ReadOffset(overlapped, object->m_fd)) return FALSE;
  DWORD total = 0;
  while (total < bytesToRead) {
    const ssize_t n = read(object->m_fd, static_cast<char*>(buffer) + total, bytesToRead - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return zerod::SetErrnoError(errno);
    if (n == 0) break;  // end of file
    total += static_cast<DWORD>(n);
  }
  if (bytesRead) *bytesRead = total;
  return TRUE;
}

// One buffer is one write(2) at the handle's position, so records of several writers do not
// interleave; the loop only continues a write the system cut short. An append-only handle
// does not continue one (the rest would land after what others appended meanwhile): the
// write fails with what was written in `bytesWritten`.
ZEROD_WINAPI BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite,
                                   LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
  if (bytesWritten) *bytesWritten = 0;
  auto object = zerod::LookupFileFor(file, zerod::eAccessWrite);
  if (!object) return FALSE;
  if (!buffer && bytesToWrite > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!zerod::ReadOffset(overlapped, object->m_fd)) return FALSE;
  DWORD total = 0;
  while (total < bytesToWrite) {
    const ssize_t n =
        write(object->m_fd, static_cast<const char*>(buffer) + total, bytesToWrite - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (bytesWritten) *bytesWritten = total;
      return zerod::SetErrnoError(errno);
    }
    total += static_cast<DWORD>(n);
    if (total < bytesToWrite && object->m_appendOnly) {
      if (bytesWritten) *bytesWritten = total;
      SetLastError(ERROR_DISK_FULL);
      return FALSE;
    }
  }
  if (bytesWritten) *bytesWritten = total;
  return TRUE;
}

ZEROD_WINAPI DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh,
                                         DWORD moveMethod) {
  auto object = zerod::LookupFile(file);
  if (!object) return INVALID_SET_FILE_POINTER;
  int64_t move = distanceHigh ? static_cast<int64_t>((static_cast<uint64_t>(*distanceHigh) << 32) |
                                                     static_cast<uint32_t>(distance))
                              : static_cast<int64_t>(distance);
  int whence;
  switch (moveMethod) {
    case FILE_BEGIN:
      whence = SEEK_SET;
      break;
    case FILE_CURRENT:
      whence = SEEK_CUR;
      break;
    case FILE_END:
      whence = SEEK_END;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
  }
  // Without a high part the answer must fit 32 bits; a move to the end is then computed
  // first, so that a refused move leaves the pointer where it was.
  struct stat info;
  if (!distanceHigh && whence == SEEK_END) {
    if (fstat(object->m_fd, &info) != 0) {
      zerod::SetErrnoError(errno);
      return INVALID_SET_FILE_POINTER;
    }
    if (__builtin_add_overflow(static_cast<int64_t>(info.st_size), move, &move)) move = -1;
    whence = SEEK_SET;
  }
  if (whence == SEEK_SET && (move < 0 || (!distanceHigh && move > int64_t{UINT32_MAX}))) {
    SetLastError(move < 0 ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  const off_t position = lseek(object->m_fd, move, whence);
  if (position < 0) {
    SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : zerod::ErrorFromErrno(errno, ""));
    return INVALID_SET_FILE_POINTER;
  }
  if (!distanceHigh && position > off_t{UINT32_MAX}) {
    lseek(object->m_fd, position - move, SEEK_SET);  // back from a relative move
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(position) >> 32);
  const DWORD low = static_cast<DWORD>(position);
  if (low == INVALID_SET_FILE_POINTER) SetLastError(NO_ERROR);  // tells it from a failure
  return low;
}

ZEROD_WINAPI BOOL WINAPI SetEndOfFile(HANDLE file) {
  auto object = zerod::LookupFileFor(file, zerod::eAccessWrite);
  if (!object) return FALSE;
  if (object->m_appendOnly) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const off_t position = lseek(object->m_fd, 0, SEEK_CUR);
  if (position < 0 || ftruncate(object->m_fd, position) != 0) return zerod::SetErrnoError(errno);
  return TRUE;
}

ZEROD_WINAPI DWORD WINAPI GetFileSize(HANDLE file, LPDWORD fileSizeHigh) {
  auto object = zerod::LookupFile(file);
  if (!object) return INVALID_FILE_SIZE;
  struct stat info;
  if (fstat(object->m_fd, &info) != 0) {
    zerod::SetErrnoError(errno);
    return INVALID_FILE_SIZE;
  }
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  if (fileSizeHigh) *fileSizeHigh = static_cast<DWORD>(size >> 32);
  const DWORD low = static_cast<DWORD>(size);
  if (low == INVALID_FILE_SIZE) SetLastError(NO_ERROR);  // tells it from a failure
  return low;
}

ZEROD_WINAPI BOOL WINAPI FlushFileBuffers(HANDLE file) {
  auto object = zerod::LookupFileFor(file, zerod::eAccessWrite);
  if (!object) return FALSE;
  if (fsync(object->m_fd) != 0 && errno != EINVAL) return zerod::SetErrnoError(errno);
  return TRUE;
}

ZEROD_WINAPI BOOL WINAPI DeleteFileA(LPCSTR fileName) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string path = zerod::MapPath(fileName);
  struct stat info;
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (lstat(path.c_str(), &info) != 0) {
    SetLastError(zerod::ErrorFromErrno(errno, path));
    return FALSE;
  }
  if (S_ISDIR(info.st_mode) || (S_ISREG(info.st_mode) && zerod::IsReadOnlyMode(info.st_mode))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Deleting is an open with delete access: a handle that does not share delete refuses it.
  int fd = -1;
  if (S_ISREG(info.st_mode)) {
    bool readWrite;
    fd = zerod::OpenDescriptor(path, O_NOFOLLOW, 0, zerod::eAccessRead, &readWrite);
    if (fd >= 0 &&
        !zerod::JoinShare(fd, zerod::eAccessDelete,
                          zerod::eAccessRead | zerod::eAccessWrite | zerod::eAccessDelete)) {
      close(fd);
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
  }
  const int result = unlink(path.c_str());
  const int error = errno;
  if (fd >= 0) close(fd);
  if (result != 0) {
    SetLastError(zerod::ErrorFromErrno(error, path));
    return FALSE;
  }
  return TRUE;
}

ZEROD_WINAPI BOOL WINAPI MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags) {
  if (!existingFileName || !newFileName || (flags & ~static_cast<DWORD>(MOVEFILE_REPLACE_EXISTING))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string from = zerod::MapPath(existingFileName);
  const std::string to = zerod::MapPath(newFileName);
  if (from.empty() || to.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  struct stat info;
  if (lstat(from.c_str(), &info) != 0) {
    SetLastError(zerod::ErrorFromErrno(errno, from));
    return FALSE;
  }
  if (lstat(to.c_str(), &info) == 0) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    if (S_ISDIR(info.st_mode) || (S_ISREG(info.st_mode) && zerod::IsReadOnlyMode(info.st_mode))) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  if (rename(from.c_str(), to.c_str()) != 0) {
    SetLastError(zerod::ErrorFromErrno(errno, to));
    return FALSE;
  }
  return TRUE;
}

ZEROD_WINAPI BOOL WINAPI LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytesToLockLow,
                                    DWORD bytesToLockHigh, LPOVERLAPPED overlapped) {
  auto object = zerod::LookupFile(file);
  if (!object) return FALSE;
  if (object->m_appendOnly || !(object->m_access & (zerod::eAccessRead | zerod::eAccessWrite))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  zerod::LockRange range = {};
  range.length = (static_cast<uint64_t>(bytesToLockHigh) << 32) | bytesToLockLow;
  if (overlapped)
    range.offset = (static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset;
  range.exclusive = (flags & LOCKFILE_EXCLUSIVE_LOCK) != 0;
  uint64_t last;
  if (reserved != 0 || !overlapped || __builtin_add_overflow(range.offset, range.length, &last)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    // Overlapping an exclusive lock of the same handle could only wait for itself.
    std::lock_guard<std::mutex> guard(object->m_lock);
    for (const zerod::LockRange& held : object->m_locks) {
      const bool overlaps = range.length > 0 && held.length > 0 && held.offset < last &&
                            range.offset < held.offset + held.length;
      if (overlaps && (held.exclusive || range.exclusive)) {
        SetLastError(ERROR_LOCK_VIOLATION);
        return FALSE;
      }
    }
  }
  off_t start, end;
  zerod::LockedSpan(range, &start, &end);
  if (start < end) {
    const int command = (flags & LOCKFILE_FAIL_IMMEDIATELY) ? F_OFD_SETLK : F_OFD_SETLKW;
    const short type = range.exclusive ? F_WRLCK : F_RDLCK;
    if (zerod::RangeLock(object->m_fd, command, type, start, end - start) != 0) {
      const int error = errno;
      SetLastError(error == EAGAIN || error == EACCES ? ERROR_LOCK_VIOLATION
                   : error == EBADF                   ? ERROR_ACCESS_DENIED
                                                      : zerod::ErrorFromErrno(error, ""));
      return FALSE;
    }
  }
  std::lock_guard<std::mutex> guard(object->m_lock);
  object->m_locks.push_back(range);
  return TRUE;
}

ZEROD_WINAPI BOOL WINAPI UnlockFileEx(HANDLE file, DWORD reserved, DWORD bytesToUnlockLow,
                                      DWORD bytesToUnlockHigh, LPOVERLAPPED overlapped) {
  auto object = zerod::LookupFile(file);
  if (!object) return FALSE;
  if (reserved != 0 || !overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const uint64_t offset =
      (static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset;
  const uint64_t length = (static_cast<uint64_t>(bytesToUnlockHigh) << 32) | bytesToUnlockLow;
  std::lock_guard<std::mutex> guard(object->m_lock);
  auto it = std::find_if(
      object->m_locks.begin(), object->m_locks.end(),
      [&](const zerod::LockRange& held) { return held.offset == offset && held.length == length; });
  if (it == object->m_locks.end()) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  const zerod::LockRange removed = *it;
  object->m_locks.erase(it);
  zerod::ReleaseSpan(object->m_fd, removed, object->m_locks);
  return TRUE;
}

ZEROD_WINAPI BOOL WINAPI LockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh,
                                  DWORD bytesToLockLow, DWORD bytesToLockHigh) {
  OVERLAPPED overlapped = {};
  overlapped.Offset = offsetLow;
  overlapped.OffsetHigh = offsetHigh;
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, bytesToLockLow,
                    bytesToLockHigh, &overlapped);
}

ZEROD_WINAPI BOOL WINAPI UnlockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh,
                                    DWORD bytesToUnlockLow, DWORD bytesToUnlockHigh) {
  OVERLAPPED overlapped = {};
  overlapped.Offset = offsetLow;
  overlapped.OffsetHigh = offsetHigh;
  return UnlockFileEx(file, 0, bytesToUnlockLow, bytesToUnlockHigh, &overlapped);
}
