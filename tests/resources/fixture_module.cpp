// The fixture library: takes its own handle in a constructor, as the plug-in does, and looks
// one of its resources up right there.
#include <windows.h>

#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

HMODULE g_hSelf = nullptr;
BOOL g_bFoundInConstructor = FALSE;

__attribute__((constructor)) void Attach() {
  g_hSelf = ZerodModuleFromAddress(&g_hSelf);
  g_bFoundInConstructor =
      FindResourceExA(g_hSelf, RT_STRING, MAKEINTRESOURCE(1), 0x0409) != nullptr;
}

}  // namespace

FIXTURE_EXPORT HMODULE FixtureHandleFromConstructor() { return g_hSelf; }
FIXTURE_EXPORT BOOL FixtureFoundResourceInConstructor() { return g_bFoundInConstructor; }
