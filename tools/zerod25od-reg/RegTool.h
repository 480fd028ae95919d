// zerod25od-reg's parts: the command line and the tool's answers (RegCommandLine.cpp), query
// (RegQuery.cpp), add and delete (RegEdit.cpp), export and import (RegTransfer.cpp), and the
// whole run (RegTool.cpp), which main() and the fuzzer call.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

// The tool's run for argv: the exit status main() returns. It may run more than once in a
// process.
int RegToolMain(int argc, char** argv);

namespace zerod_reg {

inline constexpr char kTool[] = "zerod25od-reg";

enum { eExitOk = 0, eExitFailed = 1, eExitUsage = 2 };

struct Options {
  std::string command;
  HKEY hRoot = nullptr;
  std::string strRootName;               // HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER
  std::string strSubKey;                 // below the root, without a trailing backslash
  std::optional<std::string> valueName;  // set by /v (a name) or /ve (empty)
  std::string strType = "REG_SZ";
  bool bTypeGiven = false;
  std::string strData;
  bool bDataGiven = false;
  bool bForce = false;
  bool bRecursive = false;
  std::string strFile;  // export and import
  bool bUtf16 = false;
};

// "zerod25od-reg: message" and where help is, on standard error; the usage status.
int Usage(const std::string& message);
// Says what went wrong with a registry call, as reg.exe does; the failure status.
int Failure(LONG result);
// Asks on standard input; anything but yes (or no input at all) is no.
bool Confirm(const std::string& question);
bool EqualsNoCase(const std::string& a, const char* b);
// ROOT\SubKey (or ROOT/SubKey) into the options' root and subkey; false for an unknown root.
bool ParseKey(std::string key, Options* options);
// The key's name as reg.exe prints it: the root's long name, a backslash, the subkey.
std::string FullName(const Options& options, const std::string& subKey);
// The words after add, query or delete, and after export or import; an exit status when they
// are not usable.
std::optional<int> ParseArguments(int argc, char** argv, Options* options);
std::optional<int> ParseTransferArguments(int argc, char** argv, Options* options);

// Reads a value's type and bytes; the size is asked first.
LONG ReadValue(HKEY hKey, const std::string& name, DWORD* pType, std::string* pData);
// Deletes a key and everything below it, depth first.
LONG DeleteTree(HKEY hParent, const std::string& name);

int Query(const Options& options);
int Add(const Options& options);
int Delete(const Options& options);
int Export(const Options& options);
int Import(const Options& options);

}  // namespace zerod_reg
