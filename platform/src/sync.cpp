// Interlocked operations, critical sections, events and waits, thread and process ids.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "handle_table.h"

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::opaque),
              "CRITICAL_SECTION storage too small for the host mutex");
static_assert(alignof(pthread_mutex_t) <= alignof(CRITICAL_SECTION),
              "CRITICAL_SECTION storage not aligned for the host mutex");

ZEROD_WINAPI LONG WINAPI InterlockedIncrement(LONG volatile* addend) {
  return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}

ZEROD_WINAPI LONG WINAPI InterlockedDecrement(LONG volatile* addend) {
  return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}

ZEROD_WINAPI LONG WINAPI InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

ZEROD_WINAPI LONG WINAPI InterlockedExchangeAdd(LONG volatile* addend, LONG value) {
  return __atomic_fetch_add(addend, value, __ATOMIC_SEQ_CST);
}

ZEROD_WINAPI LONG WINAPI InterlockedCompareExchange(LONG volatile* destination, LONG exchange,
                                                    LONG comparand) {
  __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;  // the value found, whether or not it was replaced
}

ZEROD_WINAPI PVOID WINAPI InterlockedCompareExchangePointer(PVOID volatile* destination,
                                                            PVOID exchange, PVOID comparand) {
  __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;
}

namespace {

pthread_mutex_t* MutexOf(LPCRITICAL_SECTION cs) {
  return std::launder(reinterpret_cast<pthread_mutex_t*>(cs->opaque));
}

}  // namespace

ZEROD_WINAPI void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(new (cs->opaque) pthread_mutex_t, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

ZEROD_WINAPI void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutex_destroy(MutexOf(cs));
}

ZEROD_WINAPI void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutex_lock(MutexOf(cs));
}

ZEROD_WINAPI BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  return pthread_mutex_trylock(MutexOf(cs)) == 0 ? TRUE : FALSE;
}

ZEROD_WINAPI void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutex_unlock(MutexOf(cs));
}

namespace {

class Event : public zerod::KernelObject {
 public:
  Event(bool manualReset, bool signaled) : m_bManualReset(manualReset), m_bSignaled(signaled) {}

  void Set() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_bSignaled = true;
    }
    m_changed.notify_all();
  }

  void Reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bSignaled = false;
  }

  // True when the event was signalled in time; an automatic-reset event is reset by the wait.
  bool Wait(DWORD milliseconds) {
    std::unique_lock<std::mutex> guard(m_lock);
    auto signaled = [this] { return m_bSignaled; };
    if (milliseconds == INFINITE) {
      m_changed.wait(guard, signaled);
    } else if (!m_changed.wait_for(guard, std::chrono::milliseconds(milliseconds), signaled)) {
      return false;
    }
    if (!m_bManualReset) m_bSignaled = false;
    return true;
  }

 private:
  const bool m_bManualReset;
  bool m_bSignaled;
  std::mutex m_lock;
  std::condition_variable m_changed;
};

// Named events of this process: a second CreateEventA of a name opens the same event.
struct NamedEvents {
  std::mutex lock;
  std::unordered_map<std::string, std::weak_ptr<Event>> events;
};

NamedEvents& Names() {
  static NamedEvents* names = new NamedEvents;  // outlives every static destructor
  return *names;
}

std::atomic<DWORD> g_nextThreadId{1};

}  // namespace

ZEROD_WINAPI HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES /*attributes*/, BOOL manualReset,
                                        BOOL initialState, LPCSTR name) {
  if (name == nullptr) {
    HANDLE handle =
        zerod::InsertHandle(std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
    SetLastError(ERROR_SUCCESS);
    return handle;
  }
  NamedEvents& names = Names();
  std::lock_guard<std::mutex> guard(names.lock);
  std::weak_ptr<Event>& slot = names.events[name];
  if (std::shared_ptr<Event> existing = slot.lock()) {
    HANDLE handle = zerod::InsertHandle(existing);
    SetLastError(ERROR_ALREADY_EXISTS);
    return handle;
  }
  auto event = std::make_shared<Event>(manualReset != FALSE, initialState != FALSE);
  slot = event;
  HANDLE handle = zerod::InsertHandle(event);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

ZEROD_WINAPI BOOL WINAPI SetEvent(HANDLE event) {
  auto object = zerod::LookupHandle<Event>(event);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->Set();
  return TRUE;
}

ZEROD_WINAPI BOOL WINAPI ResetEvent(HANDLE event) {
  auto object = zerod::LookupHandle<Event>(event);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->Reset();
  return TRUE;
}

ZEROD_WINAPI DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto object = zerod::LookupHandle<Event>(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return object->Wait(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

ZEROD_WINAPI DWORD WINAPI GetCurrentThreadId(void) {
  // Small ids handed out in the order threads first ask, like Windows' multiples of four.
  thread_local const DWORD id = 4 * g_nextThreadId.fetch_add(1);
  return id;
}

ZEROD_WINAPI DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

ZEROD_WINAPI void WINAPI Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  if (milliseconds == INFINITE) {
    for (;;) pause();
  }
  timespec remaining{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}
