#include "Decrypt.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "Commands.h"
#include "Keys.h"

namespace {

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kTovelSlice = 117;  // Base64 characters per Tovel slice
constexpr size_t kE2EFirstPart = 12;

// Masks without a branch: all ones when the condition holds, else zero.
uint32_t MaskIfZero(uint32_t x) { return static_cast<uint32_t>(-static_cast<int32_t>(((x - 1) & ~x) >> 31)); }
uint32_t MaskIfLess(uint32_t a, uint32_t b) {
  return static_cast<uint32_t>(-static_cast<int32_t>((a ^ ((a ^ b) | ((a - b) ^ b))) >> 31));
}

std::string HmacSha256(const unsigned char* key, size_t nKey, const std::string& data) {
  unsigned char out[32];
  size_t nOut = 0;
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key, nKey,
                 reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, sizeof(out),
                 &nOut)) {
    throw std::runtime_error("HMAC-SHA-256 failed: " + OpenSslError());
  }
  return std::string(reinterpret_cast<char*>(out), nOut);
}

// The PRF of the implicit rejection: HMAC-SHA-256 blocks over (counter, label, bit length).
std::string RejectionPrf(const std::string& kdk, const char* label, size_t nBytes) {
  std::string out;
  const std::string bits{static_cast<char>((nBytes * 8) >> 8), static_cast<char>((nBytes * 8) & 0xFF)};
  for (unsigned i = 0; out.size() < nBytes; ++i) {
    const std::string counter{static_cast<char>(i >> 8), static_cast<char>(i & 0xFF)};
    out += HmacSha256(reinterpret_cast<const unsigned char*>(kdk.data()), kdk.size(),
                      counter + label + bits);
  }
  out.resize(nBytes);
  return out;
}

// Undoes the marking: 0x01 before every selected byte whose 1-based number is a multiple of
// S, and after the last one unless the count plus one is such a multiple. Of two readings of
// the same length, the one with a final marker is taken. False when the stream is no marking.
bool Unmark(const std::string& stream, size_t nLength, size_t nChunk, std::string& text) {
  for (size_t nCount = 1; nCount <= nLength; ++nCount) {
    const bool bEndMark = (nCount + 1) % nChunk != 0;
    if (nCount + nCount / nChunk + (bEndMark ? 1 : 0) != nLength) continue;
    if (bEndMark && stream[nLength - 1] != '\x01') continue;
    text.clear();
    size_t i = 0;
    bool bFits = true;
    for (size_t k = 1; k <= nCount && bFits; ++k) {
      if (k % nChunk == 0) bFits = stream[i++] == '\x01';
      text += stream[i++];
    }
    if (bFits) return true;
    OPENSSL_cleanse(text.data(), text.size());
  }
  return false;
}

// One E2E part: its blocks of S bytes, least significant byte first, with the zero fill (never a
// whole block) and the markers undone.
std::optional<std::string> DecryptE2EPart(const CServerKey& key, const std::string& part,
                                          size_t nMaxBlocks) {
  const size_t nChunk = key.E2EChunk();
  std::optional<std::vector<CBignumPtr>> numbers = key.ReadBlocks(part, true, nMaxBlocks);
  if (!numbers) return std::nullopt;
  std::string stream;
  bool bOk = true;
  for (const CBignumPtr& c : *numbers) {
    std::string bytes = key.Raw(c.get());
    // Big-endian: the bytes above the chunk must be zero.
    bOk &= std::all_of(bytes.begin(), bytes.end() - static_cast<long>(nChunk),
                       [](char b) { return b == 0; });
    stream.append(bytes.rbegin(), bytes.rbegin() + static_cast<long>(nChunk));
    OPENSSL_cleanse(bytes.data(), bytes.size());
  }
  size_t nUsed = stream.size();
  while (nUsed > 0 && stream[nUsed - 1] == '\0') --nUsed;
  std::string text;
  bOk = bOk && (nUsed + nChunk - 1) / nChunk == numbers->size() && Unmark(stream, nUsed, nChunk, text);
  OPENSSL_cleanse(stream.data(), stream.size());
  if (!bOk) return std::nullopt;
  return text;
}

// Strict RFC 4648 Base64 in the plug-in's own form: whole groups, "=" only at the end, no stray
// bits in the last character.
bool Base64Decode(const std::string& text, std::string& bytes) {
  if (text.empty() || text.size() % 4 != 0) return false;
  bytes.clear();
  for (size_t i = 0; i < text.size(); i += 4) {
    int nPadding = 0;
    if (i + 4 == text.size() && text[i + 3] == '=') nPadding = text[i + 2] == '=' ? 2 : 1;
    uint32_t v = 0;
    for (int j = 0; j < 4 - nPadding; ++j) {
      const char* pos = text[i + j] ? strchr(kBase64, text[i + j]) : nullptr;
      if (!pos) return false;
      v = (v << 6) | static_cast<uint32_t>(pos - kBase64);
    }
    if ((nPadding == 1 && (v & 0x3)) || (nPadding == 2 && (v & 0xF))) return false;
    v <<= 6 * nPadding;
    bytes += static_cast<char>(v >> 16);
    if (nPadding < 2) bytes += static_cast<char>((v >> 8) & 0xFF);
    if (nPadding < 1) bytes += static_cast<char>(v & 0xFF);
  }
  return true;
}

// Lengths of the blocks the plug-in makes for a Base64 text of nTotal characters.
std::vector<size_t> TovelPieces(size_t nTotal, size_t nMaxData) {
  std::vector<size_t> pieces;
  for (size_t start = 0; start < nTotal; start += kTovelSlice) {
    const size_t nSlice = std::min(kTovelSlice, nTotal - start);
    for (size_t p = 0; p < nSlice; p += nMaxData) pieces.push_back(std::min(nMaxData, nSlice - p));
  }
  return pieces;
}

}  // namespace

CServerKey::CServerKey(EVP_PKEY* key) : m_key(key, EVP_PKEY_free), m_n(GetKeyNumber(key, OSSL_PKEY_PARAM_RSA_N)) {
  EVP_PKEY_up_ref(key);
  m_nBytes = static_cast<size_t>(BN_num_bytes(m_n.get()));
  m_nE2EChunk = 2 * (static_cast<size_t>(DigitCount(m_n.get())) - 1);
  char* decimal = BN_bn2dec(m_n.get());
  if (!decimal) throw std::runtime_error("out of memory");
  m_nMaxDecimal = strlen(decimal);
  OPENSSL_free(decimal);
  m_nMaxHex = 4 * static_cast<size_t>(DigitCount(m_n.get()));
  CBignumPtr d = GetKeyNumber(key, OSSL_PKEY_PARAM_RSA_D);
  std::string dBytes(m_nBytes, '\0');
  BN_bn2binpad(d.get(), reinterpret_cast<unsigned char*>(dBytes.data()), static_cast<int>(m_nBytes));
  EVP_Digest(dBytes.data(), dBytes.size(), m_rejectionKey, nullptr, EVP_sha256(), nullptr);
  OPENSSL_cleanse(dBytes.data(), dBytes.size());
}

CServerKey::~CServerKey() { OPENSSL_cleanse(m_rejectionKey, sizeof(m_rejectionKey)); }

std::optional<std::vector<CBignumPtr>> CServerKey::ReadBlocks(const std::string& text, bool bDecimal,
                                                              size_t nMaxBlocks) const {
  const size_t nLimit = bDecimal ? m_nMaxDecimal : m_nMaxHex;
  // The length first: a post longer than its blocks can be costs no more than this.
  if (text.empty() || text.size() > nMaxBlocks * (nLimit + 1) - 1) return std::nullopt;
  if (static_cast<size_t>(std::count(text.begin(), text.end(), ' ')) >= nMaxBlocks) return std::nullopt;
  const char* digits = bDecimal ? "0123456789" : "0123456789abcdef";
  std::vector<CBignumPtr> numbers;
  size_t start = 0;
  for (;;) {
    const size_t space = std::min(text.find(' ', start), text.size());
    const std::string number = text.substr(start, space - start);
    if (number.empty() || number.size() > nLimit ||
        number.find_first_not_of(digits) != std::string::npos || (bDecimal && number[0] == '0')) {
      return std::nullopt;
    }
    BIGNUM* raw = nullptr;
    const int nParsed = bDecimal ? BN_dec2bn(&raw, number.c_str()) : BN_hex2bn(&raw, number.c_str());
    CBignumPtr c(raw, BN_free);
    if (nParsed != static_cast<int>(number.size()) || BN_cmp(c.get(), m_n.get()) >= 0) return std::nullopt;
    numbers.push_back(std::move(c));
    if (space == text.size()) return numbers;
    start = space + 1;
  }
}

std::string CServerKey::Raw(const BIGNUM* c) const {
  std::string in(m_nBytes, '\0'), out(m_nBytes, '\0');
  BN_bn2binpad(c, reinterpret_cast<unsigned char*>(in.data()), static_cast<int>(m_nBytes));
  CKeyContextPtr context(EVP_PKEY_CTX_new(m_key.get(), nullptr), EVP_PKEY_CTX_free);
  size_t nOut = out.size();
  if (!context || EVP_PKEY_decrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING) != 1 ||
      EVP_PKEY_decrypt(context.get(), reinterpret_cast<unsigned char*>(out.data()), &nOut,
                       reinterpret_cast<const unsigned char*>(in.data()), in.size()) != 1 ||
      nOut != m_nBytes) {
    // Every number given is below the modulus: OpenSSL's raw RSA does not refuse it.
    throw std::runtime_error("the RSA operation failed: " + OpenSslError());
  }
  return out;
}

// RSAES-PKCS1-v1_5 decoding as OpenSSL 3.2 does it with implicit rejection: every step the
// same for a valid and an invalid block, the answer chosen by masks.
CServerKey::CBlock CServerKey::DecryptPkcs1Block(const BIGNUM* c) const {
  const size_t k = m_nBytes;
  std::string ciphertext(k, '\0');
  BN_bn2binpad(c, reinterpret_cast<unsigned char*>(ciphertext.data()), static_cast<int>(k));
  const std::string kdk = HmacSha256(m_rejectionKey, sizeof(m_rejectionKey), ciphertext);
  std::string synthetic = RejectionPrf(kdk, "message", k);
  const std::string candidates = RejectionPrf(kdk, "length", 256);
  const uint32_t nMaxSep = static_cast<uint32_t>(k - 2 - 8);
  uint32_t nMask = nMaxSep;
  for (int shift : {1, 2, 4, 8}) nMask |= nMask >> shift;
  uint32_t nSyntheticLength = 0;
  for (size_t i = 0; i < 256; i += 2) {
    const uint32_t nCandidate = ((static_cast<uint32_t>(static_cast<unsigned char>(candidates[i])) << 8) |
                                 static_cast<unsigned char>(candidates[i + 1])) & nMask;
    const uint32_t lt = MaskIfLess(nCandidate, nMaxSep);
    nSyntheticLength = (nCandidate & lt) | (nSyntheticLength & ~lt);
  }

  std::string em = Raw(c);
  const auto byte = [&em](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(em[i])); };
  uint32_t good = MaskIfZero(byte(0)) & MaskIfZero(byte(1) ^ 2);
  uint32_t found = 0, nZeroIndex = 0;
  for (size_t i = 2; i < k; ++i) {
    const uint32_t isZero = MaskIfZero(byte(i));
    nZeroIndex = (static_cast<uint32_t>(i) & isZero & ~found) | (nZeroIndex & (found | ~isZero));
    found |= isZero;
  }
  // At least 8 bytes of padding: the zero byte at index 10 or later.
  good &= found & ~MaskIfLess(nZeroIndex, 10);
  const uint32_t nStart = ((nZeroIndex + 1) & good) | ((static_cast<uint32_t>(k) - nSyntheticLength) & ~good);
  for (size_t i = 0; i < k; ++i) {
    em[i] = static_cast<char>((byte(i) & good) |
                              (static_cast<uint32_t>(static_cast<unsigned char>(synthetic[i])) & ~good));
  }
  CBlock block{good != 0, em.substr(nStart)};
  OPENSSL_cleanse(em.data(), em.size());
  OPENSSL_cleanse(synthetic.data(), synthetic.size());
  return block;
}

size_t E2EBlocks(size_t n, size_t nChunk) { return (n + n / nChunk + 1 + nChunk - 1) / nChunk; }

size_t TovelBlocks(size_t n, size_t nMaxData) {
  const size_t nBase64 = 4 * ((n + 2) / 3);
  const size_t nPerSlice = (kTovelSlice + nMaxData - 1) / nMaxData;
  return nBase64 / kTovelSlice * nPerSlice + (nBase64 % kTovelSlice + nMaxData - 1) / nMaxData;
}

std::optional<std::string> DecryptE2EText(const CServerKey& key, const std::vector<std::string>& parts) {
  if (key.E2EChunk() == 0 || parts.empty() || parts.size() > 2) return std::nullopt;
  const size_t nFirstBlocks = E2EBlocks(kE2EFirstPart, key.E2EChunk());
  const size_t nRestBlocks = E2EBlocks(kMaxTextBytes - kE2EFirstPart, key.E2EChunk());
  // One part alone may be either.
  if (parts.size() == 1) return DecryptE2EPart(key, parts[0], nRestBlocks);
  std::optional<std::string> first = DecryptE2EPart(key, parts[0], nFirstBlocks);
  if (!first) return std::nullopt;
  if (parts[0] == parts[1]) {
    // Equal parts: a text of up to 12 bytes (or one with equal halves, which reads the same).
    if (first->size() <= kE2EFirstPart) return first;
  } else if (first->size() == kE2EFirstPart) {
    std::optional<std::string> rest = DecryptE2EPart(key, parts[1], nRestBlocks);
    if (rest) {
      std::string text = *first + *rest;
      OPENSSL_cleanse(first->data(), first->size());
      OPENSSL_cleanse(rest->data(), rest->size());
      return text;
    }
  }
  OPENSSL_cleanse(first->data(), first->size());
  return std::nullopt;
}

std::optional<std::string> DecryptTovelText(const CServerKey& key, const std::string& text) {
  std::optional<std::vector<CBignumPtr>> numbers =
      key.ReadBlocks(text, false, TovelBlocks(kMaxTextBytes, key.Bytes() - 11));
  if (!numbers) return std::nullopt;
  // Every block is decoded and every check made before the one answer.
  bool bGood = true;
  std::vector<size_t> lengths;
  std::string base64;
  for (const CBignumPtr& c : *numbers) {
    CServerKey::CBlock block = key.DecryptPkcs1Block(c.get());
    bGood &= block.bGood;
    lengths.push_back(block.message.size());
    base64 += block.message;
    OPENSSL_cleanse(block.message.data(), block.message.size());
  }
  const bool bShaped = TovelPieces(base64.size(), key.Bytes() - 11) == lengths;
  std::string decoded;
  const bool bDecoded = Base64Decode(base64, decoded);
  OPENSSL_cleanse(base64.data(), base64.size());
  if (bGood && bShaped && bDecoded && decoded.size() <= kMaxTextBytes) return decoded;
  OPENSSL_cleanse(decoded.data(), decoded.size());
  return std::nullopt;
}

const char kDecryptUsage[] =
    "usage: zerod25od-e2e decrypt --scheme e2e|tovel --key KEY.pem [--passin SOURCE]\n"
    "                             [FILE | - | PART1 PART2]\n"
    "\n"
    "The server side: reads what GetText4 gave the page and prints the text it carries, byte\n"
    "for byte, without a newline. The input is FILE, standard input (\"-\" or nothing), or\n"
    "for e2e the two parts as two arguments. Numbers are read as the server kits read them:\n"
    "separated by single spaces, decimal without leading zeros, lowercase hexadecimal of at\n"
    "most four characters a 16-bit digit of the modulus, each below the modulus; and no more\n"
    "blocks than the plug-in makes for its longest text (64 KiB).\n"
    "  e2e     decimal blocks, read little-endian, the zero padding and the 0x01 markers\n"
    "          dropped. One part (one line) prints its selection; both parts (order 1, then\n"
    "          order 2: two lines of FILE, or two arguments) print the whole text. Equal parts\n"
    "          are a text of up to 12 bytes (or a 24-byte text with equal halves, which no\n"
    "          server can tell apart) and print once.\n"
    "  tovel   hexadecimal blocks decrypted as RSAES-PKCS1-v1_5 with implicit rejection (a bad\n"
    "          padding goes on as a synthetic message, as in OpenSSL 3.2), the data joined and\n"
    "          decoded from Base64\n"
    "  --passin SOURCE   the passphrase of an encrypted key file, as openssl takes it:\n"
    "          env:VAR, file:PATH (its first line), fd:N, or stdin (its first line). The\n"
    "          passphrase itself is never taken from the command line.\n"
    "Whatever is wrong with the text (a malformed number, another key, a bad padding or\n"
    "marker, too many blocks) gives one message, \"the text does not decrypt with this key\",\n"
    "and exit status 1: a server that passes it on tells a sender nothing more.\n";

namespace {

// The input's texts: two arguments, or the lines of FILE or standard input (blank lines and
// line ends dropped).
std::vector<std::string> ReadParts(const std::vector<std::string>& positional) {
  if (positional.size() == 2) return positional;
  const std::string input = positional.empty() || positional[0] == "-"
                                ? ReadStream(stdin, "standard input")
                                : ReadPath(positional[0]);
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) parts.push_back(line);
    start = end + 1;
  }
  return parts;
}

}  // namespace

int Decrypt(int argc, char** argv) {
  CArguments args(argc, argv, kDecryptUsage, {{"scheme", true}, {"key", true}, {"passin", true}},
                  2);
  const bool bE2E = IsE2EScheme(args.Required("scheme"));
  if (!bE2E && args.Positional().size() == 2) Fail(2, "two parts are E2E's; a Tovel text is one");
  const std::string passin = args.Has("passin") ? args.Required("passin") : "";
  const CKeyPtr pkey = ReadKey(args.Required("key"), args.Has("passin") ? &passin : nullptr, true);
  const CServerKey key(pkey.get());
  const std::vector<std::string> parts = ReadParts(args.Positional());

  std::optional<std::string> text;
  if (bE2E)
    text = DecryptE2EText(key, parts);
  else if (parts.size() == 1)
    text = DecryptTovelText(key, parts[0]);
  if (!text) Fail(1, "the text does not decrypt with this key");
  fwrite(text->data(), 1, text->size(), stdout);
  OPENSSL_cleanse(text->data(), text->size());
  return 0;
}
