// Host windows: handles that a host creates and destroys, so that IsWindow answers for them.
#include <mutex>
#include <set>

#include <windows.h>

namespace zerod {
namespace {

// Even 32-bit values above the small integers, handed out once each.
constexpr ULONG kFirstWindow = 0x00010004;
constexpr ULONG kWindowStep = 4;
constexpr ULONG kLastWindow = 0xFFFFFFFC;

struct WindowTable {
  std::mutex lock;
  std::set<ULONG> live;
  ULONG next = kFirstWindow;
};

WindowTable& Windows() {
  static WindowTable* table = new WindowTable;  // outlives every static destructor
  return *table;
}

bool IsWindowValue(HWND window, ULONG* value) {
  const auto raw = reinterpret_cast<ULONG_PTR>(window);
  *value = static_cast<ULONG>(raw);
  return raw != 0 && raw == *value;
}

}  // namespace
}  // namespace zerod

ZEROD_WINAPI HWND WINAPI ZerodCreateHostWindow(void) {
  zerod::WindowTable& table = zerod::Windows();
  std::lock_guard<std::mutex> guard(table.lock);
  if (table.next == 0 || table.next > zerod::kLastWindow) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const ULONG value = table.next;
  table.next = value == zerod::kLastWindow ? 0 : value + zerod::kWindowStep;
  table.live.insert(value);
  return static_cast<HWND>(ULongToHandle(value));
}

ZEROD_WINAPI BOOL WINAPI ZerodDestroyHostWindow(HWND window) {
  ULONG value = 0;
  zerod::WindowTable& table = zerod::Windows();
  std::lock_guard<std::mutex> guard(table.lock);
  if (!zerod::IsWindowValue(window, &value) || table.live.erase(value) == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

ZEROD_WINAPI BOOL WINAPI IsWindow(HWND window) {
  ULONG value = 0;
  zerod::WindowTable& table = zerod::Windows();
  std::lock_guard<std::mutex> guard(table.lock);
  if (!zerod::IsWindowValue(window, &value) || table.live.count(value) == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}
