// Paths of the Windows tests: the build's directories (POSIX paths of the build machine) as
// wine's Z: drive sees them, and whole-file reads.
#pragma once

#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

namespace win_test {

// "/a/b" -> "Z:\a\b".
inline std::string WinPath(const std::string& posixPath) {
  std::string path = "Z:" + posixPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

inline std::string ProductDir() { return WinPath(ZEROD_WIN_PRODUCT_DIR); }

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh directory of its own for one test (process), removed with its files at the end.
class CScratchDir {
 public:
  CScratchDir() {
    CreateDirectoryA(WinPath(ZEROD_WIN_SCRATCH_DIR).c_str(), NULL);
    m_strPath = WinPath(ZEROD_WIN_SCRATCH_DIR) + "\\" + std::to_string(GetCurrentProcessId()) +
                "-" + std::to_string(GetTickCount());
    CreateDirectoryA(m_strPath.c_str(), NULL);
  }
  ~CScratchDir() {
    WIN32_FIND_DATAA data;
    HANDLE hFind = FindFirstFileA((m_strPath + "\\*").c_str(), &data);
    if (hFind != INVALID_HANDLE_VALUE) {
      do {
        const std::string name = data.cFileName;
        if (name != "." && name != "..") DeleteFileA((m_strPath + "\\" + name).c_str());
      } while (FindNextFileA(hFind, &data));
      FindClose(hFind);
    }
    RemoveDirectoryA(m_strPath.c_str());
  }
  CScratchDir(const CScratchDir&) = delete;
  CScratchDir& operator=(const CScratchDir&) = delete;
  const std::string& Path() const { return m_strPath; }
  std::string File(const std::string& name) const { return m_strPath + "\\" + name; }

 private:
  std::string m_strPath;
};

}  // namespace win_test
