// A library that only carries a version resource (untranslated.rc).
extern "C" __attribute__((visibility("default"))) int UntranslatedVersionModule() { return 1; }
