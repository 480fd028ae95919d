#include "foundation/KesObject.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/KesArray.h"
#include "foundation/KesFile.h"
#include "foundation/KesMap.h"

namespace {

TEST(KesObject, RunTimeClassNamesAndKinds) {
  CKesFile file;
  CKesFileException fileException;
  CKesException exception(FALSE);
  CKesStringArray array;
  CKesMapStringToPtr mapPtr;
  CKesMapStringToString mapString;
  const struct {
    const CKesObject* pObject;
    const char* pszName;
  } cases[] = {
      {&file, "CKesFile"},
      {&fileException, "CKesFileException"},
      {&exception, "CKesException"},
      {&array, "CKesStringArray"},
      {&mapPtr, "CKesMapStringToPtr"},
      {&mapString, "CKesMapStringToString"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.pObject->GetClassName(), c.pszName);
    EXPECT_TRUE(c.pObject->IsKindOf(RUNTIME_CLASS(CKesObject))) << c.pszName;
    EXPECT_TRUE(c.pObject->IsKindOf(c.pObject->GetRuntimeClass())) << c.pszName;
  }
  EXPECT_STREQ(RUNTIME_CLASS(CKesObject)->m_lpszClassName, "CKesObject");
  EXPECT_TRUE(fileException.IsKindOf(RUNTIME_CLASS(CKesException)));
  EXPECT_FALSE(exception.IsKindOf(RUNTIME_CLASS(CKesFileException)));
  EXPECT_FALSE(file.IsKindOf(RUNTIME_CLASS(CKesException)));
  EXPECT_FALSE(mapPtr.IsKindOf(RUNTIME_CLASS(CKesMapStringToString)));
  EXPECT_FALSE(array.IsKindOf(nullptr));
}

TEST(KesException, ThrownAsPointersAndDeleted) {
  try {
    CKesFileException::ThrowOsError(ERROR_SHARING_VIOLATION, "C:\\data\\x.bin");
  } catch (CKesException* e) {
    ASSERT_TRUE(e->IsKindOf(RUNTIME_CLASS(CKesFileException)));
    const CKesFileException* pFileException = static_cast<CKesFileException*>(e);
    EXPECT_EQ(pFileException->m_cause, CKesFileException::sharingViolation);
    EXPECT_EQ(pFileException->m_lOsError, ERROR_SHARING_VIOLATION);
    char szMessage[128];
    UINT nHelp = 7;
    EXPECT_TRUE(e->GetErrorMessage(szMessage, sizeof(szMessage), &nHelp));
    EXPECT_STREQ(szMessage, "sharing violation (Windows error 32): C:\\data\\x.bin");
    EXPECT_EQ(nHelp, 0u);
    char szShort[10];
    EXPECT_TRUE(e->GetErrorMessage(szShort, sizeof(szShort)));
    EXPECT_EQ(strlen(szShort), 9u);
    e->Delete();
  }
  char szMessage[16] = "x";
  EXPECT_FALSE(CKesException(FALSE).GetErrorMessage(szMessage, sizeof(szMessage)));
  EXPECT_STREQ(szMessage, "");
}

TEST(KesException, CausesOfWindowsErrors) {
  const struct {
    LONG lError;
    int cause;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, CKesFileException::fileNotFound},
      {ERROR_PATH_NOT_FOUND, CKesFileException::badPath},
      {ERROR_ACCESS_DENIED, CKesFileException::accessDenied},
      {ERROR_SHARING_VIOLATION, CKesFileException::sharingViolation},
      {ERROR_INVALID_HANDLE, CKesFileException::invalidFile},
      {ERROR_NEGATIVE_SEEK, CKesFileException::badSeek},
      {ERROR_DISK_FULL, CKesFileException::diskFull},
      {ERROR_HANDLE_EOF, CKesFileException::endOfFile},
      {NO_ERROR, CKesFileException::none},
      {ERROR_NOT_SUPPORTED, CKesFileException::genericException},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CKesFileException::OsErrorToException(c.lError), c.cause) << c.lError;
}

}  // namespace
