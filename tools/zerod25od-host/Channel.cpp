#include "Channel.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

CChannel::CChannel(int in, int out) : m_in(in), m_out(out) {
  if (pipe(m_wake) == 0) {
    fcntl(m_wake[0], F_SETFL, O_NONBLOCK);
    fcntl(m_wake[1], F_SETFL, O_NONBLOCK);
    fcntl(m_wake[0], F_SETFD, FD_CLOEXEC);
    fcntl(m_wake[1], F_SETFD, FD_CLOEXEC);
  }
}

CChannel::~CChannel() {
  for (int fd : m_wake)
    if (fd >= 0) close(fd);
}

void CChannel::Wake() {
  const char byte = 1;
  if (m_wake[1] >= 0) (void)!write(m_wake[1], &byte, 1);
}

bool CChannel::TakeMessage(std::string* pMessage, EEvent* pEvent) {
  if (m_nSkip) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(m_nSkip, m_buffer.size()));
    m_buffer.erase(0, n);
    m_nSkip -= n;
    if (m_nSkip) return false;
  }
  if (m_buffer.size() < 4) return false;
  uint32_t length = 0;
  memcpy(&length, m_buffer.data(), 4);  // native byte order
  if (length > kMaxMessage) {
    m_buffer.erase(0, 4);
    m_nSkip = length;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(m_nSkip, m_buffer.size()));
    m_buffer.erase(0, n);
    m_nSkip -= n;
    *pMessage = std::to_string(length);
    *pEvent = eTooLarge;
    return true;
  }
  if (m_buffer.size() < 4 + static_cast<size_t>(length)) return false;
  pMessage->assign(m_buffer, 4, length);
  m_buffer.erase(0, 4 + static_cast<size_t>(length));
  *pEvent = eMessage;
  return true;
}

CChannel::EEvent CChannel::Next(int timeoutMs, std::string* pMessage) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    EEvent event;
    if (TakeMessage(pMessage, &event)) return event;
    if (m_bEnd) return eEnd;
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return eTimeout;
      wait = static_cast<int>(left.count());
    }
    pollfd fds[2] = {{m_in, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    const int ready = poll(fds, m_wake[0] >= 0 ? 2 : 1, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      m_bEnd = true;
      continue;
    }
    if (ready == 0) continue;
    if (m_wake[0] >= 0 && (fds[1].revents & POLLIN)) {
      char drain[64];
      while (read(m_wake[0], drain, sizeof(drain)) > 0) {
      }
      return eWake;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char chunk[65536];
      const ssize_t n = read(m_in, chunk, sizeof(chunk));
      if (n > 0)
        m_buffer.append(chunk, static_cast<size_t>(n));
      else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        m_bEnd = true;
    }
  }
}

bool CChannel::Send(const std::string& message) {
  if (message.size() > kMaxMessage) return false;
  const uint32_t length = static_cast<uint32_t>(message.size());
  std::string frame(4, '\0');
  memcpy(frame.data(), &length, 4);
  frame += message;
  size_t done = 0;
  while (done < frame.size()) {
    const ssize_t n = write(m_out, frame.data() + done, frame.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}
