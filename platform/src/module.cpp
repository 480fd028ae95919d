// The loader: Windows module names on the dynamic loader, and the built-in system modules.
//
// An HMODULE is the dynamic loader's handle of a library, or the address of a built-in module's
// table. The layer knows every handle it gave out, so a stale or made-up one gets an error
// instead of reaching the dynamic loader.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <strings.h>

#include <zerod/loader_message.h>

#include "path.h"

namespace zerod {
namespace {

struct BuiltinExport {
  const char* name;
  FARPROC proc;
};

struct BuiltinModule {
  const char* name;  // without ".dll"
  const BuiltinExport* exports;
  size_t count;
};

template <typename F>
FARPROC Proc(F* function) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

const BuiltinExport kShell32Exports[] = {
    {"SHCreateDirectoryExA", Proc(SHCreateDirectoryExA)},
    {"SHGetKnownFolderPath", Proc(SHGetKnownFolderPath)},
};
const BuiltinExport kAdvapi32Exports[] = {
    {"ConvertStringSecurityDescriptorToSecurityDescriptorA",
     Proc(ConvertStringSecurityDescriptorToSecurityDescriptorA)},
    {"GetSecurityDescriptorSacl", Proc(GetSecurityDescriptorSacl)},
    {"InitializeSecurityDescriptor", Proc(InitializeSecurityDescriptor)},
    {"SetSecurityDescriptorSacl", Proc(SetSecurityDescriptorSacl)},
};
const BuiltinModule kBuiltins[] = {
    {"shell32", kShell32Exports, sizeof kShell32Exports / sizeof kShell32Exports[0]},
    {"advapi32", kAdvapi32Exports, sizeof kAdvapi32Exports / sizeof kAdvapi32Exports[0]},
};

HMODULE BuiltinHandle(const BuiltinModule& module) {
  return reinterpret_cast<HMODULE>(const_cast<BuiltinModule*>(&module));
}

const BuiltinModule* FindBuiltin(HMODULE handle) {
  for (const BuiltinModule& module : kBuiltins)
    if (BuiltinHandle(module) == handle) return &module;
  return nullptr;
}

// "shell32", "SHELL32.DLL", "C:\Windows\system32\shell32.dll", ...: a built-in module.
const BuiltinModule* FindBuiltin(const char* name) {
  const char* separator = std::strpbrk(name, "\\/:");
  while (separator) {
    name = separator + 1;
    separator = std::strpbrk(name, "\\/:");
  }
  std::string base = name;
  if (base.size() > 4 && strcasecmp(base.c_str() + base.size() - 4, ".dll") == 0)
    base.resize(base.size() - 4);
  for (const BuiltinModule& module : kBuiltins)
    if (strcasecmp(base.c_str(), module.name) == 0) return &module;
  return nullptr;
}

// Handles the layer gave out, with the loads that FreeLibrary may still undo. Handles found
// by GetModuleHandleA (libraries loaded by others) have no loads; they are checked at each
// use, since their owner may unload them.
struct KnownModule {
  int loads = 0;
  std::string file;  // as the dynamic loader names it
};

struct ModuleTable {
  std::mutex lock;
  std::map<void*, KnownModule> modules;
};

ModuleTable& Modules() {
  static ModuleTable* table = new ModuleTable;  // outlives every static destructor
  return *table;
}

void* MainProgramHandle() {
  static void* handle = dlopen(nullptr, RTLD_NOW);
  return handle;
}

std::string LoaderName(void* handle) {
  struct link_map* map = nullptr;
  return dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name ? map->l_name : "";
}

void Remember(void* handle, int loads) {
  const std::string file = LoaderName(handle);
  ModuleTable& table = Modules();
  std::lock_guard<std::mutex> guard(table.lock);
  KnownModule& module = table.modules[handle];
  module.loads += loads;
  module.file = file;
}

bool IsKnown(void* handle) {
  if (handle == MainProgramHandle()) return true;
  std::string file;
  {
    ModuleTable& table = Modules();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.modules.find(handle);
    if (it == table.modules.end()) return false;
    if (it->second.loads > 0) return true;
    file = it->second.file;
  }
  void* current = file.empty() ? nullptr : dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (current) dlclose(current);
  if (current == handle) return true;
  ModuleTable& table = Modules();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.modules.find(handle);
  if (it != table.modules.end() && it->second.loads == 0) table.modules.erase(it);
  return false;
}

std::string MainProgramPath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file-system name of a module name: mapped, ".dll" (or no extension) becoming ".so".
std::string LibraryFileName(const char* name) {
  std::string path = MapPath(name);
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < nameStart) {
    path += ".so";
  } else if (dot + 1 == path.size()) {
    path.pop_back();  // a trailing dot means: no extension
  } else if (strcasecmp(path.c_str() + dot, ".dll") == 0) {
    path.replace(dot, std::string::npos, ".so");
  }
  return path;
}

// Whether the file could be a library: a shared ELF object of our class (the dynamic loader
// checks the rest).
DWORD CheckLibraryFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT || errno == ENOTDIR ? ERROR_MOD_NOT_FOUND : ERROR_ACCESS_DENIED;
  ElfW(Ehdr) header = {};
  const ssize_t length = read(fd, &header, sizeof header);
  close(fd);
  const bool ours = length == static_cast<ssize_t>(sizeof header) &&
                    std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
                    header.e_ident[EI_CLASS] == (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) &&
                    header.e_type == ET_DYN;
  return ours ? ERROR_SUCCESS : ERROR_BAD_EXE_FORMAT;
}

DWORD ErrorOfDlopen(const char* message) {
  if (!message) return ERROR_MOD_NOT_FOUND;
  if (std::strstr(message, "undefined symbol")) return ERROR_PROC_NOT_FOUND;
  if (std::strstr(message, "cannot open shared object file")) return ERROR_MOD_NOT_FOUND;
  return ERROR_BAD_EXE_FORMAT;  // not a library, of another machine, an executable, ...
}

// The file beside the main program for a name without a directory; empty when there is none
// (the dynamic loader then searches for the name).
std::string BesideMainProgram(const std::string& file) {
  if (file.find('/') != std::string::npos) return std::string();
  const std::string program = MainProgramPath();
  const size_t slash = program.rfind('/');
  if (slash == std::string::npos) return std::string();
  const std::string candidate = program.substr(0, slash + 1) + file;
  struct stat info;
  return stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? candidate : std::string();
}

struct SearchByName {
  std::string wanted;  // a full path, or a base name compared without case
  std::string found;
};

int MatchLoadedObject(struct dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<SearchByName*>(data);
  if (!info->dlpi_name || !*info->dlpi_name) return 0;
  const std::string name = info->dlpi_name;
  bool match;
  if (search->wanted.find('/') != std::string::npos) {
    char resolved[PATH_MAX];
    match = realpath(name.c_str(), resolved) && search->wanted == resolved;
  } else {
    match = strcasecmp(BaseName(name).c_str(), search->wanted.c_str()) == 0;
  }
  if (match) search->found = name;
  return match ? 1 : 0;
}

// The handle of a library already loaded under that module name, or null.
void* FindLoaded(const char* name) {
  const std::string file = LibraryFileName(name);
  SearchByName search;
  if (file.find('/') != std::string::npos) {
    char resolved[PATH_MAX];
    if (!realpath(file.c_str(), resolved)) return nullptr;
    search.wanted = resolved;
  } else {
    if (strcasecmp(file.c_str(), BaseName(MainProgramPath()).c_str()) == 0)
      return MainProgramHandle();
    search.wanted = file;
  }
  if (!dl_iterate_phdr(MatchLoadedObject, &search)) return nullptr;
  void* handle = dlopen(search.found.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);  // only looked up: the load stays with its owner
  return handle;
}

std::string LoadedFilePath(void* handle) {
  if (handle == MainProgramHandle()) return MainProgramPath();
  const std::string name = LoaderName(handle);
  char resolved[PATH_MAX];
  return realpath(name.c_str(), resolved) ? std::string(resolved) : name;
}

// The symbol when the module itself defines it (dlsym also finds what its dependencies do).
void* OwnSymbol(void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  if (!symbol) return nullptr;
  struct link_map* owner = nullptr;
  struct link_map* module = nullptr;
  Dl_info info;
  if (!dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) ||
      dlinfo(handle, RTLD_DI_LINKMAP, &module) != 0 || owner != module)
    return nullptr;
  return symbol;
}

DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size) {
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (text.size() < size) {
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
  }
  std::memcpy(buffer, text.data(), size - 1);  // cut, and still terminated
  buffer[size - 1] = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

}  // namespace
}  // namespace zerod

namespace zerod {
namespace {

// Why this thread's last LoadLibrary failed, in the loader's words.
thread_local std::string t_strLoaderMessage;

std::string FileCheckMessage(const std::string& path, DWORD error) {
  if (error == ERROR_MOD_NOT_FOUND) return path + ": no such file";
  if (error == ERROR_ACCESS_DENIED) return path + ": cannot be opened (" + std::strerror(errno) + ")";
  return path + ": not a shared library of this machine (" +
         (sizeof(void*) == 8 ? "64" : "32") + "-bit ELF)";
}

}  // namespace
}  // namespace zerod

ZEROD_WINAPI HMODULE WINAPI LoadLibraryExA(LPCSTR fileName, HANDLE file, DWORD flags) {
  zerod::t_strLoaderMessage.clear();
  if (!fileName || !*fileName || file ||
      (flags & ~(LOAD_WITH_ALTERED_SEARCH_PATH | DONT_RESOLVE_DLL_REFERENCES))) {
    SetLastError(flags & LOAD_LIBRARY_AS_DATAFILE ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (const zerod::BuiltinModule* builtin = zerod::FindBuiltin(fileName))
    return zerod::BuiltinHandle(*builtin);

  std::string path = zerod::LibraryFileName(fileName);
  const std::string beside = zerod::BesideMainProgram(path);
  if (!beside.empty()) path = beside;
  if (path.find('/') != std::string::npos) {
    const DWORD error = zerod::CheckLibraryFile(path);
    if (error != ERROR_SUCCESS) {
      zerod::t_strLoaderMessage = zerod::FileCheckMessage(path, error);
      SetLastError(error);
      return nullptr;
    }
  }
  const int mode = (flags & DONT_RESOLVE_DLL_REFERENCES) ? RTLD_LAZY : RTLD_NOW;
  void* handle = dlopen(path.c_str(), mode | RTLD_LOCAL);
  if (!handle) {
    const char* message = dlerror();
    zerod::t_strLoaderMessage = message ? message : path + ": the loader gave no reason";
    SetLastError(zerod::ErrorOfDlopen(message));
    return nullptr;
  }
  zerod::Remember(handle, 1);
  return static_cast<HMODULE>(handle);
}

ZEROD_WINAPI HMODULE WINAPI LoadLibraryA(LPCSTR fileName) {
  return LoadLibraryExA(fileName, nullptr, 0);
}

ZEROD_WINAPI DWORD WINAPI ZerodLoaderMessage(LPSTR buffer, DWORD size) {
  const std::string& message = zerod::t_strLoaderMessage;
  const DWORD length = static_cast<DWORD>(message.size());
  if (!buffer || size <= length) return length + 1;
  std::memcpy(buffer, message.c_str(), length + 1);
  return length;
}

ZEROD_WINAPI BOOL WINAPI FreeLibrary(HMODULE module) {
  if (zerod::FindBuiltin(module)) return TRUE;
  zerod::ModuleTable& table = zerod::Modules();
  {
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.modules.find(module);
    if (it == table.modules.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (it->second.loads == 0) return TRUE;  // not loaded by the layer: nothing to undo
    if (--it->second.loads == 0) table.modules.erase(it);
  }
  dlclose(module);  // outside the lock: the library's destructors may call the loader
  return TRUE;
}

ZEROD_WINAPI FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
  if (!procName || IS_INTRESOURCE(procName)) {  // no ordinals here
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (const zerod::BuiltinModule* builtin = zerod::FindBuiltin(module)) {
    for (size_t i = 0; i < builtin->count; ++i)
      if (std::strcmp(builtin->exports[i].name, procName) == 0) return builtin->exports[i].proc;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* handle = module ? static_cast<void*>(module) : zerod::MainProgramHandle();
  if (module && !zerod::IsKnown(handle)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* symbol = zerod::OwnSymbol(handle, procName);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

ZEROD_WINAPI DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  if (!fileName && size > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string path;
  if (const zerod::BuiltinModule* builtin = zerod::FindBuiltin(module)) {
    char windows[MAX_PATH];
    const UINT length = GetWindowsDirectoryA(windows, sizeof windows);
    path = zerod::ToWindowsPath(std::string(windows, length < sizeof windows ? length : 0)) +
           "\\system32\\" + builtin->name + ".dll";
  } else if (!module) {
    path = zerod::ToWindowsPath(zerod::MainProgramPath());
  } else if (zerod::IsKnown(module)) {
    path = zerod::ToWindowsPath(zerod::LoadedFilePath(module));
  }
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return zerod::CopyOut(path, fileName, size);
}

ZEROD_WINAPI BOOL WINAPI GetModuleHandleExA(DWORD flags, LPCSTR moduleName, HMODULE* module) {
  if (module) *module = nullptr;
  const DWORD known = GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT |
                      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
  if (!module || (flags & ~known)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  void* handle = nullptr;
  if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    Dl_info info;
    struct link_map* map = nullptr;
    if (dladdr1(moduleName, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) && map) {
      handle = (!map->l_name || !*map->l_name) ? zerod::MainProgramHandle()
                                               : dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD);
      if (handle && handle != zerod::MainProgramHandle()) dlclose(handle);
    }
  } else if (!moduleName) {
    handle = zerod::MainProgramHandle();
  } else if (const zerod::BuiltinModule* builtin = zerod::FindBuiltin(moduleName)) {
    *module = zerod::BuiltinHandle(*builtin);
    return TRUE;
  } else {
    handle = zerod::FindLoaded(moduleName);
  }
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // A counted reference is one more load that FreeLibrary undoes; the main program has none.
  const bool counted =
      !(flags & (GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT | GET_MODULE_HANDLE_EX_FLAG_PIN)) &&
      handle != zerod::MainProgramHandle();
  if (counted && dlopen(zerod::LoaderName(handle).c_str(), RTLD_NOW | RTLD_NOLOAD) != handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  zerod::Remember(handle, counted ? 1 : 0);
  *module = static_cast<HMODULE>(handle);
  return TRUE;
}

ZEROD_WINAPI HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, moduleName, &module);
  return module;
}
