#include "foundation/KesFile.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/platform/file_fixtures.h"

namespace {

using zerod_test::ScratchDir;

const UINT kReadDenyWrite = 0x0020;
const UINT kCreateWrite = 0x1001;
const UINT kCreateWriteBinary = 0x9001;

// Runs the operation, which must throw; gives the exception's cause and error and frees it.
template <class TOperation>
std::pair<int, LONG> Thrown(TOperation operation, CString* pFileName = nullptr) {
  try {
    operation();
  } catch (CKesFileException* e) {
    std::pair<int, LONG> result(e->m_cause, e->m_lOsError);
    if (pFileName) *pFileName = e->m_strFileName;
    e->Delete();
    return result;
  }
  ADD_FAILURE() << "no exception";
  return {-1, -1};
}

std::string ReadAll(const std::string& path) {
  CKesFile file;
  if (!file.Open(path.c_str(), kReadDenyWrite)) return "<cannot open>";
  std::string text(static_cast<size_t>(file.GetLength()), '\0');
  if (!text.empty()) text.resize(file.Read(text.data(), static_cast<UINT>(text.size())));
  return text;
}

void WriteFile(const std::string& path, const std::string& text, UINT nFlags = kCreateWrite) {
  CKesFile file;
  ASSERT_TRUE(file.Open(path.c_str(), nFlags));
  file.Write(text.data(), static_cast<UINT>(text.size()));
  file.Close();
}

TEST(KesFileOpen, FailureFillsTheRecordAndDoesNotThrow) {
  ScratchDir dir;
  const struct {
    std::string path;
    UINT nFlags;
    int cause;
    LONG lError;
  } cases[] = {
      {dir.Path("missing.ui"), kReadDenyWrite, CKesFileException::fileNotFound,
       ERROR_FILE_NOT_FOUND},
      {dir.Path("no-dir/x.ui"), kReadDenyWrite, CKesFileException::badPath, ERROR_PATH_NOT_FOUND},
      {dir.Path("no-dir/x.ui"), kCreateWrite, CKesFileException::badPath, ERROR_PATH_NOT_FOUND},
      {dir.Path("x"), 0x0003, CKesFileException::genericException, ERROR_INVALID_PARAMETER},
      {dir.Path("x"), 0x1051, CKesFileException::genericException, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    CKesFile file;
    CKesFileException error;
    SetLastError(0);
    EXPECT_FALSE(file.Open(c.path.c_str(), c.nFlags, &error)) << c.path;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.lError)) << c.path;
    EXPECT_EQ(error.m_cause, c.cause) << c.path;
    EXPECT_EQ(error.m_lOsError, c.lError) << c.path;
    EXPECT_STREQ(error.m_strFileName, c.path.c_str());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.Open(c.path.c_str(), c.nFlags));  // without a record
  }
}

TEST(KesFileOpen, CreateWriteReadBackAndTruncate) {
  ScratchDir dir;
  const std::string path = dir.WinPath("vrtinfo.ui");  // backslashes, as the product writes them
  WriteFile(path, "first contents");
  EXPECT_EQ(ReadAll(path), "first contents");
  WriteFile(path, "second", kCreateWriteBinary);  // truncates
  EXPECT_EQ(ReadAll(path), "second");
  {
    CKesFile file;
    ASSERT_TRUE(file.Open(path.c_str(),
                          CKesFile::modeCreate | CKesFile::modeNoTruncate | CKesFile::modeWrite));
    EXPECT_EQ(file.SeekToEnd(), 6u);
    file.Write("+more", 5);
  }
  EXPECT_EQ(ReadAll(path), "second+more");
  CKesFile file(path.c_str(), kReadDenyWrite);
  EXPECT_STREQ(file.GetFilePath(), path.c_str());
  EXPECT_STREQ(file.GetFileName(), "vrtinfo.ui");
}

TEST(KesFileOpen, SharingIsHonouredBetweenHandles) {
  ScratchDir dir;
  const std::string path = dir.Path("shared.ui");
  WriteFile(path, "data");
  CKesFile reader;
  ASSERT_TRUE(reader.Open(path.c_str(), kReadDenyWrite));

  CKesFile writer;
  CKesFileException error;
  EXPECT_FALSE(writer.Open(path.c_str(), kCreateWrite, &error));
  EXPECT_EQ(error.m_cause, CKesFileException::sharingViolation);
  EXPECT_EQ(error.m_lOsError, ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(writer.Open(path.c_str(), CKesFile::modeRead | CKesFile::shareExclusive));

  CKesFile secondReader;
  EXPECT_TRUE(secondReader.Open(path.c_str(), kReadDenyWrite));
  EXPECT_FALSE(secondReader.Open(path.c_str(), kReadDenyWrite));  // already open: stays open
  EXPECT_TRUE(secondReader.IsOpen());
  secondReader.Close();
  reader.Close();
  EXPECT_TRUE(writer.Open(path.c_str(), kCreateWrite | CKesFile::shareExclusive));
}

TEST(KesFileOpen, DestructorClosesTheHandle) {
  ScratchDir dir;
  const std::string path = dir.Path("closed.ui");
  {
    CKesFile file(path.c_str(), kCreateWrite | CKesFile::shareExclusive);
    file.Write("x", 1);
  }
  CKesFile again;
  EXPECT_TRUE(again.Open(path.c_str(), CKesFile::modeReadWrite | CKesFile::shareExclusive));
}

TEST(KesFileErrors, ConstructorThrowsWhenTheFileCannotBeOpened) {
  ScratchDir dir;
  const std::string path = dir.Path("absent.ui");
  CString strFileName;
  const auto thrown = Thrown([&] { CKesFile file(path.c_str(), kReadDenyWrite); }, &strFileName);
  EXPECT_EQ(thrown.first, CKesFileException::fileNotFound);
  EXPECT_EQ(thrown.second, ERROR_FILE_NOT_FOUND);
  EXPECT_STREQ(strFileName, path.c_str());
}

TEST(KesFileErrors, OperationsThrowFileExceptionPointers) {
  ScratchDir dir;
  const std::string path = dir.Path("ops.bin");
  CKesFile writer(path.c_str(), kCreateWriteBinary);
  char buffer[8];
  CString strFileName;
  auto thrown = Thrown([&] { writer.Read(buffer, sizeof(buffer)); }, &strFileName);
  EXPECT_EQ(thrown.first, CKesFileException::accessDenied);
  EXPECT_EQ(thrown.second, ERROR_ACCESS_DENIED);
  EXPECT_STREQ(strFileName, path.c_str());
  thrown = Thrown([&] { writer.Seek(-1, CKesFile::begin); });
  EXPECT_EQ(thrown.first, CKesFileException::badSeek);
  EXPECT_EQ(thrown.second, ERROR_NEGATIVE_SEEK);
  thrown = Thrown([&] { writer.Seek(0, 7); });
  EXPECT_EQ(thrown.second, ERROR_INVALID_PARAMETER);
  writer.Close();

  CKesFile reader(path.c_str(), kReadDenyWrite);
  thrown = Thrown([&] { reader.Write("x", 1); });
  EXPECT_EQ(thrown.first, CKesFileException::accessDenied);
  thrown = Thrown([&] { reader.SetLength(10); });
  EXPECT_EQ(thrown.first, CKesFileException::accessDenied);
  reader.Close();

  // A closed file: the operations fail like Windows on an invalid handle.
  const struct {
    const char* pszName;
    void (*operation)(CKesFile&);
  } closed[] = {
      {"Read",
       [](CKesFile& f) {
         char c;
         f.Read(&c, 1);
       }},
      {"Write", [](CKesFile& f) { f.Write("x", 1); }},
      {"Seek", [](CKesFile& f) { f.Seek(0, CKesFile::begin); }},
      {"GetLength", [](CKesFile& f) { f.GetLength(); }},
      {"GetPosition", [](CKesFile& f) { f.GetPosition(); }},
  };
  for (const auto& c : closed) {
    thrown = Thrown([&] { c.operation(reader); });
    EXPECT_EQ(thrown.first, CKesFileException::invalidFile) << c.pszName;
    EXPECT_EQ(thrown.second, ERROR_INVALID_HANDLE) << c.pszName;
  }
  reader.Flush();  // nothing to flush, nothing to close: no exception
  reader.Close();
  reader.Abort();
}

TEST(KesFileData, ReadSeekLengthAndSetLength) {
  ScratchDir dir;
  const std::string path = dir.Path("data.bin");
  CKesFile file(path.c_str(), CKesFile::modeCreate | CKesFile::modeReadWrite);
  file.Write("0123456789", 10);
  file.Flush();
  EXPECT_EQ(file.GetLength(), 10u);
  EXPECT_EQ(file.GetPosition(), 10u);
  EXPECT_EQ(file.Seek(-4, CKesFile::end), 6u);
  char buffer[8] = {};
  EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 4u);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 0u);  // at the end
  EXPECT_EQ(file.Seek(-8, CKesFile::current), 2u);
  EXPECT_EQ(file.Read(buffer, 3), 3u);
  EXPECT_EQ(std::string(buffer, 3), "234");
  file.SetLength(4);
  EXPECT_EQ(file.GetLength(), 4u);
  file.SeekToBegin();
  EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 4u);
  EXPECT_EQ(file.Read(buffer, 0), 0u);
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(ReadAll(path), "0123");
}

}  // namespace
