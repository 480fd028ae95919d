// Every tool's command line has the same form: --help and --version on standard output with
// exit status 0, and a usage error as "TOOL: what is wrong" and a pointer to --help on standard
// error with exit status 2.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/ToolRun.h"

namespace {

using zerod_testing::ToolRun;

TEST(ToolCommandLines, HelpVersionAndUsageErrorsHaveOneForm) {
  struct Tool {
    std::string name;
    std::string program;
  };
  std::vector<Tool> tools;
  const std::string built = ZEROD_BUILT_TOOLS;
  for (size_t start = 0; start < built.size();) {
    size_t end = built.find(',', start);
    if (end == std::string::npos) end = built.size();
    const std::string entry = built.substr(start, end - start);
    tools.push_back({entry.substr(0, entry.find('=')), entry.substr(entry.find('=') + 1)});
    start = end + 1;
  }
  ASSERT_GE(tools.size(), 7u) << built;
  for (const Tool& tool : tools) {
    SCOPED_TRACE(tool.name);
    ASSERT_EQ(access(tool.program.c_str(), X_OK), 0) << tool.program << " is not built";

    const ToolRun help = zerod_testing::RunProgram(tool.program, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find(tool.name), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(zerod_testing::RunProgram(tool.program, {"-h"}).out, help.out);

    const ToolRun version = zerod_testing::RunProgram(tool.program, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind(tool.name + " 2.", 0), 0u) << version.out;
    EXPECT_EQ(version.err, "");

    const ToolRun bogus = zerod_testing::RunProgram(tool.program, {"--bogus-option"});
    EXPECT_EQ(bogus.status, 2);
    EXPECT_EQ(bogus.out, "");
    EXPECT_EQ(bogus.err.rfind(tool.name + ": ", 0), 0u) << bogus.err;
    EXPECT_NE(bogus.err.find("--bogus-option"), std::string::npos) << bogus.err;
    EXPECT_NE(bogus.err.find("Try '" + tool.name + " --help' for more information."),
              std::string::npos)
        << bogus.err;
  }
}

}  // namespace
