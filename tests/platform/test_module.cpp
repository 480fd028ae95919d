// A library for the loader tests. Its counter starts at zero whenever it is loaded afresh.
#define ZEROD_TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int g_nBumps = 0;
}

ZEROD_TEST_EXPORT int ZerodTestAnswer() { return 42; }

ZEROD_TEST_EXPORT int ZerodTestBump() { return ++g_nBumps; }
