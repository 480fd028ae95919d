// vectors: test vectors for server-side decryption, encrypted by the plug-in's own scheme code,
// with the keys that decrypt them and inputs a server must refuse.
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Commands.h"
#include "Decrypt.h"
#include "Keys.h"
#include "e2e/TextEncryption.h"

const char kVectorsUsage[] =
    "usage: zerod25od-e2e vectors --out FILE.json\n"
    "\n"
    "Writes test vectors for server-side decryption: RSA keys of 1,024, 1,025, 2,048, 2,056 and\n"
    "4,096 bits (1,025 and 2,056 have moduli of an odd number of bytes) as PEM in PKCS #1 and\n"
    "PKCS #8, plain and encrypted with the file's passphrase; texts encrypted by the plug-in's\n"
    "own E2E (both parts) and Tovel code with the text each must decrypt to; and inputs a\n"
    "server must refuse (a changed digit, a block of another key, blocks too long, padding\n"
    "without its zero byte, ...). Key generation takes a few seconds.\n";

namespace {

using json = nlohmann::ordered_json;

// Not a secret: it protects the vector file's test keys only.
const char kPassphrase[] = "vectors passphrase, not a secret";

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0xF];
  }
  return hex;
}

// The key as PEM: structure "type-specific" (PKCS #1) or "PrivateKeyInfo"/"EncryptedPrivateKeyInfo"
// (PKCS #8), encrypted with AES-256-CBC under the passphrase when asked.
std::string Pem(const EVP_PKEY* key, const char* structure, bool bEncrypted) {
  std::unique_ptr<OSSL_ENCODER_CTX, void (*)(OSSL_ENCODER_CTX*)> encoder(
      OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_KEYPAIR, "PEM", structure, nullptr),
      OSSL_ENCODER_CTX_free);
  if (!encoder || OSSL_ENCODER_CTX_get_num_encoders(encoder.get()) == 0) Fail(1, "no PEM encoder");
  if (bEncrypted &&
      (OSSL_ENCODER_CTX_set_cipher(encoder.get(), "AES-256-CBC", nullptr) != 1 ||
       OSSL_ENCODER_CTX_set_passphrase(encoder.get(),
                                       reinterpret_cast<const unsigned char*>(kPassphrase),
                                       strlen(kPassphrase)) != 1)) {
    Fail(1, "cannot set the PEM cipher");
  }
  unsigned char* data = nullptr;
  size_t nData = 0;
  if (OSSL_ENCODER_to_data(encoder.get(), &data, &nData) != 1) Fail(1, "PEM encoding failed");
  std::string pem(reinterpret_cast<char*>(data), nData);
  OPENSSL_free(data);
  return pem;
}

struct CVectorKey {
  std::string strName;
  CKeyPtr key{nullptr, EVP_PKEY_free};
  CBignumPtr n{nullptr, BN_free}, e{nullptr, BN_free};
  int nDigits = 0;
  CE2EKeyParams params;

  int Bytes() const { return BN_num_bytes(n.get()); }
  int E2EChunk() const { return 2 * (nDigits - 1); }
};

CVectorKey MakeKey(const std::string& name, int nBits) {
  CVectorKey key;
  key.strName = name;
  key.key = GenerateKey(nBits);
  key.n = GetKeyNumber(key.key.get(), OSSL_PKEY_PARAM_RSA_N);
  key.e = GetKeyNumber(key.key.get(), OSSL_PKEY_PARAM_RSA_E);
  if (BN_num_bits(key.n.get()) != nBits) Fail(1, "the key of " + name + " has another size");
  key.nDigits = DigitCount(key.n.get());
  key.params.strPublicKey = CString(PageHex(key.e.get()).c_str());
  key.params.strModulus = CString(PageHex(key.n.get()).c_str());
  key.params.nMaxDigits = 2 * key.nDigits + 2;
  return key;
}

std::string Str(const CString& s) { return std::string(static_cast<LPCSTR>(s), s.GetLength()); }

std::string E2EPart(const CVectorKey& key, const std::string& text, int nOrder) {
  CString strReport;
  const CString out =
      EncryptE2E(CString(text.data(), static_cast<int>(text.size())), nOrder, key.params, &strReport);
  if (out.IsEmpty()) Fail(1, "EncryptE2E failed for " + key.strName + ": " + Str(strReport));
  return Str(out);
}

std::string Tovel(const CVectorKey& key, const std::string& text) {
  CString strReport;
  const CString out =
      EncryptTovel(CString(text.data(), static_cast<int>(text.size())), key.params, &strReport);
  if (out.IsEmpty()) Fail(1, "EncryptTovel failed for " + key.strName + ": " + Str(strReport));
  return Str(out);
}

// x^e mod n of a number given by its bytes (little-endian for E2E, big-endian for PKCS #1).
CBignumPtr Raw(const CVectorKey& key, const std::string& bytes, bool bLittleEndian) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const int n = static_cast<int>(bytes.size());
  CBignumPtr x(bLittleEndian ? BN_lebin2bn(p, n, nullptr) : BN_bin2bn(p, n, nullptr), BN_free);
  CBignumPtr y(BN_new(), BN_free);
  std::unique_ptr<BN_CTX, void (*)(BN_CTX*)> context(BN_CTX_new(), BN_CTX_free);
  if (!x || !y || !context) Fail(1, "out of memory");
  if (BN_cmp(x.get(), key.n.get()) >= 0) Fail(1, "a crafted block is not below the modulus");
  BN_mod_exp(y.get(), x.get(), key.e.get(), key.n.get(), context.get());
  return y;
}

std::string Decimal(const BIGNUM* x) {
  char* text = BN_bn2dec(x);
  std::string s(text);
  OPENSSL_free(text);
  return s;
}

// Hexadecimal as the plug-in prints it: lowercase, four characters per 16-bit digit.
std::string DigitHex(const BIGNUM* x) {
  const std::string hex = PageHex(x);
  return std::string((4 - hex.size() % 4) % 4, '0') + hex;
}

std::string NonZeroRandom(size_t nCount) {
  std::string bytes;
  while (bytes.size() < nCount) {
    unsigned char c = 0;
    RAND_bytes(&c, 1);
    if (c != 0) bytes += static_cast<char>(c);
  }
  return bytes;
}

// A PKCS #1 block of nLength bytes: 00, type, nPadding random non-zero bytes, then the tail.
std::string PkcsBlock(int nLength, int nType, const std::string& tail) {
  std::string block;
  block += '\0';
  block += static_cast<char>(nType);
  block += NonZeroRandom(static_cast<size_t>(nLength) - 2 - tail.size());
  return block + tail;
}

std::string TovelBlock(const CVectorKey& key, const std::string& bytes) {
  return DigitHex(Raw(key, bytes, false).get());
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t space = text.find(' ', start);
    parts.push_back(text.substr(start, space - start));
    if (space == std::string::npos) return parts;
    start = space + 1;
  }
}

std::string Join(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : " ") + part;
  return text;
}

// The digit at position i changed to another digit of the same kind.
std::string ChangeDigit(std::string text, size_t i) {
  text[i] = text[i] == '7' ? '3' : '7';
  return text;
}

// What OpenSSL 3.2's implicit rejection gives for a block whose padding is not valid.
std::string SyntheticMessage(const CVectorKey& key, const std::string& cipherHex) {
  BIGNUM* raw = nullptr;
  BN_hex2bn(&raw, cipherHex.c_str());
  CBignumPtr c(raw, BN_free);
  const CServerKey::CBlock block = CServerKey(key.key.get()).DecryptPkcs1Block(c.get());
  if (block.bGood) Fail(1, "a crafted bad padding decodes as a good one");
  return block.message;
}

struct CText {
  const char* name;
  std::string bytes;
};

std::vector<CText> Texts() {
  std::string long300;
  for (int i = 0; i < 300; ++i) long300 += static_cast<char>('!' + (i * 7) % 94);
  std::string high;
  for (int c = 0x80; c <= 0xFF; ++c) high += static_cast<char>(c);
  return {
      {"1 byte", "a"},
      {"12 bytes", "s3cretPasswd"},
      {"13 bytes", "s3cretPasswd!"},
      {"24 bytes", "correct horse battery st"},
      {"24 bytes with equal halves", "hunter2hunt!hunter2hunt!"},
      {"300 bytes", long300},
      {"bytes above 0x7F (Latin-1)", "p\xe4ssw\xf6rd \xa7\xff"},
      {"every byte from 0x80 to 0xFF", high},
      // Code page 949: the 12-byte cut falls between the two bytes of a character.
      {"Korean in code page 949", "\xbe\xc8\xb3\xe7 \xba\xf1\xb9\xd0\xb9\xf8\xc8\xa3 1234"},
      {"Korean in UTF-8", "s3cret \xeb\xb9\x84\xeb\xb0\x80"},
  };
}

json KeyJson(const CVectorKey& key) {
  return {{"bits", BN_num_bits(key.n.get())},
          {"modulus_bytes", key.Bytes()},
          {"page",
           {{"e2e_publickey", Str(*key.params.strPublicKey)},
            {"e2e_modulus", Str(*key.params.strModulus)},
            {"e2e_maxdigits", *key.params.nMaxDigits}}},
          {"pkcs1", Pem(key.key.get(), "type-specific", false)},
          {"pkcs8", Pem(key.key.get(), "PrivateKeyInfo", false)},
          {"pkcs1_encrypted", Pem(key.key.get(), "type-specific", true)},
          {"pkcs8_encrypted", Pem(key.key.get(), "EncryptedPrivateKeyInfo", true)}};
}

// Texts: both E2E parts and the Tovel text, with what each scheme gives back.
json TextJson(const CVectorKey& key, const CText& text) {
  const std::string part1 = E2EPart(key, text.bytes, 1);
  const std::string part2 = E2EPart(key, text.bytes, 2);
  // Equal parts: the server cannot tell a text of up to 12 bytes from that text twice.
  const std::string e2eText = part1 == part2 ? text.bytes.substr(0, 12) : text.bytes;
  return {{"key", key.strName},           {"name", text.name},
          {"text_hex", Hex(text.bytes)},  {"e2e", {part1, part2}},
          {"e2e_text_hex", Hex(e2eText)}, {"tovel", Tovel(key, text.bytes)}};
}

// Inputs to refuse, each with the one error that says the text does not decrypt.
class CRefused {
 public:
  void E2E(const CVectorKey& key, const char* name, const std::string& part1, const std::string& part2) {
    m_cases.push_back({{"key", key.strName}, {"scheme", "e2e"}, {"name", name}, {"e2e", {part1, part2}}});
  }
  void Tovel(const CVectorKey& key, const char* name, const std::string& text) {
    m_cases.push_back({{"key", key.strName}, {"scheme", "tovel"}, {"name", name}, {"tovel", text}});
  }
  // A block of a bad padding, with the message OpenSSL 3.2's implicit rejection derives for it.
  void Synthetic(const CVectorKey& key, const char* name, const std::string& block) {
    Tovel(key, name, block);
    m_cases.back()["synthetic_hex"] = Hex(SyntheticMessage(key, block));
  }
  json Cases() const { return m_cases; }

 private:
  json m_cases = json::array();
};

void RefuseE2E(CRefused& refused, const CVectorKey& k1024, const CVectorKey& other) {
  const std::string text13 = "s3cretPasswd!";
  const std::string long300 = Texts()[5].bytes;
  const std::string p1 = E2EPart(k1024, text13, 1), p2 = E2EPart(k1024, text13, 2);
  const std::string l1 = E2EPart(k1024, long300, 1), l2 = E2EPart(k1024, long300, 2);
  const std::vector<std::string> l2Blocks = Split(l2);
  const int nChunk = k1024.E2EChunk();

  refused.E2E(k1024, "empty text (GetText4 gives nothing for an empty field)", "", "");
  refused.E2E(k1024, "a changed digit in the first part", ChangeDigit(p1, p1.size() - 1), p2);
  {
    std::vector<std::string> blocks = l2Blocks;
    blocks[1] = ChangeDigit(blocks[1], blocks[1].size() / 2);
    refused.E2E(k1024, "a changed digit in a later block", l1, Join(blocks));
  }
  refused.E2E(k1024, "a first part made with another key", E2EPart(other, text13, 1), p2);
  refused.E2E(k1024, "a second part made with another key", p1, E2EPart(other, text13, 2));
  refused.E2E(k1024, "a block equal to the modulus", Decimal(k1024.n.get()), p2);
  refused.E2E(k1024, "a block with a digit more", p1 + "1", p2);
  {
    // One byte beyond the block's bytes: plaintext of chunk + 1 bytes.
    std::string bytes = std::string("abc\x01") + std::string(nChunk - 4, '\0') + "\x01";
    refused.E2E(k1024, "a block holding more bytes than a block has",
                Decimal(Raw(k1024, bytes, true).get()), p2);
  }
  {
    std::string bytes = "abc" + std::string(nChunk - 3, '\0');
    const std::string noMark = Decimal(Raw(k1024, bytes, true).get());
    refused.E2E(k1024, "a part without its end marker", noMark, noMark);
  }
  {
    CString marked = SelectAndMark(CString(long300.c_str()), 2, nChunk);
    marked.SetAt(nChunk - 1, 'x');  // the 0x01 before the chunk's last selected byte
    CBigInt::SetMaxDigitCount(*k1024.params.nMaxDigits);
    const CRsaKey plain(CRsaKey::ePlain, *k1024.params.strPublicKey, CString(),
                        *k1024.params.strModulus);
    refused.E2E(k1024, "a marker missing inside the second part", l1,
                Str(EncryptBlocksPlain(plain, marked)));
  }
  {
    std::vector<std::string> blocks = l2Blocks;
    std::swap(blocks[0], blocks[1]);
    refused.E2E(k1024, "two blocks of the second part swapped", l1, Join(blocks));
  }
  refused.E2E(k1024, "a block with a leading zero", "0" + p1, p2);
  refused.E2E(k1024, "a block that is not a number", p1.substr(0, 5) + "x" + p1.substr(6), p2);
  refused.E2E(k1024, "two spaces between blocks", l1,
              l2Blocks[0] + "  " + Join({l2Blocks.begin() + 1, l2Blocks.end()}));
  refused.E2E(k1024, "a space at the end", p1, p2 + " ");
  refused.E2E(k1024, "a short text's first part with another second part", E2EPart(k1024, "abc", 1),
              E2EPart(k1024, "abcd", 2));
  refused.E2E(k1024, "the parts swapped", p2, p1);
  refused.E2E(k1024, "a second part as the first part", l2, l2);
  refused.E2E(k1024, "a first part of two blocks", p1 + " " + p1, p2);
}

void RefuseTovel(CRefused& refused, const CVectorKey& k1024, const CVectorKey& kOdd,
                 const CVectorKey& other) {
  const std::string text13 = "s3cretPasswd!";
  const std::string long300 = Texts()[5].bytes;
  const std::string tovel13 = Tovel(k1024, text13);
  const std::string tovel300 = Tovel(k1024, long300);
  const int kBytes = k1024.Bytes();
  refused.Tovel(k1024, "empty text (GetText4 gives nothing for an empty field)", "");
  refused.Tovel(k1024, "a changed digit", ChangeDigit(tovel13, tovel13.size() / 2));
  refused.Tovel(k1024, "a block made with another key", Tovel(other, text13));
  {
    std::vector<std::string> blocks = Split(tovel300);
    blocks[2] = Split(Tovel(other, long300))[2];
    refused.Tovel(k1024, "one block of another key among the blocks", Join(blocks));
  }
  refused.Tovel(k1024, "a block equal to the modulus", DigitHex(k1024.n.get()));
  refused.Tovel(k1024, "a block with a digit more", tovel13 + "0");
  const std::string data13 = Str(Base64Encode(CString(text13.c_str())));
  // The plug-in once built blocks one byte longer than an odd-length modulus.
  refused.Tovel(kOdd, "a block one byte longer than the modulus",
                TovelBlock(kOdd, PkcsBlock(kOdd.Bytes() + 1, 2, std::string(1, '\0') + data13)));
  for (const CVectorKey* key : {&k1024, &kOdd})
    refused.Synthetic(*key, "padding without its zero byte", TovelBlock(*key, PkcsBlock(key->Bytes(), 2, "")));
  {
    // A bad padding whose synthetic message happens to be Base64 of the right shape: only the
    // padding check itself can refuse it. About one block in 30,000 is such a block.
    const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const CServerKey serverKey(k1024.key.get());
    for (int nTry = 0;; ++nTry) {
      if (nTry == 2000000) Fail(1, "no block with a Base64 synthetic message");
      const std::string block = TovelBlock(k1024, PkcsBlock(kBytes, 2, ""));
      BIGNUM* raw = nullptr;
      BN_hex2bn(&raw, block.c_str());
      CBignumPtr c(raw, BN_free);
      const std::string synthetic = serverKey.DecryptPkcs1Block(c.get()).message;
      if (synthetic.empty() || synthetic.size() % 4 != 0 ||
          synthetic.find_first_not_of(kAlphabet) != std::string::npos) {
        continue;
      }
      refused.Synthetic(k1024, "padding without its zero byte, synthetic message of Base64", block);
      break;
    }
  }
  refused.Tovel(k1024, "padding shorter than 8 bytes",
                TovelBlock(k1024, std::string("\0\x02", 2) + NonZeroRandom(7) + std::string(1, '\0') +
                                      data13 + std::string(kBytes - 10 - data13.size(), 'A')));
  refused.Tovel(k1024, "block type 1",
                TovelBlock(k1024, PkcsBlock(kBytes, 1, std::string(1, '\0') + data13)));
  refused.Tovel(k1024, "no leading zero byte",
                TovelBlock(k1024, std::string(1, '\x01') +
                                      PkcsBlock(kBytes, 2, std::string(1, '\0') + data13).substr(1)));
  refused.Tovel(k1024, "data that is not Base64",
                TovelBlock(k1024, PkcsBlock(kBytes, 2, std::string(1, '\0') + "c2VjcmV0!!!!")));
  refused.Tovel(k1024, "Base64 cut short",
                TovelBlock(k1024, PkcsBlock(kBytes, 2, std::string(1, '\0') + "c2VjcmV0YQ")));
  refused.Tovel(k1024, "Base64 with stray bits in its last character",
                TovelBlock(k1024, PkcsBlock(kBytes, 2, std::string(1, '\0') + "YR==")));
  refused.Tovel(k1024, "a block without data", TovelBlock(k1024, PkcsBlock(kBytes, 2, std::string(1, '\0'))));
  {
    // The short last block first: the blocks no longer have the plug-in's lengths. (Two full
    // blocks swapped cannot be told: the format carries no order.)
    std::vector<std::string> blocks = Split(tovel300);
    std::swap(blocks[0], blocks[3]);
    refused.Tovel(k1024, "the short last block moved first", Join(blocks));
  }
  refused.Tovel(k1024, "uppercase hexadecimal", [&] {
    std::string upper = tovel13;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return upper;
  }());
  refused.Tovel(k1024, "a space at the end", tovel300 + " ");
}

void WriteVectors(const std::string& path) {
  std::vector<CVectorKey> keys;
  for (const auto& [name, bits] : std::vector<std::pair<const char*, int>>{
           {"rsa1024", 1024}, {"rsa1025", 1025}, {"rsa2048", 2048}, {"rsa2056", 2056}, {"rsa4096", 4096}}) {
    fprintf(stderr, "generating %s ...\n", name);
    keys.push_back(MakeKey(name, bits));
  }
  const CVectorKey other = MakeKey("other1024", 1024);

  json vectors;
  vectors["comment"] =
      "Test vectors of zerod25od-e2e vectors: GetText4 output made by the plug-in's own encryption "
      "code. The keys are test keys, published here.";
  vectors["passphrase"] = kPassphrase;
  vectors["keys"] = json::object();
  for (const CVectorKey& key : keys) vectors["keys"][key.strName] = KeyJson(key);
  vectors["texts"] = json::array();
  for (const CVectorKey& key : keys)
    for (const CText& text : Texts()) vectors["texts"].push_back(TextJson(key, text));
  CRefused refused;
  RefuseE2E(refused, keys[0], other);
  RefuseTovel(refused, keys[0], keys[3] /* 257 bytes */, other);
  vectors["refused"] = refused.Cases();

  const std::string temporary = path + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << vectors.dump(1) << '\n';
    if (!file.flush()) {
      remove(temporary.c_str());
      Fail(1, "cannot write " + temporary);
    }
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    remove(temporary.c_str());
    Fail(1, "cannot write " + path + ": " + strerror(errno));
  }
  fprintf(stderr, "wrote %s\n", path.c_str());
}

}  // namespace

int Vectors(int argc, char** argv) {
  CArguments args(argc, argv, kVectorsUsage, {{"out", true}}, 0);
  WriteVectors(args.Required("out"));
  return 0;
}
