#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "tests/config/policy_oracle.h"

namespace {

using namespace policy_test;

std::string WindowsPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// The tray program finds the policy beside itself in "...\Brennick 2.5"; any other program
// looks in "Brennick 2.5" below its own directory.
TEST(TrayPath, ModeOneUsesTheRunningProgram) {
  TempDir dir;
  const std::string registry = dir.Path() + "/registry";
  std::filesystem::create_directory(registry);
  setenv("ZEROD_REGISTRY_DIR", registry.c_str(), 1);

  struct {
    const char* program;    // below the folder
    const char* policyDir;  // where it looks
    const char* allowStop;  // what it finds there
  } cases[] = {
      {"Brennick 2.5/brk25tray.exe", "Brennick 2.5", "1"},
      {"other/brk25tray.exe", "other/Brennick 2.5", "2"},
      {"Brennick 2.5/probe", "Brennick 2.5/Brennick 2.5", "0"},
  };
  for (const auto& c : cases) {
    std::filesystem::create_directories(dir.File(c.policyDir));
    std::filesystem::create_directories(std::filesystem::path(dir.File(c.program)).parent_path());
    std::filesystem::copy_file(BRK20_TRAY_PROBE, dir.File(c.program),
                               std::filesystem::copy_options::overwrite_existing);
  }
  WriteBytes(dir.File("Brennick 2.5/vrtinfo.ui"),
             MakeTextForm(dir.Path(), "[kesvrt]\nallowstop=1\n"));
  WriteBytes(dir.File("other/Brennick 2.5/vrtinfo.ui"),
             MakeBinaryForm(dir.Path(), "[kesvrt]\nallowstop=2\n"));

  for (const auto& c : cases) {
    std::string output;
    ASSERT_EQ(RunShell(Quote(dir.File(c.program)), &output), 0) << c.program;
    EXPECT_EQ(output, "path=" + WindowsPath(dir.File(c.policyDir) + "/vrtinfo.ui") +
                          "\nallowstop=" + c.allowStop + "\n")
        << c.program;
  }
}

}  // namespace
