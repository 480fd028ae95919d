// The two end-to-end text encryption schemes that GetText4 hands the page.
//
// EncryptE2E: one part of the text (the first 12 bytes, or the rest), marked with 0x01 bytes,
// zero-filled into blocks and raised to the public exponent without padding; decimal numbers
// separated by single spaces.
// EncryptTovel: the whole text Base64-encoded, cut into slices of 117 characters, each slice
// encrypted as PKCS #1 v1.5 blocks; lowercase hexadecimal numbers separated by single spaces.
//
// Both set the process-wide digit capacity and build their key, keeping the last valid key of
// each scheme while the page's parameters stay the same (a page reads several fields with one
// key). Keys that CheckPublicKey refuses and texts longer than kMaxTextLength are refused.
// Every failure is reported and answered with an empty text. Buffers that held the text or a
// block are wiped when freed.
#pragma once

#include <optional>

#include "e2e/RsaKey.h"
#include "foundation/KesString.h"

// The page's key parameters as the controller read them; a parameter that is void or of the
// wrong type stays empty.
struct CE2EKeyParams {
  std::optional<CString> strPublicKey;  // "e2e_publickey": hexadecimal public exponent
  std::optional<CString> strModulus;    // "e2e_modulus": hexadecimal modulus
  std::optional<int> nMaxDigits;        // "e2e_maxdigits": int32, or MaxDigitsFromDouble
};

// The longest typed text either scheme encrypts (64 KiB); a longer one is refused.
constexpr int kMaxTextLength = 65536;

// A double truncated toward zero; NaN gives 0, values beyond int are clamped to its range.
int MaxDigitsFromDouble(double dValue);

// pstrReport, when given, receives the message of the last report written.
CString EncryptE2E(const CString& strInput, int nOrder, const CE2EKeyParams& params,
                   CString* pstrReport = nullptr);
CString EncryptTovel(const CString& strInput, const CE2EKeyParams& params,
                     CString* pstrReport = nullptr);

// The selected part of the text (a text of 12 bytes or fewer whole; else order 1 the first 12
// bytes, order 2 the bytes from index 12 on, any other order nothing), with 0x01 before
// every selected byte whose 1-based number is a multiple of nChunkSize and 0x01 after the last
// one unless the count plus one is such a multiple.
CString SelectAndMark(const CString& strInput, int nOrder, int nChunkSize);

// Blocks of the key's chunk size, zero-filled, read little-endian, raised to e; decimal.
CString EncryptBlocksPlain(const CRsaKey& key, const CString& strBytes);
// Pieces of up to the key's data length in PKCS #1 v1.5 type 2 blocks; hexadecimal (ToHex).
CString EncryptBlocksPkcs1(const CRsaKey& key, const CString& strBytes);

// RFC 4648 Base64 with "=" padding and no line breaks.
CString Base64Encode(const CString& strBytes);
