// The native-messaging channel: messages framed as a 4-byte length in native byte order and
// that many bytes of UTF-8 JSON, read from one descriptor and written to another, and a wake
// pipe that other threads use to make the reader return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kMaxMessage = 1024 * 1024;

class CChannel {
 public:
  CChannel(int in, int out);
  ~CChannel();
  CChannel(const CChannel&) = delete;
  CChannel& operator=(const CChannel&) = delete;

  enum EEvent {
    eMessage,   // *pMessage holds one message
    eTooLarge,  // a message over kMaxMessage: its bytes are skipped, *pMessage says its size
    eWake,      // Wake() was called
    eEnd,       // the input closed (or broke)
    eTimeout
  };
  // The next event; timeoutMs < 0 waits without end.
  EEvent Next(int timeoutMs, std::string* pMessage);
  // Writes one message; false when it is too large or the output is gone.
  bool Send(const std::string& message);
  // From any thread: makes Next return eWake.
  void Wake();

 private:
  bool TakeMessage(std::string* pMessage, EEvent* pEvent);

  int m_in, m_out;
  int m_wake[2] = {-1, -1};
  std::string m_buffer;
  uint64_t m_nSkip = 0;  // bytes of an oversized message still to drop
  bool m_bEnd = false;
};
