#include "fuzz/FuzzSupport.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>

namespace {

std::string MakeMachine() {
  const char* given = getenv("ZEROD_TEST_MACHINE");
  std::string machine;
  if (given != nullptr && *given != '\0') {
    machine = given;
  } else {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/zerod-fuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      perror("mkdtemp");
      abort();
    }
    machine = pattern;
    static std::string s_removeAtExit;
    s_removeAtExit = machine;
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(s_removeAtExit, ignored);
    });
  }
  const struct {
    const char* name;
    const char* folder;
  } settings[] = {{"ZEROD_LOCALAPPDATALOW", "LocalLow"},
                  {"APPDATA", "AppData"},
                  {"ZEROD_WINDOWS_DIR", "Windows"},
                  {"ZEROD_REGISTRY_DIR", "registry"}};
  for (const auto& setting : settings) {
    const std::string path = machine + "/" + setting.folder;
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
    setenv(setting.name, path.c_str(), 0);
  }
  return machine;
}

}  // namespace

const std::string& FuzzMachine() {
  static const std::string s_machine = MakeMachine();
  return s_machine;
}
