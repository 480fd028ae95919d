// Resources: the directory that the resource compiler writes into a module, found through the
// module handle by its exported name, and LoadStringA over its string tables.
#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <string>
#include <strings.h>

#include <windows.h>

namespace zerod {
namespace {

// Keeps the caller's last error across a call that may change it.
class LastErrorKeeper {
 public:
  LastErrorKeeper() : m_dwError(GetLastError()) {}
  ~LastErrorKeeper() { SetLastError(m_dwError); }

 private:
  DWORD m_dwError;
};

void* MainProgram() {
  static void* handle = dlopen(nullptr, RTLD_NOW);
  return handle;
}

// Built-in modules (shell32, advapi32) are tables inside this library; they have no resources.
bool IsBuiltinModule(HMODULE module) {
  Dl_info own;
  Dl_info info;
  return dladdr(reinterpret_cast<void*>(&FindResourceExA), &own) &&
         dladdr(reinterpret_cast<void*>(module), &info) && info.dli_fbase == own.dli_fbase;
}

// The module's own resource directory (one of its dependencies' does not count). Null with
// the last error set when the handle is no module or the module has none.
const ZerodResourceDirectory* DirectoryOf(HMODULE module) {
  void* handle = module;
  if (!module) {
    handle = MainProgram();
  } else {
    char path[MAX_PATH];
    bool known;
    {
      LastErrorKeeper keep;
      known = GetModuleFileNameA(module, path, sizeof path) != 0;
    }
    if (!known) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    if (IsBuiltinModule(module)) {
      SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
      return nullptr;
    }
  }
  void* symbol = handle ? dlsym(handle, ZEROD_RESOURCE_DIRECTORY_SYMBOL) : nullptr;
  struct link_map* owner = nullptr;
  struct link_map* map = nullptr;
  Dl_info info;
  if (!symbol || !dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) ||
      dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || owner != map) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  return static_cast<const ZerodResourceDirectory*>(symbol);
}

// A name or type as asked: an identifier, "#<decimal>" for one, or a text.
bool SameName(LPCSTR wanted, LPCSTR have) {
  if (!IS_INTRESOURCE(wanted) && wanted[0] == '#') {
    char* end = nullptr;
    const unsigned long id = std::strtoul(wanted + 1, &end, 10);
    if (end == wanted + 1 || *end || id > 0xFFFF) return false;
    wanted = MAKEINTRESOURCEA(id);
  }
  if (IS_INTRESOURCE(wanted) || IS_INTRESOURCE(have))
    return IS_INTRESOURCE(wanted) && IS_INTRESOURCE(have) && LOWORD(wanted) == LOWORD(have);
  return strcasecmp(wanted, have) == 0;
}

// The languages tried for a neutral request, in order; the module's first one comes last.
int NeutralChoice(WORD* languages) {
  const LANGID user = GetUserDefaultLangID();
  languages[0] = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
  languages[1] = user;
  languages[2] = MAKELANGID(PRIMARYLANGID(user), SUBLANG_DEFAULT);
  languages[3] = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
  return 4;
}

const ZerodResourceEntry* Find(HMODULE module, LPCSTR type, LPCSTR name, WORD language) {
  const ZerodResourceDirectory* directory = DirectoryOf(module);
  if (!directory) return nullptr;
  const ZerodResourceEntry* first = nullptr;  // of the type and name
  const ZerodResourceEntry* end = directory->entries + directory->count;
  bool typeFound = false;
  for (const ZerodResourceEntry* entry = directory->entries; entry != end; ++entry) {
    if (!SameName(type, entry->type)) continue;
    typeFound = true;
    if (!SameName(name, entry->name)) continue;
    first = entry;
    break;
  }
  if (!first) {
    SetLastError(typeFound ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  const ZerodResourceEntry* last = first;  // entries of one type and name lie together
  while (last + 1 != end && SameName(type, last[1].type) && SameName(name, last[1].name)) ++last;

  WORD wanted[4] = {language};
  const int count =
      language == MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL) ? NeutralChoice(wanted) : 1;
  for (int i = 0; i < count; ++i)
    for (const ZerodResourceEntry* entry = first; entry <= last; ++entry)
      if (entry->language == wanted[i]) return entry;
  if (count > 1) return first;
  SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
  return nullptr;
}

// The entry when the handle is one of the module's resources.
const ZerodResourceEntry* EntryOf(HMODULE module, HRSRC resource) {
  const ZerodResourceDirectory* directory = DirectoryOf(module);
  if (!directory) return nullptr;
  const auto address = reinterpret_cast<uintptr_t>(resource);
  const auto begin = reinterpret_cast<uintptr_t>(directory->entries);
  if (address < begin || (address - begin) % sizeof(ZerodResourceEntry) != 0 ||
      (address - begin) / sizeof(ZerodResourceEntry) >= directory->count) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return reinterpret_cast<const ZerodResourceEntry*>(resource);
}

}  // namespace
}  // namespace zerod

ZEROD_WINAPI HRSRC WINAPI FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language) {
  if (!type || !name) {
    SetLastError(!type ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const ZerodResourceEntry* entry = zerod::Find(module, type, name, language);
  return reinterpret_cast<HRSRC>(const_cast<ZerodResourceEntry*>(entry));
}

ZEROD_WINAPI HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  return FindResourceExA(module, type, name, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
}

ZEROD_WINAPI HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource) {
  const ZerodResourceEntry* entry = resource ? zerod::EntryOf(module, resource) : nullptr;
  if (!resource) SetLastError(ERROR_INVALID_HANDLE);
  return entry ? const_cast<void*>(entry->data) : nullptr;
}

ZEROD_WINAPI LPVOID WINAPI LockResource(HGLOBAL data) { return data; }

ZEROD_WINAPI DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource) {
  const ZerodResourceEntry* entry = resource ? zerod::EntryOf(module, resource) : nullptr;
  if (!resource) SetLastError(ERROR_INVALID_HANDLE);
  return entry ? entry->size : 0;
}

ZEROD_WINAPI HMODULE WINAPI ZerodModuleFromAddress(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(address), &module))
    return nullptr;
  return module;
}

ZEROD_WINAPI int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax) {
  if (!buffer || bufferMax <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  buffer[0] = '\0';
  if (id > 0xFFFF) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  HRSRC block = FindResourceA(instance, MAKEINTRESOURCEA(id / 16 + 1), RT_STRING);
  if (!block) return 0;
  const auto* data = static_cast<const WORD*>(LockResource(LoadResource(instance, block)));
  if (!data) return 0;
  const size_t units = SizeofResource(instance, block) / sizeof(WORD);
  size_t at = 0;
  for (UINT skip = id % 16; skip > 0 && at < units; --skip) at += 1 + data[at];
  if (at >= units || data[at] == 0 || at + 1 + data[at] > units) return 0;
  const LPCWSTR text = reinterpret_cast<LPCWSTR>(data + at + 1);
  const int length = data[at];

  // Whole characters only: as many as fit in bufferMax - 1 bytes.
  int taken = 0;
  int bytes = 0;
  while (taken < length) {
    const int width = (text[taken] >= 0xD800 && text[taken] < 0xDC00 && taken + 1 < length) ? 2 : 1;
    const int size =
        WideCharToMultiByte(CP_ACP, 0, text + taken, width, nullptr, 0, nullptr, nullptr);
    if (size <= 0 || bytes + size > bufferMax - 1) break;
    bytes += size;
    taken += width;
  }
  const int written =
      taken ? WideCharToMultiByte(CP_ACP, 0, text, taken, buffer, bufferMax - 1, nullptr, nullptr)
            : 0;
  buffer[written > 0 ? written : 0] = '\0';
  return written > 0 ? written : 0;
}
