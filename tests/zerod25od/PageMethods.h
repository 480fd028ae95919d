// What the page-method tests share: a page whose start-up function sets its parameters and
// calls Start through the scriptable object, as a real page does; the server side of the two
// encryption schemes is testing/e2e/ServerSide.h.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/browser/ScriptedBrowser.h"
#include "testing/e2e/ServerSide.h"

using CParams = std::vector<std::pair<std::string, CValue>>;

// The page parameters of the key; with "mode" when bMode is set.
CParams KeyParams(const CTestKey& key, bool bMode);

// The page's _brk_start_onload: SetParam for every parameter, then Start (page calls).
void DefineStartup(CPluginInstance& instance, const CParams& params, bool bStart = true);
