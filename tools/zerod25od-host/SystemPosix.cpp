// POSIX: the channel over file descriptors, with a pipe that wakes the waiting poll.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <zerod/win_window.h>

#include <cerrno>
#include <csignal>
#include <filesystem>

#include "Channel.h"
#include "HostSystem.h"

struct CChannel::CSystem {
  int in = -1, out = -1;
  int wake[2] = {-1, -1};
};

CChannel::CChannel(ChannelEnd in, ChannelEnd out) : m_pSystem(std::make_shared<CSystem>()) {
  m_pSystem->in = in;
  m_pSystem->out = out;
  int* wake = m_pSystem->wake;
  if (pipe(wake) == 0) {
    for (int i = 0; i < 2; ++i) {
      fcntl(wake[i], F_SETFL, O_NONBLOCK);
      fcntl(wake[i], F_SETFD, FD_CLOEXEC);
    }
  }
}

CChannel::~CChannel() {
  for (int fd : m_pSystem->wake)
    if (fd >= 0) close(fd);
}

void CChannel::Wake() {
  const char byte = 1;
  if (m_pSystem->wake[1] >= 0) (void)!write(m_pSystem->wake[1], &byte, 1);
}

CChannel::EInput CChannel::WaitInput(int waitMs) {
  const int wake = m_pSystem->wake[0];
  pollfd fds[2] = {{m_pSystem->in, POLLIN, 0}, {wake, POLLIN, 0}};
  const int ready = poll(fds, wake >= 0 ? 2 : 1, waitMs);
  if (ready < 0) return errno == EINTR ? eInputNone : eInputEnd;
  if (ready == 0) return eInputNone;
  if (wake >= 0 && (fds[1].revents & POLLIN)) {
    char drain[64];
    while (read(wake, drain, sizeof(drain)) > 0) {
    }
    return eInputWake;
  }
  if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) return eInputNone;
  char chunk[65536];
  const ssize_t n = read(m_pSystem->in, chunk, sizeof(chunk));
  if (n > 0) {
    m_buffer.append(chunk, static_cast<size_t>(n));
    return eInputData;
  }
  return n == 0 || (errno != EINTR && errno != EAGAIN) ? eInputEnd : eInputNone;
}

bool CChannel::Write(const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(m_pSystem->out, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::unique_ptr<CChannel> TakeStandardChannel() {
  signal(SIGPIPE, SIG_IGN);  // a page gone is a failed write, not the end of the process
  const int out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (out < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return nullptr;
  return std::make_unique<CChannel>(STDIN_FILENO, out);
}

std::string HostPath() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

std::string PluginBesideHost() {
  const std::string host = HostPath();
  return host.empty() ? host
                      : (std::filesystem::path(host).parent_path() / "zerod25od.so").string();
}

HWND NewHostWindow() { return ZerodCreateHostWindow(); }
void EndHostWindow(HWND hWnd) { ZerodDestroyHostWindow(hWnd); }
