// The server side of the E2E scheme, done by OpenSSL with the private key, for the tests that
// check what the plug-in hands to a page.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_test_util.h"

// The text split at single spaces.
std::vector<std::string> SplitAtSpaces(const std::string& text);

// Every block a plain decimal number below n, decrypted with the private key (raw RSA); its
// S = 2 * (digits - 1) bytes read little-endian, all joined (zero fill kept).
::testing::AssertionResult DecryptE2E(const CTestKey& key, const std::string& output,
                                      std::string& plain);
