// The native-messaging channel over real pipes: frames however their bytes arrive, oversized
// messages skipped, waking, time-outs, the input's end, and what Send writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "tools/zerod25od-host/Channel.h"

#ifndef _WIN32
#include <csignal>
#include <unistd.h>
#endif

namespace {

class CPipe {
 public:
  CPipe() {
#ifdef _WIN32
    EXPECT_TRUE(CreatePipe(&m_read, &m_write, nullptr, 0));
#else
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    m_read = ends[0];
    m_write = ends[1];
#endif
  }
  ~CPipe() {
    CloseWrite();  // first: a read blocked on the other end returns
    CloseRead();
  }
  CPipe(const CPipe&) = delete;
  CPipe& operator=(const CPipe&) = delete;

  ChannelEnd ReadEnd() const { return m_read; }
  ChannelEnd WriteEnd() const { return m_write; }

  void Put(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
#ifdef _WIN32
      DWORD n = 0;
      ASSERT_TRUE(WriteFile(m_write, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n,
                            nullptr));
#else
      const ssize_t n = write(m_write, bytes.data() + done, bytes.size() - done);
      ASSERT_GT(n, 0);
#endif
      done += static_cast<size_t>(n);
    }
  }
  std::string Take(size_t size) {
    std::string bytes(size, '\0');
    size_t done = 0;
    while (done < size) {
#ifdef _WIN32
      DWORD n = 0;
      if (!ReadFile(m_read, bytes.data() + done, static_cast<DWORD>(size - done), &n, nullptr) || !n)
        break;
#else
      const ssize_t n = read(m_read, bytes.data() + done, size - done);
      if (n <= 0) break;
#endif
      done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return bytes;
  }
  void CloseRead() { Close(&m_read); }
  void CloseWrite() { Close(&m_write); }

 private:
#ifdef _WIN32
  static void Close(HANDLE* p) {
    if (*p) CloseHandle(*p);
    *p = nullptr;
  }
  HANDLE m_read = nullptr, m_write = nullptr;
#else
  static void Close(int* p) {
    if (*p >= 0) close(*p);
    *p = -1;
  }
  int m_read = -1, m_write = -1;
#endif
};

std::string Header(uint32_t length) {
  std::string header(4, '\0');
  memcpy(header.data(), &length, 4);
  return header;
}

std::string Frame(const std::string& body) {
  return Header(static_cast<uint32_t>(body.size())) + body;
}

struct ChannelTest : ::testing::Test {
  ChannelTest() {
#ifndef _WIN32
    signal(SIGPIPE, SIG_IGN);  // as the host does: a closed reader is a failed write
#endif
  }
  CPipe input, output;
  CChannel channel{input.ReadEnd(), output.WriteEnd()};
  std::string message;
};

TEST_F(ChannelTest, FramesAreWholeHoweverTheirBytesArrive) {
  // Two frames in one write, then one split inside its header and inside its body.
  input.Put(Frame("{\"id\":1}") + Frame("{\"id\":2,\"text\":\"\xea\xb0\x80\"}"));
  ASSERT_EQ(channel.Next(5000, &message), CChannel::eMessage);
  EXPECT_EQ(message, "{\"id\":1}");
  ASSERT_EQ(channel.Next(5000, &message), CChannel::eMessage);
  EXPECT_EQ(message, "{\"id\":2,\"text\":\"\xea\xb0\x80\"}");

  const std::string frame = Frame("{\"id\":3}");
  for (const size_t cut : {size_t{2}, size_t{7}}) {
    input.Put(frame.substr(0, cut));
    EXPECT_EQ(channel.Next(50, &message), CChannel::eTimeout) << "after " << cut << " bytes";
    input.Put(frame.substr(cut));
    ASSERT_EQ(channel.Next(5000, &message), CChannel::eMessage);
    EXPECT_EQ(message, "{\"id\":3}");
  }
  // An empty message is a message.
  input.Put(Frame(""));
  ASSERT_EQ(channel.Next(5000, &message), CChannel::eMessage);
  EXPECT_EQ(message, "");
}

TEST_F(ChannelTest, AnOversizedMessageIsSkippedAndTheNextOneRead) {
  const uint32_t size = static_cast<uint32_t>(kMaxMessage) + 1;
  input.Put(Header(size));
  ASSERT_EQ(channel.Next(5000, &message), CChannel::eTooLarge);
  EXPECT_EQ(message, std::to_string(size));
  // Its bytes, even ones that look like frames, are dropped as they come.
  const std::string chunk = Frame("{\"fake\":1}") + std::string(32 * 1024 - 14, 'x');
  size_t sent = 0;
  while (sent + chunk.size() <= size) {
    input.Put(chunk);
    sent += chunk.size();
    EXPECT_EQ(channel.Next(20, &message), CChannel::eTimeout);
  }
  input.Put(std::string(size - sent, 'y') + Frame("{\"after\":true}"));
  ASSERT_EQ(channel.Next(5000, &message), CChannel::eMessage);
  EXPECT_EQ(message, "{\"after\":true}");
}

TEST_F(ChannelTest, TheLargestAllowedMessagePasses) {
  const std::string largest(kMaxMessage, 'z');
  std::thread writer([&] { input.Put(Frame(largest)); });
  const CChannel::EEvent event = channel.Next(30000, &message);
  writer.join();
  ASSERT_EQ(event, CChannel::eMessage);
  EXPECT_EQ(message.size(), kMaxMessage);
}

TEST_F(ChannelTest, WakeEndsTheWait) {
  channel.Wake();
  EXPECT_EQ(channel.Next(-1, &message), CChannel::eWake);
  EXPECT_EQ(channel.Next(20, &message), CChannel::eTimeout) << "one wake, one event";
  // A message that arrived is not lost to a wake.
  input.Put(Frame("{}"));
  channel.Wake();
  CChannel::EEvent first = channel.Next(5000, &message);
  if (first == CChannel::eWake) first = channel.Next(5000, &message);
  EXPECT_EQ(first, CChannel::eMessage);
}

TEST_F(ChannelTest, WakeFromAnotherThreadEndsAWaitWithoutEnd) {
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    channel.Wake();
  });
  EXPECT_EQ(channel.Next(-1, &message), CChannel::eWake);
  waker.join();
}

TEST_F(ChannelTest, TheInputsEndComesAfterTheLastWholeMessage) {
  input.Put(Frame("{\"last\":1}") + Header(10) + "abc");  // then a cut frame
  input.CloseWrite();
  ASSERT_EQ(channel.Next(5000, &message), CChannel::eMessage);
  EXPECT_EQ(message, "{\"last\":1}");
  EXPECT_EQ(channel.Next(5000, &message), CChannel::eEnd);
  EXPECT_EQ(channel.Next(-1, &message), CChannel::eEnd) << "and it stays ended";
}

TEST_F(ChannelTest, SendWritesOneFrameOrNothing) {
  ASSERT_TRUE(channel.Send("{\"re\":1,\"value\":\"\xea\xb0\x80\"}"));
  const std::string body = "{\"re\":1,\"value\":\"\xea\xb0\x80\"}";
  EXPECT_EQ(output.Take(4 + body.size()), Frame(body));
  EXPECT_FALSE(channel.Send(std::string(kMaxMessage + 1, 'x')));
  ASSERT_TRUE(channel.Send("{}"));
  EXPECT_EQ(output.Take(6), Frame("{}")) << "the refused message left nothing behind";
  output.CloseRead();
  EXPECT_FALSE(channel.Send("{\"re\":2}")) << "the page is gone";
}

}  // namespace
