// The server side of the two encryption schemes, done by OpenSSL with the private key, for the
// tests that check what the plug-in hands to a page.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/e2e/TestKey.h"

// The text split at single spaces.
std::vector<std::string> SplitAtSpaces(const std::string& text);

// Every block a plain decimal number below n, decrypted with the private key (raw RSA); its
// S = 2 * (digits - 1) bytes read little-endian, all joined (zero fill kept).
::testing::AssertionResult DecryptE2E(const CTestKey& key, const std::string& output,
                                      std::string& plain);

// The server side of the Tovel scheme: every block lowercase hexadecimal in whole 16-bit
// digits without a leading zero digit, decrypted by RSAES-PKCS1-v1_5 into `data`, one piece a
// block; and the pieces joined and Base64-decoded into `text`.
::testing::AssertionResult DecryptTovel(const CTestKey& key, const std::string& output,
                                        std::vector<std::string>& data);
::testing::AssertionResult DecryptTovel(const CTestKey& key, const std::string& output,
                                        std::string& text);
