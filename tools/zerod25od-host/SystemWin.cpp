// Windows: a pipe handle has no waiting read with a time-out, so a reader thread blocks in
// ReadFile and hands what it read to the channel; the channel's waits are on a condition
// variable that the reader and Wake() signal.
#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "Channel.h"
#include "HostSystem.h"

namespace {

// What the reader may hold ahead of the channel before it waits.
constexpr size_t kReadAhead = 4 * 1024 * 1024;

std::string Utf8(const wchar_t* text, int length) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return "";
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

// Shared with the reader thread, which outlives the channel while it is blocked in ReadFile
// (the process ends with it).
struct CChannel::CSystem {
  HANDLE in = nullptr, out = nullptr;
  std::mutex lock;
  std::condition_variable ready, space;
  std::string pending;
  bool bClosed = false, bWoken = false;
};

CChannel::CChannel(ChannelEnd in, ChannelEnd out) : m_pSystem(std::make_shared<CSystem>()) {
  m_pSystem->in = in;
  m_pSystem->out = out;
  std::shared_ptr<CSystem> pSystem = m_pSystem;
  std::thread([pSystem] {
    std::vector<char> buffer(65536);
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(pSystem->lock);
        pSystem->space.wait(hold, [&] { return pSystem->pending.size() < kReadAhead; });
      }
      DWORD n = 0;
      const BOOL ok = ReadFile(pSystem->in, buffer.data(), static_cast<DWORD>(buffer.size()), &n,
                               nullptr);
      std::lock_guard<std::mutex> hold(pSystem->lock);
      if (!ok || n == 0) {
        pSystem->bClosed = true;
        pSystem->ready.notify_all();
        return;
      }
      pSystem->pending.append(buffer.data(), n);
      pSystem->ready.notify_all();
    }
  }).detach();
}

CChannel::~CChannel() = default;

void CChannel::Wake() {
  std::lock_guard<std::mutex> hold(m_pSystem->lock);
  m_pSystem->bWoken = true;
  m_pSystem->ready.notify_all();
}

CChannel::EInput CChannel::WaitInput(int waitMs) {
  CSystem& s = *m_pSystem;
  std::unique_lock<std::mutex> hold(s.lock);
  auto something = [&] { return s.bWoken || !s.pending.empty() || s.bClosed; };
  if (waitMs < 0)
    s.ready.wait(hold, something);
  else
    s.ready.wait_for(hold, std::chrono::milliseconds(waitMs), something);
  if (s.bWoken) {
    s.bWoken = false;
    return eInputWake;
  }
  if (!s.pending.empty()) {
    m_buffer += s.pending;
    s.pending.clear();
    s.space.notify_all();
    return eInputData;
  }
  return s.bClosed ? eInputEnd : eInputNone;
}

bool CChannel::Write(const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    DWORD n = 0;
    if (!WriteFile(m_pSystem->out, data + done, static_cast<DWORD>(size - done), &n, nullptr) ||
        n == 0)
      return false;
    done += n;
  }
  return true;
}

std::unique_ptr<CChannel> TakeStandardChannel() {
  const HANDLE process = GetCurrentProcess();
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!in || in == INVALID_HANDLE_VALUE || !out || out == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE channelOut = nullptr;
  if (!DuplicateHandle(process, out, process, &channelOut, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return nullptr;
  _setmode(_fileno(stdin), _O_BINARY);
  fflush(stdout);
  // The run-time's stdout and the standard handle now lead to stderr.
  if (_dup2(_fileno(stderr), _fileno(stdout)) != 0) {
    // no stderr: nothing written to stdout may reach the channel
    freopen("NUL", "w", stdout);
  }
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, err && err != INVALID_HANDLE_VALUE ? err : nullptr);
  return std::make_unique<CChannel>(in, channelOut);
}

std::string HostPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return "";
    if (n < path.size()) return Utf8(path.data(), static_cast<int>(n));
    if (path.size() >= 32768) return "";
    path.resize(path.size() * 2);
  }
}

std::string PluginBesideHost() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
  if (n == 0 || n >= sizeof(path)) return "";
  std::string folder(path, n);
  const size_t slash = folder.find_last_of("\\/");
  if (slash == std::string::npos) return "";
  return folder.substr(0, slash + 1) + "zerod25od.dll";
}

// A message-only window: it needs no desktop and no message loop of the host.
HWND NewHostWindow() {
  return CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

void EndHostWindow(HWND hWnd) { DestroyWindow(hWnd); }
