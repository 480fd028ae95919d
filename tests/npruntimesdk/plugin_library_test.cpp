// A plug-in library built on our NPAPI declarations, loaded by the browser through its exports.
#include <gtest/gtest.h>

#include "testing/browser/ScriptedBrowser.h"

namespace {

TEST(PluginLibraryTest, ABrowserLoadsALibraryBuiltOnTheDeclarations) {
  CScriptedBrowser browser;
  ASSERT_EQ(browser.LoadPlugin(SAMPLE_PLUGIN_DLL), NPERR_NO_ERROR);
  EXPECT_EQ(browser.PluginFuncs().version, 16);
  CPage& page = browser.Page();
  int started = 0;
  page.DefineFunction("started", [&](CPage&) { ++started; });
  CPluginInstance& instance = page.Embed("application/x-sample", {{"id", "sample"}});
  ASSERT_EQ(instance.NewResult(), NPERR_NO_ERROR);
  EXPECT_EQ(instance.SetWindow(reinterpret_cast<void*>(0x10)), NPERR_NO_ERROR);
  EXPECT_EQ(started, 1);  // the page script ran after NPP_SetWindow returned
  EXPECT_EQ(instance.Invoke("echo", {CValue("h\xC3\xA9llo")}), CValue("h\xC3\xA9llo"));
  EXPECT_TRUE(instance.Invoke("missing").IsScriptError());
  EXPECT_EQ(instance.Destroy(), NPERR_NO_ERROR);
  EXPECT_EQ(browser.ShutdownPlugin(), NPERR_NO_ERROR);
  EXPECT_EQ(browser.Leaks(), std::vector<std::string>{});
}

TEST(PluginLibraryTest, AMissingLibraryIsAnError) {
  CScriptedBrowser browser;
  EXPECT_EQ(browser.LoadPlugin("no-such-plugin.dll"), NPERR_MODULE_LOAD_FAILED_ERROR);
}

}  // namespace
