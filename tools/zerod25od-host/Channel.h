// The native-messaging channel: messages framed as a 4-byte length in native byte order and
// that many bytes of UTF-8 JSON, read from one end and written to another. Other threads can
// make the reader return (Wake). Waiting for input is the system's part (SystemPosix.cpp,
// SystemWin.cpp); the framing is shared.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

constexpr size_t kMaxMessage = 1024 * 1024;

#ifdef _WIN32
using ChannelEnd = HANDLE;
#else
using ChannelEnd = int;  // a file descriptor
#endif

class CChannel {
 public:
  // The channel owns neither end.
  CChannel(ChannelEnd in, ChannelEnd out);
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
  enum EInput { eInputData, eInputWake, eInputEnd, eInputNone };
  // Waits up to waitMs (< 0: without end) for input, appended to m_buffer, or a wake.
  EInput WaitInput(int waitMs);
  bool Write(const char* data, size_t size);
  bool TakeMessage(std::string* pMessage, EEvent* pEvent);

  struct CSystem;
  std::shared_ptr<CSystem> m_pSystem;
  std::string m_buffer;
  uint64_t m_nSkip = 0;  // bytes of an oversized message still to drop
  bool m_bEnd = false;
};

// Takes the process's stdin and stdout for the channel, in binary mode; from then on whatever
// else the process writes to stdout goes to stderr. Null when they cannot be had.
std::unique_ptr<CChannel> TakeStandardChannel();
