#include <windows.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "tests/platform/file_fixtures.h"

using zerod_test::ChildProcess;
using zerod_test::ReadText;
using zerod_test::ScratchDir;
using zerod_test::WriteText;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kWhole = 0xFFFFFFFF;

HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING,
            DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  return CreateFileA(path.c_str(), access, share, nullptr, disposition, attributes, nullptr);
}

std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
  return text;
}

// Reads the whole file through a handle from its current position.
std::string ReadAll(HANDLE file) {
  std::string text;
  char buffer[64];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
    text.append(buffer, read);
  return text;
}

bool Write(HANDLE file, const std::string& text) {
  DWORD written = 0;
  return WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

TEST(CreateFile, DispositionsOnExistingAndMissingFiles) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;
    const char* content;  // afterwards, null when the file does not exist
  } cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("disposition " + std::to_string(c.disposition) +
                 (c.exists ? " existing" : " missing"));
    ScratchDir dir;
    if (c.exists) WriteText(dir.Path("f"), "old");
    SetLastError(12345);
    HANDLE file = Open(dir.WinPath("f"), GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(GetLastError(), c.error);
    if (file != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(file));
    }
    struct stat info;
    ASSERT_EQ(stat(dir.Path("f").c_str(), &info) == 0, c.content != nullptr);
    if (c.content) {
      EXPECT_EQ(ReadText(dir.Path("f")), c.content);
    }
  }
}

TEST(CreateFile, FailuresGiveWindowsErrors) {
  ScratchDir dir;
  WriteText(dir.Path("file"), "x");
  WriteText(dir.Path("readonly"), "x");
  chmod(dir.Path("readonly").c_str(), 0444);
  mkdir(dir.Path("sub").c_str(), 0755);
  struct Case {
    std::string path;
    DWORD access;
    DWORD disposition;
    DWORD error;
  } cases[] = {
      {dir.WinPath("missing"), GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {dir.WinPath("nodir\\f"), GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {dir.WinPath("nodir\\f"), GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {dir.WinPath("file\\f"), GENERIC_WRITE, OPEN_ALWAYS, ERROR_PATH_NOT_FOUND},
      {dir.WinPath("sub"), GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {dir.WinPath("sub"), GENERIC_WRITE, OPEN_ALWAYS, ERROR_ACCESS_DENIED},
      {dir.WinPath("readonly"), GENERIC_WRITE, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {dir.WinPath("readonly"), GENERIC_READ, CREATE_ALWAYS, ERROR_ACCESS_DENIED},
      {dir.WinPath("readonly"), DELETE, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {dir.WinPath("file"), GENERIC_READ, TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER},
      {dir.WinPath("file"), GENERIC_READ, 0, ERROR_INVALID_PARAMETER},
      {dir.WinPath("file"), GENERIC_READ, 6, ERROR_INVALID_PARAMETER},
      {"", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {dir.WinPath(std::string(300, 'n')), GENERIC_READ, OPEN_EXISTING, ERROR_FILENAME_EXCED_RANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " disposition " + std::to_string(c.disposition));
    SetLastError(0);
    EXPECT_EQ(Open(c.path, c.access, kShareAll, c.disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(ReadText(dir.Path("readonly")), "x");
  SetLastError(0);
  EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  HANDLE readable = Open(dir.WinPath("readonly"), GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(readable, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadAll(readable), "x");
  CloseHandle(readable);
}

TEST(CreateFile, DrivePrefixMapsThroughTheSetting) {
  ScratchDir dir;
  setenv("ZEROD_DRIVE_Q", (dir.Root() + "/").c_str(), 1);
  HANDLE file = Open("q:\\made.txt", GENERIC_WRITE, 0, CREATE_NEW);
  unsetenv("ZEROD_DRIVE_Q");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Write(file, "drive"));
  CloseHandle(file);
  EXPECT_EQ(ReadText(dir.Path("made.txt")), "drive");

  // Without the setting the drive is dropped: "Q:\<absolute path>" is that path.
  file = Open("Q:" + dir.WinPath("made.txt"), GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadAll(file), "drive");
  CloseHandle(file);
}

TEST(CreateFile, TrailByteOfADoubleByteCharacterIsNoSeparator) {
  ScratchDir dir;
  const std::string name = "\x95\x5c.txt";  // a kanji whose second byte is a backslash
  setenv("ZEROD_ACP", "932", 1);
  HANDLE file = Open(dir.WinPath(name), GENERIC_WRITE, 0, CREATE_NEW);
  unsetenv("ZEROD_ACP");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  struct stat info;
  EXPECT_EQ(stat(dir.Path(name).c_str(), &info), 0);
}

TEST(CreateFile, ReadOnlyAttributeCreatesAReadOnlyFileStillWritableByItsCreator) {
  ScratchDir dir;
  HANDLE file = Open(dir.WinPath("ro"), GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_READONLY);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Write(file, "data"));
  CloseHandle(file);
  EXPECT_EQ(GetFileAttributesA(dir.WinPath("ro").c_str()),
            static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(ReadText(dir.Path("ro")), "data");
}

struct ShareCase {
  DWORD firstAccess, firstShare, secondAccess, secondShare;
  bool secondOpens;
};

// Windows' rule: the new access must be shared by every open handle, and every open handle's
// access must be shared by the new one. Handles without data access take no part.
const ShareCase kShareCases[] = {
    {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
    {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
    {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ, false},
    {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_WRITE,
     FILE_SHARE_READ | FILE_SHARE_WRITE, true},
    {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
    {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
    {GENERIC_READ | GENERIC_WRITE, 0, GENERIC_READ, kShareAll, false},
    {GENERIC_READ, kShareAll, DELETE, kShareAll, true},
    {GENERIC_READ, FILE_SHARE_READ, DELETE, kShareAll, false},
    {0, 0, GENERIC_READ | GENERIC_WRITE, 0, true},
    {GENERIC_READ | GENERIC_WRITE, 0, 0, 0, true},
    // Appending is writing, as far as sharing goes.
    {FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_APPEND_DATA,
     FILE_SHARE_READ | FILE_SHARE_WRITE, true},
    {FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ, false},
    {GENERIC_READ, FILE_SHARE_READ, FILE_APPEND_DATA, kShareAll, false},
};

std::string Describe(const ShareCase& c) {
  return "first " + Hex(c.firstAccess) + "/" + Hex(c.firstShare) + ", second " +
         Hex(c.secondAccess) + "/" + Hex(c.secondShare);
}

TEST(ShareMode, ConflictsBetweenHandlesOfOneProcess) {
  ScratchDir dir;
  const std::string path = dir.WinPath("shared");
  WriteText(dir.Path("shared"), "content");
  for (const ShareCase& c : kShareCases) {
    SCOPED_TRACE(Describe(c));
    HANDLE first = Open(path, c.firstAccess, c.firstShare);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    SetLastError(0);
    HANDLE second = Open(path, c.secondAccess, c.secondShare);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens);
    if (second != INVALID_HANDLE_VALUE) {
      CloseHandle(second);
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    CloseHandle(first);
    // Closing the first handle ends its claims.
    second = Open(path, c.secondAccess, c.secondShare);
    EXPECT_NE(second, INVALID_HANDLE_VALUE);
    CloseHandle(second);
  }
}

TEST(ShareMode, ConflictsWithHandlesOfAnotherProcess) {
  ScratchDir dir;
  const std::string path = dir.WinPath("shared");
  WriteText(dir.Path("shared"), "content");
  for (const ShareCase& c : kShareCases) {
    SCOPED_TRACE(Describe(c));
    {  // the other process holds the first handle
      ChildProcess holder({ZEROD_FILE_HELPER, "hold", path, Hex(c.firstAccess), Hex(c.firstShare)});
      ASSERT_EQ(holder.ReadLine(), "183");  // opened, ERROR_ALREADY_EXISTS of OPEN_ALWAYS
      HANDLE second = Open(path, c.secondAccess, c.secondShare);
      EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens);
      if (second == INVALID_HANDLE_VALUE) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
      } else {
        CloseHandle(second);
      }
      holder.CloseInput();
      EXPECT_EQ(holder.Wait(), 0);
    }
    {  // this process holds the first handle, the other one opens
      HANDLE first = Open(path, c.firstAccess, c.firstShare);
      ASSERT_NE(first, INVALID_HANDLE_VALUE);
      ChildProcess opener(
          {ZEROD_FILE_HELPER, "open", path, Hex(c.secondAccess), Hex(c.secondShare)});
      const std::string error = opener.ReadLine();
      EXPECT_EQ(opener.Wait(), c.secondOpens ? 0 : 1);
      EXPECT_EQ(error, c.secondOpens ? "183" : "32");
      CloseHandle(first);
    }
  }
}

TEST(ShareMode, AKilledProcessLeavesNoClaimBehind) {
  ScratchDir dir;
  const std::string path = dir.WinPath("exclusive");
  ChildProcess holder({ZEROD_FILE_HELPER, "hold", path, Hex(GENERIC_READ | GENERIC_WRITE), "0"});
  ASSERT_EQ(holder.ReadLine(), "0");  // created
  EXPECT_EQ(Open(path, GENERIC_READ, kShareAll), INVALID_HANDLE_VALUE);
  holder.Kill();
  EXPECT_EQ(holder.Wait(), -1);
  HANDLE file = Open(path, GENERIC_READ | GENERIC_WRITE, 0);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
}

TEST(ShareMode, RefusedOpenLeavesTheFileAlone) {
  ScratchDir dir;
  WriteText(dir.Path("keep"), "content");
  HANDLE holder = Open(dir.WinPath("keep"), GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  for (DWORD disposition : {CREATE_ALWAYS, TRUNCATE_EXISTING}) {
    EXPECT_EQ(Open(dir.WinPath("keep"), GENERIC_WRITE, kShareAll, disposition),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  EXPECT_FALSE(DeleteFileA(dir.WinPath("keep").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(holder);
  EXPECT_EQ(ReadText(dir.Path("keep")), "content");

  // A handle that shares delete lets the file go.
  holder = Open(dir.WinPath("keep"), GENERIC_READ, kShareAll);
  EXPECT_TRUE(DeleteFileA(dir.WinPath("keep").c_str()));
  CloseHandle(holder);
  EXPECT_EQ(GetFileAttributesA(dir.WinPath("keep").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(FileIo, ReadWritePositionAndSize) {
  ScratchDir dir;
  HANDLE file = Open(dir.WinPath("io"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Write(file, "hello world"));
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(file, &high), 11u);
  EXPECT_EQ(high, 0u);

  struct Move {
    LONG distance;
    DWORD method;
    DWORD position;
  } moves[] = {{3, FILE_BEGIN, 3}, {2, FILE_CURRENT, 5}, {-1, FILE_CURRENT, 4},
               {-5, FILE_END, 6},  {0, FILE_END, 11},    {20, FILE_BEGIN, 20}};
  for (const Move& m : moves) {
    EXPECT_EQ(SetFilePointer(file, m.distance, nullptr, m.method), m.position)
        << m.distance << " from " << m.method;
  }
  // A move before the start fails and keeps the position.
  SetLastError(0);
  EXPECT_EQ(SetFilePointer(file, -21, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 20u);
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, 3), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  EXPECT_EQ(SetFilePointer(file, 6, nullptr, FILE_BEGIN), 6u);
  EXPECT_EQ(ReadAll(file), "world");
  DWORD read = 99;
  char byte;
  EXPECT_TRUE(ReadFile(file, &byte, 1, &read, nullptr));  // at the end: success, nothing read
  EXPECT_EQ(read, 0u);

  // Writing past the end fills the gap with zeros; SetEndOfFile cuts at the position.
  EXPECT_EQ(SetFilePointer(file, 13, nullptr, FILE_BEGIN), 13u);
  ASSERT_TRUE(Write(file, "!"));
  EXPECT_EQ(GetFileSize(file, nullptr), 14u);
  EXPECT_EQ(SetFilePointer(file, 5, nullptr, FILE_BEGIN), 5u);
  EXPECT_TRUE(SetEndOfFile(file));
  EXPECT_EQ(GetFileSize(file, nullptr), 5u);
  EXPECT_TRUE(FlushFileBuffers(file));

  // An OVERLAPPED gives the offset of the operation.
  OVERLAPPED at = {};
  at.Offset = 1;
  char two[2];
  EXPECT_TRUE(ReadFile(file, two, 2, &read, &at));
  EXPECT_EQ(std::string(two, read), "el");
  CloseHandle(file);
  EXPECT_EQ(ReadText(dir.Path("io")), "hello");
}

// An append-only handle writes at the end as it is when it writes, wherever its position and
// whatever another handle wrote meanwhile; it can neither cut the file nor lock a range.
TEST(FileIo, AppendOnlyHandleWritesAtTheEnd) {
  ScratchDir dir;
  const std::string path = dir.WinPath("append");
  HANDLE writer =
      Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_NEW);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Write(writer, "abc"));
  HANDLE appender = Open(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(appender, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Write(appender, "1"));
  ASSERT_TRUE(Write(writer, "de"));  // at the writer's position 3: over the "1"
  EXPECT_EQ(SetFilePointer(appender, 0, nullptr, FILE_BEGIN), 0u);
  ASSERT_TRUE(Write(appender, "2"));
  EXPECT_EQ(GetFileSize(appender, nullptr), 6u);

  SetLastError(0);
  EXPECT_FALSE(SetEndOfFile(appender));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  OVERLAPPED at = {};
  SetLastError(0);
  EXPECT_FALSE(LockFileEx(appender, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  char byte;
  DWORD read = 0;
  EXPECT_FALSE(ReadFile(appender, &byte, 1, &read, nullptr));  // no read access
  CloseHandle(appender);
  CloseHandle(writer);
  EXPECT_EQ(ReadText(dir.Path("append")), "abcde2");
}

TEST(FileIo, PositionsAndSizesBeyondFourGigabytes) {
  ScratchDir dir;
  HANDLE file = Open(dir.WinPath("big"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  LONG high = 1;
  EXPECT_EQ(SetFilePointer(file, 16, &high, FILE_BEGIN), 16u);
  EXPECT_EQ(high, 1);
  ASSERT_TRUE(SetEndOfFile(file));  // sparse
  DWORD sizeHigh = 0;
  EXPECT_EQ(GetFileSize(file, &sizeHigh), 16u);
  EXPECT_EQ(sizeHigh, 1u);
  high = -1;  // 8 - 2^32 from the end
  EXPECT_EQ(SetFilePointer(file, 8, &high, FILE_END), 24u);
  EXPECT_EQ(high, 0);
  // Without the high part a position that does not fit 32 bits is refused.
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(file);
}

TEST(FileIo, OperationsCheckTheHandleAndItsAccess) {
  ScratchDir dir;
  WriteText(dir.Path("f"), "abc");
  HANDLE reader = Open(dir.WinPath("f"), GENERIC_READ, kShareAll);
  HANDLE writer = Open(dir.WinPath("f"), GENERIC_WRITE, kShareAll);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  char buffer[4];
  DWORD count = 5;
  SetLastError(0);
  EXPECT_FALSE(ReadFile(writer, buffer, 3, &count, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(count, 0u);
  for (auto denied :
       {+[](HANDLE h) { return Write(h, "x") ? TRUE : FALSE; },
        +[](HANDLE h) { return SetEndOfFile(h); }, +[](HANDLE h) { return FlushFileBuffers(h); }}) {
    SetLastError(0);
    EXPECT_FALSE(denied(reader));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(ReadText(dir.Path("f")), "abc");

  const HANDLE bogus = reinterpret_cast<HANDLE>(0x7770);
  SetLastError(0);
  EXPECT_FALSE(ReadFile(bogus, buffer, 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetFileSize(bogus, nullptr), INVALID_FILE_SIZE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(SetFilePointer(bogus, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  EXPECT_TRUE(CloseHandle(reader));
  EXPECT_FALSE(CloseHandle(reader));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(writer);
}

TEST(FileAttributes, ReportAndSetReadOnly) {
  ScratchDir dir;
  WriteText(dir.Path("f"), "x");
  mkdir(dir.Path("d").c_str(), 0755);
  const std::string file = dir.WinPath("f");
  EXPECT_EQ(GetFileAttributesA(file.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesA(dir.WinPath("d").c_str()),
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));

  ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesA(file.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(Open(file, GENERIC_WRITE, kShareAll), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DeleteFileA(file.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesA(file.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  HANDLE writer = Open(file, GENERIC_WRITE, kShareAll);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  CloseHandle(writer);

  struct Missing {
    std::string path;
    DWORD error;
  } missing[] = {{dir.WinPath("none"), ERROR_FILE_NOT_FOUND},
                 {dir.WinPath("none\\f"), ERROR_PATH_NOT_FOUND}};
  for (const Missing& m : missing) {
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesA(m.path.c_str()), INVALID_FILE_ATTRIBUTES) << m.path;
    EXPECT_EQ(GetLastError(), m.error) << m.path;
    EXPECT_FALSE(SetFileAttributesA(m.path.c_str(), FILE_ATTRIBUTE_NORMAL)) << m.path;
    EXPECT_EQ(GetLastError(), m.error) << m.path;
  }
}

TEST(Directories, CreateRemoveAndDeleteErrors) {
  ScratchDir dir;
  WriteText(dir.Path("file"), "x");
  const std::string made = dir.WinPath("made\\");
  EXPECT_TRUE(CreateDirectoryA(made.c_str(), nullptr));  // a trailing backslash is fine
  EXPECT_EQ(GetFileAttributesA(dir.WinPath("made").c_str()),
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  WriteText(dir.Path("made/inside"), "x");

  struct Case {
    const char* what;
    BOOL (*call)(LPCSTR);
    std::string path;
    DWORD error;
  } cases[] = {
      {"create existing", [](LPCSTR p) { return CreateDirectoryA(p, nullptr); },
       dir.WinPath("made"), ERROR_ALREADY_EXISTS},
      {"create over a file", [](LPCSTR p) { return CreateDirectoryA(p, nullptr); },
       dir.WinPath("file"), ERROR_ALREADY_EXISTS},
      {"create without parent", [](LPCSTR p) { return CreateDirectoryA(p, nullptr); },
       dir.WinPath("no\\child"), ERROR_PATH_NOT_FOUND},
      {"remove non-empty", RemoveDirectoryA, dir.WinPath("made"), ERROR_DIR_NOT_EMPTY},
      {"remove a file", RemoveDirectoryA, dir.WinPath("file"), ERROR_DIRECTORY},
      {"remove missing", RemoveDirectoryA, dir.WinPath("none"), ERROR_FILE_NOT_FOUND},
      {"remove without parent", RemoveDirectoryA, dir.WinPath("no\\child"), ERROR_PATH_NOT_FOUND},
      {"delete a directory", DeleteFileA, dir.WinPath("made"), ERROR_ACCESS_DENIED},
      {"delete missing", DeleteFileA, dir.WinPath("none"), ERROR_FILE_NOT_FOUND},
      {"delete without parent", DeleteFileA, dir.WinPath("no\\f"), ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(c.call(c.path.c_str())) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  EXPECT_TRUE(DeleteFileA(dir.WinPath("made\\inside").c_str()));
  EXPECT_TRUE(RemoveDirectoryA(dir.WinPath("made").c_str()));
  EXPECT_EQ(GetFileAttributesA(dir.WinPath("made").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(LockFile, RangesConflictBetweenHandles) {
  ScratchDir dir;
  const std::string path = dir.WinPath("locked");
  HANDLE first = Open(path, GENERIC_READ | GENERIC_WRITE, kShareAll, CREATE_NEW);
  HANDLE second = Open(path, GENERIC_READ | GENERIC_WRITE, kShareAll);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  OVERLAPPED at10 = {};
  at10.Offset = 10;
  OVERLAPPED at15 = {};
  at15.Offset = 15;
  OVERLAPPED at20 = {};
  at20.Offset = 20;
  const DWORD now = LOCKFILE_FAIL_IMMEDIATELY;
  const DWORD exclusiveNow = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;

  ASSERT_TRUE(LockFileEx(first, exclusiveNow, 0, 10, 0, &at10));  // [10, 20)
  EXPECT_FALSE(LockFileEx(second, now, 0, 10, 0, &at15));         // overlaps
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
  EXPECT_TRUE(LockFileEx(second, exclusiveNow, 0, 10, 0, &at20));  // [20, 30) is free
  EXPECT_FALSE(LockFileEx(first, exclusiveNow, 0, 1, 0, &at15));   // its own range too
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
  EXPECT_FALSE(UnlockFileEx(first, 0, 5, 0, &at10));  // not the locked range
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
  EXPECT_TRUE(UnlockFileEx(first, 0, 10, 0, &at10));
  EXPECT_TRUE(UnlockFileEx(second, 0, 10, 0, &at20));

  // Shared locks share; an exclusive one waits until the last of them is gone.
  EXPECT_TRUE(LockFileEx(first, now, 0, 10, 0, &at10));
  EXPECT_TRUE(LockFileEx(first, now, 0, 10, 0, &at15));  // own shared overlap
  EXPECT_TRUE(LockFileEx(second, now, 0, 5, 0, &at10));
  EXPECT_TRUE(UnlockFileEx(second, 0, 5, 0, &at10));
  EXPECT_TRUE(UnlockFileEx(first, 0, 10, 0, &at10));
  EXPECT_FALSE(LockFileEx(second, exclusiveNow, 0, 1, 0, &at15));  // [15, 25) still held
  EXPECT_TRUE(LockFileEx(second, exclusiveNow, 0, 5, 0, &at10));   // [10, 15) is free again
  EXPECT_TRUE(LockFile(first, 40, 0, 1, 0));
  EXPECT_FALSE(LockFile(second, 40, 0, 1, 0));
  EXPECT_TRUE(UnlockFile(first, 40, 0, 1, 0));

  // Closing a handle releases its locks.
  CloseHandle(first);
  EXPECT_TRUE(LockFileEx(second, exclusiveNow, 0, 10, 0, &at15));
  SetLastError(0);
  EXPECT_FALSE(LockFileEx(second, exclusiveNow, 1, 10, 0, &at20));  // reserved must be 0
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(second);
}

TEST(LockFile, WholeFileLockWaitsForAnotherProcess) {
  ScratchDir dir;
  const std::string path = dir.WinPath("locked");
  ChildProcess holder({ZEROD_FILE_HELPER, "lock", path});
  ASSERT_EQ(holder.ReadLine(), "locked");
  HANDLE file = Open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  OVERLAPPED whole = {};
  EXPECT_FALSE(LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, kWhole,
                          kWhole, &whole));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
  BOOL locked = FALSE;
  std::thread waiter(
      [&] { locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, kWhole, kWhole, &whole); });
  holder.CloseInput();  // the holder ends and releases
  waiter.join();
  EXPECT_TRUE(locked);
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_TRUE(UnlockFileEx(file, 0, kWhole, kWhole, &whole));
  CloseHandle(file);
}

// Reads a file of length-prefixed records; false when a record is torn.
bool ParseRecords(const std::string& data, std::vector<std::string>* records) {
  size_t at = 0;
  while (at < data.size()) {
    if (data.size() - at < 4) return false;
    uint32_t length;
    std::memcpy(&length, data.data() + at, 4);
    if (data.size() - at - 4 < length) return false;
    records->emplace_back(data.substr(at + 4, length));
    at += 4 + length;
  }
  return true;
}

TEST(LockFile, AppendsOfSeveralProcessesStayWhole) {
  struct Case {
    const char* limit;
    bool everyRecordKept;
  } cases[] = {{"100000000", true}, {"2000", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("limit ") + c.limit);
    ScratchDir dir;
    const std::string path = dir.WinPath("log");
    const int kProcesses = 4, kRecords = 150;
    std::vector<std::unique_ptr<ChildProcess>> writers;
    for (int i = 0; i < kProcesses; ++i) {
      writers.push_back(std::make_unique<ChildProcess>(
          std::vector<std::string>{ZEROD_FILE_HELPER, "append", path, std::to_string(kRecords),
                                   "writer" + std::to_string(i), c.limit}));
    }
    for (auto& writer : writers) EXPECT_EQ(writer->Wait(), 0);

    std::vector<std::string> records;
    ASSERT_TRUE(ParseRecords(ReadText(dir.Path("log")), &records));
    ASSERT_FALSE(records.empty());
    std::map<std::string, int> next;  // each writer's records appear in order
    for (const std::string& record : records) {
      const size_t colon = record.find(':');
      ASSERT_NE(colon, std::string::npos) << record;
      const std::string writer = record.substr(0, colon);
      const int index = std::stoi(record.substr(colon + 1));
      if (c.everyRecordKept) {
        EXPECT_EQ(index, next[writer]) << record;
      } else {
        EXPECT_GE(index, next[writer]) << record;
      }
      next[writer] = index + 1;
    }
    if (c.everyRecordKept) {
      EXPECT_EQ(records.size(), static_cast<size_t>(kProcesses * kRecords));
    } else {
      EXPECT_LE(ReadText(dir.Path("log")).size(), 2000u + 4 + 16);
    }
  }
}

}  // namespace

namespace {

TEST(Files, MoveFileExReplacesInOneStepOrRefuses) {
  zerod_test::ScratchDir dir;
  zerod_test::WriteText(dir.Path("new"), "new text");
  zerod_test::WriteText(dir.Path("old"), "old text");
  EXPECT_FALSE(MoveFileExA(dir.WinPath("new").c_str(), dir.WinPath("old").c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(MoveFileExA(dir.WinPath("new").c_str(), dir.WinPath("old").c_str(),
                          MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(zerod_test::ReadText(dir.Path("old")), "new text");
  EXPECT_EQ(GetFileAttributesA(dir.WinPath("new").c_str()), INVALID_FILE_ATTRIBUTES);

  zerod_test::WriteText(dir.Path("again"), "again");
  ASSERT_TRUE(SetFileAttributesA(dir.WinPath("old").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(MoveFileExA(dir.WinPath("again").c_str(), dir.WinPath("old").c_str(),
                           MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(zerod_test::ReadText(dir.Path("old")), "new text");
  EXPECT_FALSE(MoveFileExA(dir.WinPath("none").c_str(), dir.WinPath("other").c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(MoveFileExA(dir.WinPath("again").c_str(), dir.WinPath("fresh").c_str(), 0));
  EXPECT_EQ(zerod_test::ReadText(dir.Path("fresh")), "again");
}

}  // namespace
