// What the reference engine (brk25tab.so and its variants) records, for tests in other modules.
//
// Every call into the library or one of its engine objects appends one line of text:
//   "Brk25Tab_GetObject #1"              an export (the new object's number)
//   "Brk25Tab_SkipVerify 1"
//   "#1 SetWindow hwnd=0x00010004"        an operation of object #1
//   "#1 SetProtectLevel 2"
//   "#1 SetPageParams store=0x...  count=2"
//   "#1 SetContext ctx=0x... lang=0x0412 allowstop=1 allowed=alpha;beta"  (a string whose
//                                    header does not fit its text adds " NAME=refs/len/cap")
//   "#1 StartProtect npp=0x... funcs=0x... size=184 hwnd=0x00010004 -> 1"
//   "#1 SearchFields params=mode=s:e2e;x=i:5"
//   "#1 GetFieldText field=0x... -> s:text"
//   "#1 GetFieldTextEx field=0x... option=abc -> s:text"
//   "#1 SetIniEncKey s:key"
//   "#1 SetFieldParam name=x_y value=s:abc"
//   "#1 PrepareStop", "#1 StopProtect", "#1 ShutdownProtect", "#1 Release", "#1 Unused5", ...
// Pointers are printed with "%p", window handles with "0x%08x". Values: "void", "null",
// "b:0|1", "i:<int>", "d:<%g>", "s:<text>", "o:<pointer>"; a parameter list is "name=value"
// pairs joined by ";" in store order, read afresh from the store at each call.
//
// The lines are read with the exports below, and are also appended to the file named by the
// environment variable ZEROD_BRK25TAB_JOURNAL when it is set (for another process).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <windows.h>

extern "C" {
// Copies the journal (lines ending in '\n') into the buffer, cut and zero-terminated; returns
// the journal's full length in bytes.
typedef size_t (*PFN_Brk25TabTest_ReadJournal)(char* buffer, size_t size);
typedef void (*PFN_Brk25TabTest_ClearJournal)(void);
// Engine objects handed out and not yet released.
typedef long (*PFN_Brk25TabTest_LiveObjects)(void);
}

// The journal of a loaded reference engine, one string a line; empty when the module is not one.
inline std::vector<std::string> ReadBrk25TabJournal(HMODULE hEngine) {
  auto read = reinterpret_cast<PFN_Brk25TabTest_ReadJournal>(
      reinterpret_cast<void*>(GetProcAddress(hEngine, "Brk25TabTest_ReadJournal")));
  std::vector<std::string> lines;
  if (!read) return lines;
  std::string text(read(nullptr, 0) + 1, '\0');
  read(text.data(), text.size());
  text.resize(text.size() - 1);
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}
