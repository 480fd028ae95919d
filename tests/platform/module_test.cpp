#include <windows.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "tests/platform/file_fixtures.h"

using zerod_test::ScratchDir;
using zerod_test::WriteText;

namespace {

std::string WindowsForm(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// The test library's path, its Windows form, and its name as the code would give it.
const std::string kModulePath = ZEROD_TEST_MODULE;
const std::string kModuleWinPath = WindowsForm(kModulePath);
const std::string kModuleDir = kModulePath.substr(0, kModulePath.rfind('/'));

std::string FileNameOf(HMODULE module) {
  char name[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameA(module, name, sizeof name);
  return std::string(name, length < sizeof name ? length : 0);
}

template <typename F>
F Function(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

TEST(LoadLibrary, DllNamesLoadTheSharedObjectOfTheSameBaseName) {
  HMODULE module = LoadLibraryA(kModulePath.c_str());
  ASSERT_NE(module, nullptr) << kModulePath;
  const std::string names[] = {
      "zerodtestmod.dll",                              // beside the main program
      "zerodtestmod.DLL",                              // any case of the extension
      "zerodtestmod",                                  // no extension: as Windows adds ".dll"
      WindowsForm(kModuleDir) + "\\zerodtestmod.dll",  // a full Windows path
      kModuleWinPath,                                  // the real file in Windows form
  };
  for (const std::string& name : names) {
    EXPECT_EQ(LoadLibraryA(name.c_str()), module) << name;
    EXPECT_EQ(LoadLibraryExA(name.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), module) << name;
  }
  for (size_t i = 0; i < 2 * std::size(names); ++i) EXPECT_TRUE(FreeLibrary(module));

  auto answer = Function<int (*)()>(module, "ZerodTestAnswer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(LoadLibrary, FreeLibraryCountsLoadsLikeWindows) {
  HMODULE first = LoadLibraryA(kModuleWinPath.c_str());
  ASSERT_NE(first, nullptr);
  auto bump = Function<int (*)()>(first, "ZerodTestBump");
  ASSERT_NE(bump, nullptr);
  EXPECT_EQ(bump(), 1);
  EXPECT_EQ(LoadLibraryA("zerodtestmod.dll"), first);
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(GetModuleHandleA("zerodtestmod.dll"), first);  // one load left
  EXPECT_EQ(bump(), 2);
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(GetModuleHandleA("zerodtestmod.dll"), nullptr);  // unloaded
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_FALSE(FreeLibrary(first));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetProcAddress(first, "ZerodTestBump"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

  HMODULE again = LoadLibraryA("zerodtestmod.dll");
  ASSERT_NE(again, nullptr);
  bump = Function<int (*)()>(again, "ZerodTestBump");
  ASSERT_NE(bump, nullptr);
  EXPECT_EQ(bump(), 1);  // loaded afresh
  EXPECT_TRUE(FreeLibrary(again));
}

TEST(LoadLibrary, FailuresGiveWindowsErrors) {
  ScratchDir dir;
  WriteText(dir.Path("text.so"), "this is no library at all, just some text");
  WriteText(dir.Path("other.so"), std::string("\x7f"
                                              "ELF\x01\x01\x01",
                                              7) +
                                      std::string(60, '\0'));
  struct Case {
    std::string name;
    DWORD error;
  } cases[] = {
      {"zerodnosuch.dll", ERROR_MOD_NOT_FOUND},
      {dir.WinPath("nosuch.dll"), ERROR_MOD_NOT_FOUND},
      {dir.WinPath("nodir\\nosuch.dll"), ERROR_MOD_NOT_FOUND},
      {dir.WinPath("text.dll"), ERROR_BAD_EXE_FORMAT},
      {dir.WinPath("other.dll"), ERROR_BAD_EXE_FORMAT},   // a 32-bit ELF file
      {"zerodtestunresolved.dll", ERROR_PROC_NOT_FOUND},  // a function it needs is missing
      {"", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(c.name.c_str()), nullptr) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(LoadLibraryExA("zerodtestmod.dll", reinterpret_cast<HANDLE>(4), 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(LoadLibraryExA("zerodtestmod.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST(GetProcAddress, FindsOnlyWhatTheModuleItselfExports) {
  HMODULE module = LoadLibraryA("zerodtestmod.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_NE(GetProcAddress(module, "ZerodTestAnswer"), nullptr);
  const char* missing[] = {"ZerodTestMissing", "zerodtestanswer", "malloc", "CreateFileA", ""};
  for (const char* name : missing) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, name), nullptr) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND)) << name;
  }
  EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(1)), nullptr);  // no ordinals
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(0x1234), "ZerodTestAnswer"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(GetModuleFileName, GivesTheFullPathAndCutsLikeWindows) {
  HMODULE module = LoadLibraryA("zerodtestmod.dll");
  ASSERT_NE(module, nullptr);
  char real[PATH_MAX];
  ASSERT_NE(realpath(kModulePath.c_str(), real), nullptr);
  const std::string full = WindowsForm(real);
  EXPECT_EQ(FileNameOf(module), full);

  const DWORD length = static_cast<DWORD>(full.size());
  struct Case {
    DWORD size;
    DWORD result;
    std::string text;
    DWORD error;  // ERROR_SUCCESS: the last error stays as it was
  } cases[] = {
      {length + 1, length, full, ERROR_SUCCESS},
      {length, length, full.substr(0, length - 1), ERROR_INSUFFICIENT_BUFFER},
      {5, 5, full.substr(0, 4), ERROR_INSUFFICIENT_BUFFER},
      {1, 1, "", ERROR_INSUFFICIENT_BUFFER},
  };
  for (const Case& c : cases) {
    std::string buffer(c.size + 8, '#');
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetModuleFileNameA(module, buffer.data(), c.size), c.result) << c.size;
    EXPECT_EQ(std::string(buffer.c_str()), c.text) << c.size;
    EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer at size " << c.size;
    EXPECT_EQ(GetLastError(), c.error) << c.size;
  }
  char none[1] = {'#'};
  EXPECT_EQ(GetModuleFileNameA(module, none, 0), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(none[0], '#');
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetModuleFileNameA(module, none, sizeof none), 0u);  // no longer loaded
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

  // No module: the main program.
  char program[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", program, sizeof program - 1), 0);
  EXPECT_EQ(FileNameOf(nullptr), WindowsForm(program));
  EXPECT_EQ(FileNameOf(GetModuleHandleA(nullptr)), WindowsForm(program));
}

TEST(GetModuleHandle, FindsLoadedModulesWithoutLoadingThem) {
  EXPECT_EQ(GetModuleHandleA("zerodtestmod.dll"), nullptr);
  HMODULE module = LoadLibraryA(kModulePath.c_str());
  ASSERT_NE(module, nullptr);
  for (const std::string& name :
       {std::string("zerodtestmod.dll"), std::string("ZERODTESTMOD.DLL"), kModuleWinPath}) {
    EXPECT_EQ(GetModuleHandleA(name.c_str()), module) << name;
  }

  // From an address inside it, as a library finds itself; counted unless asked not to.
  auto answer = GetProcAddress(module, "ZerodTestAnswer");
  HMODULE found = nullptr;
  ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                 reinterpret_cast<LPCSTR>(answer), &found));
  EXPECT_EQ(found, module);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetModuleHandleA("zerodtestmod.dll"), module);  // the counted reference holds it
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetModuleHandleA("zerodtestmod.dll"), nullptr);

  HMODULE platform = nullptr;
  ASSERT_TRUE(GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&CreateFileA), &platform));
  const std::string platformName = FileNameOf(platform);
  EXPECT_NE(platformName.find("\\libzerodplatform.so"), std::string::npos) << platformName;
  EXPECT_EQ(GetModuleHandleA("libzerodplatform.so"), platform);

  EXPECT_NE(GetModuleHandleA(nullptr), nullptr);
  EXPECT_FALSE(GetModuleHandleExA(0, "zerodnosuch.dll", &found));
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(BuiltinModules, Shell32AndAdvapi32AreServedByTheLayer) {
  struct Export {
    const char* module;
    const char* name;
    FARPROC expected;
  };
  auto proc = [](auto* function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
  };
  const Export exports[] = {
      {"shell32.dll", "SHCreateDirectoryExA", proc(&SHCreateDirectoryExA)},
      {"SHELL32.DLL", "SHCreateDirectoryExA", proc(&SHCreateDirectoryExA)},
      {"Advapi32.dll", "ConvertStringSecurityDescriptorToSecurityDescriptorA",
       proc(&ConvertStringSecurityDescriptorToSecurityDescriptorA)},
      {"advapi32", "GetSecurityDescriptorSacl", proc(&GetSecurityDescriptorSacl)},
      {"ADVAPI32.dll", "InitializeSecurityDescriptor", proc(&InitializeSecurityDescriptor)},
      {"C:\\Windows\\system32\\advapi32.dll", "SetSecurityDescriptorSacl",
       proc(&SetSecurityDescriptorSacl)},
  };
  for (const Export& e : exports) {
    HMODULE module = LoadLibraryExA(e.module, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(module, nullptr) << e.module;
    EXPECT_EQ(GetModuleHandleA(e.module), module) << e.module;
    EXPECT_EQ(GetProcAddress(module, e.name), e.expected) << e.module << " " << e.name;
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, "ShellExecuteA"), nullptr) << e.module;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(module));
  }
  EXPECT_NE(LoadLibraryA("shell32.dll"), LoadLibraryA("advapi32.dll"));

  // Its file lies in the system directory below the Windows directory.
  char windows[MAX_PATH];
  const UINT length = GetWindowsDirectoryA(windows, sizeof windows);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(FileNameOf(LoadLibraryA("shell32.dll")),
            WindowsForm(std::string(windows, length)) + "\\system32\\shell32.dll");
}

}  // namespace
