// Kernel objects behind HANDLE values: events, files and what later pieces add.
#pragma once

#include <windows.h>

#include <memory>

namespace zerod {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
};

// Registers an object and returns its new handle (never null or INVALID_HANDLE_VALUE).
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or null when the handle is unknown or of another type.
template <typename T>
std::shared_ptr<T> LookupHandle(HANDLE handle);

std::shared_ptr<KernelObject> LookupKernelObject(HANDLE handle);

// Unregisters a handle; false when it was unknown.
bool RemoveHandle(HANDLE handle);

template <typename T>
std::shared_ptr<T> LookupHandle(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupKernelObject(handle));
}

}  // namespace zerod
