// A library for the loader tests that needs a function no library defines.
extern "C" int ZerodTestNowhere();

extern "C" __attribute__((visibility("default"))) int ZerodTestCallsNowhere() {
  return ZerodTestNowhere();
}
