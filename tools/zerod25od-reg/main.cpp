// zerod25od-reg: reads and writes the registry store the way reg.exe does (RegTool.h).
#include "tools/zerod25od-reg/RegTool.h"

int main(int argc, char** argv) { return RegToolMain(argc, argv); }
