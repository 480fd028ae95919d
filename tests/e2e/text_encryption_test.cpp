// Both schemes against OpenSSL holding the private key: what the server recovers is exactly
// the marked, zero-filled selection (E2E) or the Base64 slices (Tovel).
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "e2e/TextEncryption.h"
#include "testing/log/LogCapture.h"
#include "testing/e2e/ServerSide.h"

namespace {

std::string Str(const CString& s) { return std::string(static_cast<LPCSTR>(s), s.GetLength()); }
CString Cs(const std::string& s) { return CString(s.data(), static_cast<int>(s.size())); }

CE2EKeyParams Params(const CTestKey& key, int nMaxDigits = 0) {
  CE2EKeyParams params;
  params.strPublicKey = CString(key.strE.c_str());
  params.strModulus = CString(key.strN.c_str());
  params.nMaxDigits = nMaxDigits != 0 ? nMaxDigits : key.MaxDigits();
  return params;
}

// The selection with its 0x01 markers, as the server must find it.
std::string ExpectedMarked(const std::string& text, int nOrder, size_t nChunk) {
  std::string selection;
  if (text.size() <= 12 || nOrder == 1) {
    selection = text.substr(0, 12);
  } else if (nOrder == 2) {
    selection = text.substr(12);
  }
  if (selection.empty()) return "";
  std::string marked;
  for (size_t k = 1; k <= selection.size(); ++k) {
    if (k % nChunk == 0) marked += '\x01';
    marked += selection[k - 1];
  }
  if ((selection.size() + 1) % nChunk != 0) marked += '\x01';
  return marked;
}

std::string OpenSslBase64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(n);
  return out;
}

// Base64 of the text in slices of 117 characters, each cut into pieces of the key's data size.
std::vector<std::string> ExpectedTovelPieces(const std::string& text, size_t nMaxData) {
  const std::string base64 = OpenSslBase64(text);
  std::vector<std::string> pieces;
  for (size_t slice = 0; slice < base64.size(); slice += 117) {
    const std::string s = base64.substr(slice, 117);
    for (size_t i = 0; i < s.size(); i += nMaxData) pieces.push_back(s.substr(i, nMaxData));
  }
  return pieces;
}

// Texts of 0 to 400 bytes, every byte value, lengths around the 12-byte split and the blocks.
std::vector<std::string> SampleTexts(unsigned seed, size_t nChunk) {
  std::mt19937 rng(seed);
  std::vector<size_t> lengths = {0,
                                 1,
                                 11,
                                 12,
                                 13,
                                 14,
                                 nChunk - 1,
                                 nChunk,
                                 nChunk + 1,
                                 nChunk + 11,
                                 nChunk + 12,
                                 nChunk + 13,
                                 2 * nChunk + 12,
                                 351,
                                 400};
  for (int i = 0; i < 8; ++i) lengths.push_back(rng() % 401);
  std::vector<std::string> texts;
  for (size_t n : lengths)
    texts.push_back(RandomBytes(rng, static_cast<int>(std::min<size_t>(n, 400))));
  return texts;
}

class TextEncryptionTest : public ::testing::Test {
 protected:
  void TearDown() override { CBigInt::SetMaxDigitCount(0); }

  void CheckE2E(const CTestKey& key) {
    const size_t nChunk = 2 * (key.Digits() - 1);
    for (const std::string& text : SampleTexts(key.nBits, nChunk)) {
      for (const int nOrder : {1, 2}) {
        SCOPED_TRACE(std::to_string(key.nBits) + " bits, " + std::to_string(text.size()) +
                     " bytes, order " + std::to_string(nOrder));
        CString strReport;
        const std::string output = Str(EncryptE2E(Cs(text), nOrder, Params(key), &strReport));
        if (text.empty()) {
          EXPECT_EQ(output, "");
          EXPECT_EQ(Str(strReport), "FALSE == strInput.IsEmpty()");
          continue;
        }
        EXPECT_EQ(Str(strReport), "");
        std::string stream;
        ASSERT_TRUE(DecryptE2E(key, output, stream));
        std::string expected = ExpectedMarked(text, nOrder, nChunk);
        expected.resize((expected.size() + nChunk - 1) / nChunk * nChunk, '\0');
        EXPECT_EQ(stream, expected);
        // No random padding: the same text gives the same output.
        EXPECT_EQ(Str(EncryptE2E(Cs(text), nOrder, Params(key))), output);
      }
    }
  }

  void CheckTovel(const CTestKey& key) {
    const size_t nMaxData = BN_num_bytes(key.n.get()) - 11;
    for (const std::string& text : SampleTexts(key.nBits + 1, BN_num_bytes(key.n.get()))) {
      SCOPED_TRACE(std::to_string(key.nBits) + " bits, " + std::to_string(text.size()) + " bytes");
      const std::string output = Str(EncryptTovel(Cs(text), Params(key)));
      if (text.empty()) {
        EXPECT_EQ(output, "");
        continue;
      }
      std::vector<std::string> data;
      ASSERT_TRUE(DecryptTovel(key, output, data));
      EXPECT_EQ(data, ExpectedTovelPieces(text, nMaxData));
    }
  }
};

TEST_F(TextEncryptionTest, E2EBlocksDecryptToTheMarkedSelection) {
  for (const int nBits : {1024, 2048, 1030, 1100, 1535, 2049}) CheckE2E(MakeTestKey(nBits));
}

TEST_F(TextEncryptionTest, TovelBlocksDecryptToTheBase64Slices) {
  // Moduli of an odd byte length too: blocks as long as the modulus, not a digit longer.
  for (const int nBits : {1024, 2048, 1026, 1030, 1032, 1100, 1535}) CheckTovel(MakeTestKey(nBits));
}

TEST_F(TextEncryptionTest, BothSchemesWithA4096BitKey) {
  const CTestKey key = MakeTestKey(4096);
  CheckE2E(key);
  CheckTovel(key);
}

TEST_F(TextEncryptionTest, E2EExamples) {
  const CTestKey key = MakeTestKey(1024);
  std::string stream;

  // abc: one block holding 61 62 63 01 and 122 zero bytes, the integer 0x01636261.
  const std::string abc = Str(EncryptE2E("abc", 1, Params(key)));
  ASSERT_EQ(SplitAtSpaces(abc).size(), 1u);
  ASSERT_TRUE(DecryptE2E(key, abc, stream));
  EXPECT_EQ(stream, std::string("abc\x01", 4) + std::string(122, '\0'));

  // Order 2 of 14 characters: the rest "mn", marked 6D 6E 01.
  ASSERT_TRUE(DecryptE2E(key, Str(EncryptE2E("abcdefghijklmn", 2, Params(key))), stream));
  EXPECT_EQ(stream.substr(0, 4), std::string("mn\x01\0", 4));

  // Twelve characters or fewer: order 2 gives the order 1 output.
  EXPECT_EQ(Str(EncryptE2E("abcdefghijkl", 2, Params(key))),
            Str(EncryptE2E("abcdefghijkl", 1, Params(key))));

  // A good key and text write nothing to the log.
  const CLogCapture quiet;
  EXPECT_NE(Str(EncryptE2E("abc", 2, Params(key))), "");
  EXPECT_NE(Str(EncryptTovel("abc", Params(key))), "");
  EXPECT_EQ(quiet.Lines(), std::vector<std::string>{});

  // Order 3: reported; a long text selects nothing, a short one is taken whole.
  const CLogCapture capture;
  CString strReport;
  EXPECT_EQ(Str(EncryptE2E("abcdefghijklmnopqrst", 3, Params(key), &strReport)), "");
  EXPECT_EQ(Str(strReport), "nOrder == 1 || nOrder == 2");
  EXPECT_EQ(capture.Messages("ASS"), std::vector<std::string>{"nOrder == 1 || nOrder == 2"});
  EXPECT_EQ(Str(EncryptE2E("abcde", 3, Params(key))), Str(EncryptE2E("abcde", 1, Params(key))));

  // A byte above 0x7F counts as its unsigned value.
  ASSERT_TRUE(DecryptE2E(key, Str(EncryptE2E("\xE9", 1, Params(key))), stream));
  EXPECT_EQ(static_cast<unsigned char>(stream[0]), 0xE9);
  EXPECT_EQ(stream[1], '\x01');

  // e2e_maxdigits as a double is cut toward zero.
  EXPECT_EQ(MaxDigitsFromDouble(130.7), 130);
  EXPECT_EQ(MaxDigitsFromDouble(-1.9), -1);
  EXPECT_EQ(MaxDigitsFromDouble(std::nan("")), 0);
  EXPECT_EQ(MaxDigitsFromDouble(1e300), INT_MAX);
  EXPECT_EQ(MaxDigitsFromDouble(-1e300), INT_MIN);
}

TEST_F(TextEncryptionTest, MarkersAroundBlockBoundaries) {
  // A 1,024-bit modulus: blocks of 126 bytes.
  const CTestKey key = MakeTestKey(1024);
  const std::string head = "HEAD-TWELVE!";
  std::mt19937 rng(3);
  std::string rest252;
  for (int i = 0; i < 252; ++i) rest252 += static_cast<char>('a' + rng() % 26);
  std::string stream;
  // Markers before the 126th and the 252nd selected byte, and after the last: 255 bytes.
  const std::string output252 = Str(EncryptE2E(Cs(head + rest252), 2, Params(key)));
  EXPECT_EQ(SplitAtSpaces(output252).size(), 3u);
  ASSERT_TRUE(DecryptE2E(key, output252, stream));
  EXPECT_EQ(stream, rest252.substr(0, 125) + "\x01" + rest252.substr(125, 126) + "\x01" +
                        rest252.substr(251) + "\x01" + std::string(123, '\0'));

  // 125 bytes: 126 is a multiple of the block, so no end marker; one block, one zero byte.
  const std::string rest125 = rest252.substr(0, 125);
  const std::string output125 = Str(EncryptE2E(Cs(head + rest125), 2, Params(key)));
  EXPECT_EQ(SplitAtSpaces(output125).size(), 1u);
  ASSERT_TRUE(DecryptE2E(key, output125, stream));
  EXPECT_EQ(stream, rest125 + std::string(1, '\0'));

  struct Case {
    const char* text;
    int nOrder, nChunk;
    std::string marked;
  } const cases[] = {
      {"abc", 1, 126, std::string("abc\x01")},
      {"abcdefghijklm", 1, 126, std::string("abcdefghijkl\x01")},
      {"abcdefghijklm", 2, 126, std::string("m\x01")},
      {"abcdefghijklm", 3, 126, ""},
      {"abcdef", 3, 126, std::string("abcdef\x01")},
      {"abcdef", 1, 2,
       std::string("a\x01"
                   "bc\x01"
                   "de\x01"
                   "f\x01")},
      {"abcde", 1, 2,
       std::string("a\x01"
                   "bc\x01"
                   "de")},
      {"", 1, 126, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Str(SelectAndMark(c.text, c.nOrder, c.nChunk)), c.marked) << c.text;
}

TEST_F(TextEncryptionTest, TovelExamples) {
  const CTestKey key = MakeTestKey(1024);
  std::vector<std::string> data;
  const std::string abc = Str(EncryptTovel("abc", Params(key)));
  ASSERT_TRUE(DecryptTovel(key, abc, data));
  EXPECT_EQ(data, std::vector<std::string>{"YWJj"});
  EXPECT_NE(Str(EncryptTovel("abc", Params(key))), abc);  // random padding

  // 351 bytes: 468 Base64 characters, four full slices; 352 bytes: five slices.
  std::mt19937 rng(5);
  const std::string four = Str(EncryptTovel(Cs(RandomBytes(rng, 351)), Params(key)));
  EXPECT_EQ(SplitAtSpaces(four).size(), 4u);
  EXPECT_EQ(four.find("  "), std::string::npos);
  EXPECT_NE(four.back(), ' ');
  EXPECT_EQ(SplitAtSpaces(Str(EncryptTovel(Cs(RandomBytes(rng, 352)), Params(key)))).size(), 5u);

  // A 96-bit modulus (no page may use it) leaves one data byte a block: YWJj takes four.
  const CTestKey tiny = MakeTestKey(96);
  CBigInt::SetMaxDigitCount(tiny.MaxDigits());
  const CRsaKey tinyKey(CRsaKey::ePkcs1, tiny.strE.c_str(), "", tiny.strN.c_str(),
                        CRsaKey::eAnyKey);
  ASSERT_TRUE(DecryptTovel(tiny, Str(EncryptBlocksPkcs1(tinyKey, "YWJj")), data));
  EXPECT_EQ(data, (std::vector<std::string>{"Y", "W", "J", "j"}));

  // Padding bytes are random and never zero, at least eight of them.
  CBigInt::SetMaxDigitCount(key.MaxDigits());
  const CRsaKey pkcs(CRsaKey::ePkcs1, key.strE.c_str(), "", key.strN.c_str());
  for (const int nData : {1, 60, 117, 118}) {
    const std::string output = Str(EncryptBlocksPkcs1(pkcs, Cs(std::string(nData, 'x'))));
    ASSERT_EQ(SplitAtSpaces(output).size(), nData > 117 ? 2u : 1u);
    BIGNUM* c = nullptr;
    BN_hex2bn(&c, SplitAtSpaces(output)[0].c_str());
    BnPtr cipher(c, BN_free);
    const std::vector<unsigned char> block = key.RawDecrypt(cipher.get(), 128);
    const int nPadding = 128 - 3 - std::min(nData, 117);
    EXPECT_GE(nPadding, 8);
    for (int i = 2; i < 2 + nPadding; ++i) EXPECT_NE(block[i], 0) << i;
    EXPECT_EQ(block[2 + nPadding], 0);
  }
}

TEST_F(TextEncryptionTest, Base64FollowsRfc4648) {
  const char* const vectors[][2] = {{"", ""},
                                    {"f", "Zg=="},
                                    {"fo", "Zm8="},
                                    {"foo", "Zm9v"},
                                    {"foob", "Zm9vYg=="},
                                    {"fooba", "Zm9vYmE="},
                                    {"foobar", "Zm9vYmFy"}};
  for (const auto& v : vectors) EXPECT_EQ(Str(Base64Encode(v[0])), v[1]);
  std::mt19937 rng(9);
  for (int n = 0; n < 200; ++n) {
    const std::string bytes = RandomBytes(rng, n);
    EXPECT_EQ(Str(Base64Encode(Cs(bytes))), OpenSslBase64(bytes));
  }
}

TEST_F(TextEncryptionTest, MissingParametersAndEmptyTextAreReported) {
  const CTestKey key = MakeTestKey(1024);
  struct Case {
    const char* name;
    CE2EKeyParams params;
    const char* report;
  };
  CE2EKeyParams noPublicKey = Params(key), noModulus = Params(key), noMaxDigits = Params(key);
  noPublicKey.strPublicKey.reset();
  noModulus.strModulus.reset();
  noMaxDigits.nMaxDigits.reset();
  const Case cases[] = {
      {"no public key", noPublicKey, "publickey is invalid"},
      {"no modulus", noModulus, "modulus is invalid"},
      {"no digit count", noMaxDigits, "modulus is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CLogCapture capture;
    CString strReport;
    EXPECT_EQ(Str(EncryptE2E("secret", 1, c.params, &strReport)), "");
    EXPECT_EQ(Str(strReport), c.report);
    strReport.Empty();
    EXPECT_EQ(Str(EncryptTovel("secret", c.params, &strReport)), "");
    EXPECT_EQ(Str(strReport), c.report);
    // Errors (level 3) in the real log, one a scheme.
    EXPECT_EQ(capture.Messages("ERR"), (std::vector<std::string>{c.report, c.report}));
  }
  // An empty text stops before the parameters are looked at.
  const CLogCapture capture;
  const CE2EKeyParams none;
  CString strReport;
  EXPECT_EQ(Str(EncryptE2E("", 1, none, &strReport)), "");
  EXPECT_EQ(Str(strReport), "FALSE == strInput.IsEmpty()");
  strReport.Empty();
  EXPECT_EQ(Str(EncryptTovel("", none, &strReport)), "");
  EXPECT_EQ(Str(strReport), "FALSE == strInput.IsEmpty()");
  EXPECT_EQ(capture.Messages("ASS"), (std::vector<std::string>{"FALSE == strInput.IsEmpty()",
                                                               "FALSE == strInput.IsEmpty()"}));
  EXPECT_EQ(capture.Messages("ERR"), std::vector<std::string>{});
}

// Keys that the standard check refuses give no text and a report in either scheme: with the
// exponent 1 the text itself would come out, with 3 the integer cube root of a short block.
TEST_F(TextEncryptionTest, WeakKeysAreRefused) {
  const CTestKey key = MakeTestKey(1024);
  const CTestKey small = MakeTestKey(1023);
  std::string even = key.strN;
  even.back() = 'e';
  struct Case {
    std::string e, m;
    const char* report;
  } const cases[] = {
      {"1", key.strN, "e2e_publickey 1 is below 65537"},
      {"3", key.strN, "e2e_publickey 3 is below 65537"},
      {"10000", key.strN, "e2e_publickey is even"},
      {"1" + std::string(64, '0') + "1", key.strN, "e2e_publickey has 261 bits, not below 2^256"},
      {key.strE, even, "e2e_modulus is even"},
      {key.strE, small.strN, "e2e_modulus has 1023 bits, fewer than 1024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    CE2EKeyParams params;
    params.strPublicKey = CString(c.e.c_str());
    params.strModulus = CString(c.m.c_str());
    params.nMaxDigits = 130;
    for (const bool bE2E : {true, false}) {
      const CLogCapture capture;
      CString strReport;
      const CString output = bE2E ? EncryptE2E("abc", 1, params, &strReport)
                                  : EncryptTovel("abc", params, &strReport);
      EXPECT_EQ(Str(output), "");
      EXPECT_EQ(Str(strReport), c.report);
      EXPECT_EQ(capture.Messages("ERR"), std::vector<std::string>{c.report});
    }
  }
}

// Typed texts longer than 64 KiB are refused before any key is built; 64 KiB is encrypted.
TEST_F(TextEncryptionTest, TextsBeyond64KiBAreRefused) {
  const CTestKey key = MakeTestKey(1024);
  const std::string longest(kMaxTextLength, 'L');
  std::string plain;
  ASSERT_TRUE(DecryptE2E(key, Str(EncryptE2E(Cs(longest), 1, Params(key))), plain));
  std::vector<std::string> data;
  const std::string tovel = Str(EncryptTovel(Cs(longest), Params(key)));
  ASSERT_TRUE(DecryptTovel(key, tovel, data));
  EXPECT_EQ(data, ExpectedTovelPieces(longest, 117));

  const std::string tooLong = longest + "L";
  for (const bool bE2E : {true, false}) {
    const CLogCapture capture;
    CString strReport;
    const CE2EKeyParams none;  // not looked at
    const CString output = bE2E ? EncryptE2E(Cs(tooLong), 2, none, &strReport)
                                : EncryptTovel(Cs(tooLong), none, &strReport);
    EXPECT_EQ(Str(output), "");
    EXPECT_EQ(Str(strReport), "text of 65537 bytes is longer than 65536");
    EXPECT_EQ(capture.Messages("ERR"), std::vector<std::string>{Str(strReport)});
  }
}

// Lengths near 2^31: marking and Base64 refuse what would pass the largest length, and no
// length is computed in a type it overflows.
TEST_F(TextEncryptionTest, LengthsNear2To31AreRefusedNotWrapped) {
  CString huge;
  huge.GetBufferSetLength(1650 * 1000 * 1000);  // the bytes stay untouched until it is freed
  const CLogCapture capture;
  EXPECT_EQ(Str(SelectAndMark(huge, 2, 1)), "");  // twice the bytes with a marker each
  EXPECT_EQ(Str(Base64Encode(huge)), "");         // four characters for three bytes
  EXPECT_EQ(capture.Messages("ASS").size(), 2u);
}

TEST_F(TextEncryptionTest, MisusedKeysGiveAnEmptyText) {
  const CTestKey key = MakeTestKey(1024);
  struct Case {
    const char* name;
    std::string e, m;
    int nMaxDigits;
    const char* report;
  } const cases[] = {
      {"capacity below 2k + 2", key.strE, key.strN, 129, "e2e_maxdigits 129 is below 130"},
      {"capacity 0", key.strE, key.strN, 0, "not a positive digit count"},
      {"negative capacity", key.strE, key.strN, -130, "not a positive digit count"},
      {"huge capacity", key.strE, key.strN, INT_MAX, "above the limit"},
      {"modulus text too long", key.strE, std::string(265, '0') + key.strN, 130,
       "more than 4 per digit"},
      {"one-digit modulus", "3", "fffb", 4, nullptr},
      {"zero modulus", key.strE, "0000", 130, "e2e_modulus is zero"},
      {"zero exponent", "0", key.strN, 130, "e2e_publickey is zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CE2EKeyParams params;
    params.strPublicKey = CString(c.e.c_str());
    params.strModulus = CString(c.m.c_str());
    params.nMaxDigits = c.nMaxDigits;
    for (const bool bE2E : {true, false}) {
      const CLogCapture capture;
      CString strReport;
      const CString output = bE2E ? EncryptE2E("some secret text", 1, params, &strReport)
                                  : EncryptTovel("some secret text", params, &strReport);
      EXPECT_EQ(Str(output), "");
      EXPECT_FALSE(strReport.IsEmpty());
      EXPECT_EQ(capture.Messages("ERR"), std::vector<std::string>{Str(strReport)});
      if (c.report) {
        EXPECT_NE(Str(strReport).find(c.report), std::string::npos) << Str(strReport);
      }
    }
  }
  // Block encryption refuses a key that is not valid.
  CBigInt::SetMaxDigitCount(10);
  const CRsaKey invalid(CRsaKey::ePlain, "3", "", key.strN.c_str());
  EXPECT_EQ(Str(EncryptBlocksPlain(invalid, "abc")), "");
  EXPECT_EQ(Str(EncryptBlocksPkcs1(invalid, "abc")), "");
}

}  // namespace
