// A library without resources of its own that needs the fixture library.
#include <windows.h>

extern "C" HMODULE FixtureHandleFromConstructor();

extern "C" __attribute__((visibility("default"))) HMODULE DependentFixtureHandle() {
  return FixtureHandleFromConstructor();
}
