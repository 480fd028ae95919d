// The server side of GetText4's texts with a private key, read exactly as the server kits read
// them: E2E parts of decimal blocks and Tovel texts of PKCS #1 v1.5 blocks, decoded with
// implicit rejection (a bad padding gives a synthetic message, as OpenSSL 3.2 does). A text
// that does not decrypt has no reason: every failure is the same nullopt.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ToolSupport.h"

// The longest typed text the plug-in encrypts, and so the most a posted text may hold.
constexpr size_t kMaxTextBytes = 65536;

class CServerKey {
 public:
  // A private RSA key (shared with the caller, which may free its reference).
  explicit CServerKey(EVP_PKEY* key);
  ~CServerKey();
  CServerKey(const CServerKey&) = delete;
  CServerKey& operator=(const CServerKey&) = delete;

  size_t Bytes() const { return m_nBytes; }
  // Text bytes of an E2E block: 2 * (16-bit digits - 1).
  size_t E2EChunk() const { return m_nE2EChunk; }

  // The numbers of one text: at most nMaxBlocks, separated by single spaces, each in the
  // plug-in's form (decimal without a leading zero, or lowercase hexadecimal of at most four
  // characters a 16-bit digit) and below the modulus. Nothing when the text is otherwise.
  std::optional<std::vector<CBignumPtr>> ReadBlocks(const std::string& text, bool bDecimal,
                                                    size_t nMaxBlocks) const;
  // c^d mod n as Bytes() big-endian bytes (OpenSSL's raw RSA: blinded, constant time).
  std::string Raw(const BIGNUM* c) const;

  // One PKCS #1 v1.5 block decoded without a branch on its padding: bGood and its message, or
  // a synthetic message derived from the key and the ciphertext (an empty message is valid).
  struct CBlock {
    bool bGood;
    std::string message;
  };
  CBlock DecryptPkcs1Block(const BIGNUM* c) const;

 private:
  CKeyPtr m_key;
  CBignumPtr m_n;
  size_t m_nBytes, m_nE2EChunk, m_nMaxDecimal, m_nMaxHex;
  unsigned char m_rejectionKey[32];  // SHA-256 of the private exponent in Bytes() bytes
};

// Blocks of an E2E part that selects n bytes, and of a Tovel text of n bytes.
size_t E2EBlocks(size_t n, size_t nChunk);
size_t TovelBlocks(size_t n, size_t nMaxData);

// The text of E2E parts: one part (its selection), or part 1 and part 2 (the whole text; equal
// parts are a text of up to 12 bytes).
std::optional<std::string> DecryptE2EText(const CServerKey& key, const std::vector<std::string>& parts);
// The text of a Tovel field.
std::optional<std::string> DecryptTovelText(const CServerKey& key, const std::string& text);
