// Fixture of the plug-in's tests: a machine of its own for every test (registry store, the
// product's install directory with the reference engine, the update platform with the
// notification library, a policy file), the scripted browser, and readers of what the engine
// and the notification library recorded.
//
// Every test needs a process of its own, as ctest runs them: the engine library, once loaded,
// stays loaded for the process and numbers its objects from #1 per process.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "substitutes/glxnoti/GlxNotiRecords.h"
#include "testing/browser/ScriptedBrowser.h"
#include "testing/log/LogCapture.h"

class CMainCtrl;

constexpr char kMimeType[] = "application/kestor/vrt/zerod25od";

// One machine: a fresh directory below ZEROD_TEST_MACHINE with the registry store, the
// install directory and the journals; removed with the object.
class CPluginMachine {
 public:
  CPluginMachine();
  ~CPluginMachine();

  const std::string& Dir() const { return m_strDir; }
  const std::string& InstallDir() const { return m_strInstallDir; }
  static std::string ProductDir();

  // Puts a library of the product directory (or one given by its absolute path) into the
  // install directory under the engine's name (brk25tab.so); the reference engine by default,
  // or one of its variants.
  void InstallEngine(const std::string& productFile = "brk25tab.so");
  // "InstallPath" of the product's key; RemoveInstallPath leaves the key without it.
  void SetInstallPath(const std::string& value);
  void RemoveInstallPath();
  // The update platform, installed where the notification library lies (the product
  // directory).
  void InstallUpdater();
  // The policy file vrtinfo.ui in the install directory, from INI text (binary form).
  void WritePolicy(const std::string& iniText);

  // What the reference engine recorded (one line per call) since the machine was made.
  std::vector<std::string> EngineCalls() const;
  // The records the notification library was shown (destroy marks left out).
  std::vector<GlxNotiBlock> Notifications() const;
  // Calls of "glxnoti_destroy".
  int NotificationDestroys() const;

 private:
  std::string m_strDir;
  std::string m_strInstallDir;
  std::string m_strJournal;
  std::string m_strRecords;
};

// What GetText2 and GetText3 answer for a field holding `chars` characters: one U+2022 each.
inline std::string Placeholders(size_t chars) {
  std::string text;
  for (size_t i = 0; i < chars; ++i) text += "\xE2\x80\xA2";
  return text;
}

// Text fields of a notification record.
std::string RecordText(const GlxNotiBlock& block, size_t offset);
uint32_t RecordDword(const GlxNotiBlock& block, size_t offset);

// The plug-in linked into this program, attached to a scripted browser; its controllers are
// reached through the instances' pdata.
class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A page at the address with the plug-in embedded; the page's start-up function calls
  // Start unless the test defines its own.
  CPluginInstance& EmbedOn(const std::string& url, const std::string& cookie = "");
  static CMainCtrl* Ctrl(CPluginInstance& instance);
  // A host window, destroyed after the test.
  HWND NewWindow();
  // The engine's recorded calls without the object numbers' prefixes kept (whole lines).
  std::vector<std::string> EngineCalls() const { return m_machine.EngineCalls(); }
  // The installation of a working product: engine, install path, update platform.
  void InstallProduct();

  CPluginMachine m_machine;
  CLogCapture m_log;
  CScriptedBrowser m_browser;
  std::vector<HWND> m_windows;
};

// Lines against patterns ('*' and '?' as in file names), one for one.
::testing::AssertionResult LinesMatch(const std::vector<std::string>& lines,
                                      const std::vector<std::string>& patterns);
// The text of a pointer and of a window handle as the reference engine writes them.
std::string PointerText(const void* p);
std::string WindowText(HWND hWnd);

// A policy file's text; the notification skin and FAQ addresses are always set.
std::string PolicyText(const std::string& allowstop, const std::string& allowed,
                       const std::string& langid = "");
// A page string value (bytes owned by the caller).
NPVariant StringValue(const char* text);
// Text of the ANSI code page as UTF-8.
std::string AnsiToUtf8(const std::string& text);
