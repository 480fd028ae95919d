// What the page-method tests share: a page whose start-up function sets its parameters and
// calls Start through the scriptable object, as a real page does, and the server side of the
// two encryption schemes, done by OpenSSL with the private key.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/browser/ScriptedBrowser.h"
#include "tests/e2e/e2e_server_side.h"

using CParams = std::vector<std::pair<std::string, CValue>>;

// The page parameters of the key; with "mode" when bMode is set.
CParams KeyParams(const CTestKey& key, bool bMode);

// The page's _brk_start_onload: SetParam for every parameter, then Start (page calls).
void DefineStartup(CPluginInstance& instance, const CParams& params, bool bStart = true);

// The server side of the Tovel scheme: every hexadecimal block decrypted by RSAES-PKCS1-v1_5,
// the pieces joined and Base64-decoded.
::testing::AssertionResult DecryptTovel(const CTestKey& key, const std::string& output,
                                        std::string& text);

