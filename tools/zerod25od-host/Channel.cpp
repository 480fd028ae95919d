#include "Channel.h"

#include <algorithm>
#include <chrono>
#include <cstring>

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
    switch (WaitInput(wait)) {
      case eInputWake:
        return eWake;
      case eInputEnd:
        m_bEnd = true;
        break;
      case eInputData:
      case eInputNone:
        break;
    }
  }
}

bool CChannel::Send(const std::string& message) {
  if (message.size() > kMaxMessage) return false;
  const uint32_t length = static_cast<uint32_t>(message.size());
  std::string frame(4, '\0');
  memcpy(frame.data(), &length, 4);
  frame += message;
  return Write(frame.data(), frame.size());
}
