// Fixtures of the file and module tests: a scratch directory and a second process.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace zerod_test {

// A fresh directory below the test machine (or the system's temporary directory), removed
// with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir() {
    const char* machine = std::getenv("ZEROD_TEST_MACHINE");
    std::string pattern = std::string(machine ? machine : "/tmp") + "/scratch-XXXXXX";
    m_path = mkdtemp(pattern.data()) ? pattern : std::string();
    EXPECT_FALSE(m_path.empty()) << "cannot create a scratch directory";
  }
  ~ScratchDir() {
    std::error_code error;
    for (auto& entry : std::filesystem::recursive_directory_iterator(m_path, error))
      chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    std::filesystem::remove_all(m_path, error);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The POSIX path of `name` inside the directory.
  std::string Path(const std::string& name) const { return m_path + "/" + name; }
  // The same in Windows form, as the code writes it.
  std::string WinPath(const std::string& name) const {
    std::string path = Path(name);
    for (char& c : path)
      if (c == '/') c = '\\';
    return path;
  }
  const std::string& Root() const { return m_path; }

 private:
  std::string m_path;
};

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A child process with pipes to its standard input and output.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& arguments) {
    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    m_input = input[1];
    m_output = fdopen(output[0], "r");
  }
  ~ChildProcess() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      Wait();
    }
    CloseInput();
    if (m_output) fclose(m_output);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return m_pid > 0; }

  // One line of the child's output without its line break ("" at the end of the output).
  std::string ReadLine() {
    char line[256];
    if (!m_output || !fgets(line, sizeof line, m_output)) return "";
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  void CloseInput() {
    if (m_input >= 0) close(m_input);
    m_input = -1;
  }

  void Kill() {
    if (m_pid > 0) kill(m_pid, SIGKILL);
  }

  // The exit status, or -1 when the child did not exit normally.
  int Wait() {
    if (m_pid <= 0) return -1;
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t m_pid = -1;
  int m_input = -1;
  FILE* m_output = nullptr;
};

}  // namespace zerod_test
