#include "crypto/Seed.h"

#include <array>

namespace {

// The two S-boxes are affine maps of powers in GF(2^8) modulo x^8 + x^6 + x^5 + x + 1:
// S1(x) = A1 * x^247 + 169 and S2(x) = A2 * x^251 + 56. Rows of A1 and A2, output bit 7 first,
// each row a mask of the input bits.
constexpr uint8_t kA1[8] = {0x8A, 0xFE, 0x85, 0x42, 0x45, 0x21, 0x88, 0x14};
constexpr uint8_t kA2[8] = {0x45, 0x85, 0xFE, 0x21, 0x8A, 0x88, 0x42, 0x14};

constexpr uint8_t GfMultiply(uint8_t a, uint8_t b) {
  unsigned product = 0;
  unsigned x = a;
  for (int bit = 0; bit < 8; ++bit) {
    if (b & (1u << bit)) product ^= x;
    x <<= 1;
    if (x & 0x100) x ^= 0x163;
  }
  return static_cast<uint8_t>(product);
}

constexpr uint8_t GfPower(uint8_t x, unsigned exponent) {
  uint8_t result = 1;
  for (; exponent != 0; exponent >>= 1) {
    if (exponent & 1) result = GfMultiply(result, x);
    x = GfMultiply(x, x);
  }
  return result;
}

constexpr uint8_t Affine(const uint8_t (&rows)[8], uint8_t x, uint8_t constant) {
  unsigned y = 0;
  for (int i = 0; i < 8; ++i) {
    unsigned bits = rows[i] & x;
    bits ^= bits >> 4;
    bits ^= bits >> 2;
    bits ^= bits >> 1;
    y |= (bits & 1u) << (7 - i);
  }
  return static_cast<uint8_t>(y ^ constant);
}

constexpr uint8_t S1(uint8_t x) { return Affine(kA1, GfPower(x, 247), 169); }
constexpr uint8_t S2(uint8_t x) { return Affine(kA2, GfPower(x, 251), 56); }

// G(X) for X = X3|X2|X1|X0 is SS0[X0] ^ SS1[X1] ^ SS2[X2] ^ SS3[X3]: each table holds the S-box
// output spread over the four result bytes through the masks m0..m3 of the G function.
constexpr uint32_t kM[4] = {0xFC, 0xF3, 0xCF, 0x3F};

constexpr uint32_t Spread(uint8_t y, int shift) {
  // Result byte j takes y & m[(j + shift) % 4], byte 0 the least significant.
  uint32_t z = 0;
  for (int j = 0; j < 4; ++j) z |= (y & kM[(j + shift) % 4]) << (8 * j);
  return z;
}

using Table = std::array<uint32_t, 256>;

constexpr std::array<Table, 4> MakeTables() {
  std::array<Table, 4> tables{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t y1 = S1(static_cast<uint8_t>(x));
    const uint8_t y2 = S2(static_cast<uint8_t>(x));
    tables[0][x] = Spread(y1, 0);
    tables[1][x] = Spread(y2, 1);
    tables[2][x] = Spread(y1, 2);
    tables[3][x] = Spread(y2, 3);
  }
  return tables;
}

constexpr std::array<Table, 4> kSS = MakeTables();
static_assert(kSS[0][0] == 0x2989A1A8 && kSS[0][1] == 0x05858184);

inline uint32_t G(uint32_t x) {
  return kSS[0][x & 0xFF] ^ kSS[1][(x >> 8) & 0xFF] ^ kSS[2][(x >> 16) & 0xFF] ^ kSS[3][x >> 24];
}

inline uint32_t LoadBigEndian(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void StoreBigEndian(uint32_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// One round: (l0, l1) ^= F(r0, r1) with round keys k0, k1.
inline void Round(uint32_t& l0, uint32_t& l1, uint32_t r0, uint32_t r1, uint32_t k0, uint32_t k1) {
  uint32_t t0 = r0 ^ k0;
  uint32_t t1 = r1 ^ k1;
  t1 = G(t1 ^ t0);
  t0 = G(t0 + t1);
  t1 = G(t1 + t0);
  t0 += t1;
  l0 ^= t0;
  l1 ^= t1;
}

// Blocks consecutive blocks side by side: each round's three G lookups wait on each other, so
// independent blocks in the same round keep the processor busy. keys points at the first round's
// pair; Step is +2 (encryption) or -2 (decryption).
template <int Blocks, int Step>
inline void Crypt(const uint32_t* keys, const uint8_t* in, uint8_t* out) {
  uint32_t l0[Blocks], l1[Blocks], r0[Blocks], r1[Blocks];
  for (int j = 0; j < Blocks; ++j) {
    l0[j] = LoadBigEndian(in + 16 * j);
    l1[j] = LoadBigEndian(in + 16 * j + 4);
    r0[j] = LoadBigEndian(in + 16 * j + 8);
    r1[j] = LoadBigEndian(in + 16 * j + 12);
  }
#pragma GCC unroll 8
  for (int i = 0; i < 16; i += 2) {
    const uint32_t* k = keys + Step * i;
    for (int j = 0; j < Blocks; ++j) Round(l0[j], l1[j], r0[j], r1[j], k[0], k[1]);
    k += Step;
    for (int j = 0; j < Blocks; ++j) Round(r0[j], r1[j], l0[j], l1[j], k[0], k[1]);
  }
  // The last round does not swap, so the right half leads.
  for (int j = 0; j < Blocks; ++j) {
    StoreBigEndian(r0[j], out + 16 * j);
    StoreBigEndian(r1[j], out + 16 * j + 4);
    StoreBigEndian(l0[j], out + 16 * j + 8);
    StoreBigEndian(l1[j], out + 16 * j + 12);
  }
}

// Whole blocks, four at a time while there are four.
template <int Step>
void CryptEcb(const uint32_t* keys, const uint8_t* in, uint8_t* out, size_t blocks) {
  size_t i = 0;
  for (; i + 4 <= blocks; i += 4) Crypt<4, Step>(keys, in + 16 * i, out + 16 * i);
  for (; i < blocks; ++i) Crypt<1, Step>(keys, in + 16 * i, out + 16 * i);
}

}  // namespace

void SeedSetKey(const uint8_t key[16], SeedRoundKeys* pKeys) {
  uint32_t a = LoadBigEndian(key);
  uint32_t b = LoadBigEndian(key + 4);
  uint32_t c = LoadBigEndian(key + 8);
  uint32_t d = LoadBigEndian(key + 12);
  for (int i = 0; i < 16; ++i) {
    // KC(i): the golden-ratio constant 0x9E3779B9 rotated left by i.
    const uint32_t kc = i == 0 ? 0x9E3779B9u : (0x9E3779B9u << i) | (0x9E3779B9u >> (32 - i));
    pKeys->k[2 * i] = G(a + c - kc);
    pKeys->k[2 * i + 1] = G(b - d + kc);
    if (i % 2 == 0) {  // A|B rotated right by 8
      const uint32_t t = a;
      a = (a >> 8) | (b << 24);
      b = (b >> 8) | (t << 24);
    } else {  // C|D rotated left by 8
      const uint32_t t = c;
      c = (c << 8) | (d >> 24);
      d = (d << 8) | (t >> 24);
    }
  }
}

void SeedEncryptBlock(const SeedRoundKeys& keys, const uint8_t in[16], uint8_t out[16]) {
  Crypt<1, 2>(keys.k, in, out);
}

void SeedDecryptBlock(const SeedRoundKeys& keys, const uint8_t in[16], uint8_t out[16]) {
  Crypt<1, -2>(keys.k + 30, in, out);
}

void SeedEncryptEcb(const SeedRoundKeys& keys, const uint8_t* in, uint8_t* out, size_t blocks) {
  CryptEcb<2>(keys.k, in, out, blocks);
}

void SeedDecryptEcb(const SeedRoundKeys& keys, const uint8_t* in, uint8_t* out, size_t blocks) {
  CryptEcb<-2>(keys.k + 30, in, out, blocks);
}
