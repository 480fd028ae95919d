#include "crypto/Has160.h"

#include <cstring>

namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadLittleEndian(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Boolean functions of the four rounds.
#define HAS_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define HAS_F2(b, c, d) ((b) ^ (c) ^ (d))
#define HAS_F3(b, c, d) ((c) ^ ((b) | ~(d)))

// One step with the working words in the roles (A, B, C, D, E); the next step takes them as
// (E, A, B, C, D): the new A lands in e, and B is rotated in place to become the new C.
#define HAS_STEP(F, a, b, c, d, e, x, s1, s2, k)           \
  do {                                                     \
    (e) += Rotl((a), (s1)) + F((b), (c), (d)) + (x) + (k); \
    (b) = Rotl((b), (s2));                                 \
  } while (0)

// Twenty steps of a round. The message words are taken in the round's order (w0..w19) with
// the left rotations 5, 11, 7, 15, 6, 13, 8, 14, 7, 12, 9, 11, 8, 15, 6, 12, 9, 14, 5, 13.
#define HAS_ROUND(F, s2, k, w0, w1, w2, w3, w4, w5, w6, w7, w8, w9, w10, w11, w12, w13, w14, w15, \
                  w16, w17, w18, w19)                                                             \
  HAS_STEP(F, a, b, c, d, e, w0, 5, s2, k);                                                       \
  HAS_STEP(F, e, a, b, c, d, w1, 11, s2, k);                                                      \
  HAS_STEP(F, d, e, a, b, c, w2, 7, s2, k);                                                       \
  HAS_STEP(F, c, d, e, a, b, w3, 15, s2, k);                                                      \
  HAS_STEP(F, b, c, d, e, a, w4, 6, s2, k);                                                       \
  HAS_STEP(F, a, b, c, d, e, w5, 13, s2, k);                                                      \
  HAS_STEP(F, e, a, b, c, d, w6, 8, s2, k);                                                       \
  HAS_STEP(F, d, e, a, b, c, w7, 14, s2, k);                                                      \
  HAS_STEP(F, c, d, e, a, b, w8, 7, s2, k);                                                       \
  HAS_STEP(F, b, c, d, e, a, w9, 12, s2, k);                                                      \
  HAS_STEP(F, a, b, c, d, e, w10, 9, s2, k);                                                      \
  HAS_STEP(F, e, a, b, c, d, w11, 11, s2, k);                                                     \
  HAS_STEP(F, d, e, a, b, c, w12, 8, s2, k);                                                      \
  HAS_STEP(F, c, d, e, a, b, w13, 15, s2, k);                                                     \
  HAS_STEP(F, b, c, d, e, a, w14, 6, s2, k);                                                      \
  HAS_STEP(F, a, b, c, d, e, w15, 12, s2, k);                                                     \
  HAS_STEP(F, e, a, b, c, d, w16, 9, s2, k);                                                      \
  HAS_STEP(F, d, e, a, b, c, w17, 14, s2, k);                                                     \
  HAS_STEP(F, c, d, e, a, b, w18, 5, s2, k);                                                      \
  HAS_STEP(F, b, c, d, e, a, w19, 13, s2, k)

void Compress(uint32_t h[5], const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLittleEndian(block + 4 * i);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];

  // Each round adds four words, each the sum (xor) of four message words.
  uint32_t x16 = x[0] ^ x[1] ^ x[2] ^ x[3];
  uint32_t x17 = x[4] ^ x[5] ^ x[6] ^ x[7];
  uint32_t x18 = x[8] ^ x[9] ^ x[10] ^ x[11];
  uint32_t x19 = x[12] ^ x[13] ^ x[14] ^ x[15];
  HAS_ROUND(HAS_F1, 10, 0x00000000u, x18, x[0], x[1], x[2], x[3], x19, x[4], x[5], x[6], x[7], x16,
            x[8], x[9], x[10], x[11], x17, x[12], x[13], x[14], x[15]);

  x16 = x[3] ^ x[6] ^ x[9] ^ x[12];
  x17 = x[15] ^ x[2] ^ x[5] ^ x[8];
  x18 = x[11] ^ x[14] ^ x[1] ^ x[4];
  x19 = x[7] ^ x[10] ^ x[13] ^ x[0];
  HAS_ROUND(HAS_F2, 17, 0x5A827999u, x18, x[3], x[6], x[9], x[12], x19, x[15], x[2], x[5], x[8],
            x16, x[11], x[14], x[1], x[4], x17, x[7], x[10], x[13], x[0]);

  x16 = x[12] ^ x[5] ^ x[14] ^ x[7];
  x17 = x[0] ^ x[9] ^ x[2] ^ x[11];
  x18 = x[4] ^ x[13] ^ x[6] ^ x[15];
  x19 = x[8] ^ x[1] ^ x[10] ^ x[3];
  HAS_ROUND(HAS_F3, 25, 0x6ED9EBA1u, x18, x[12], x[5], x[14], x[7], x19, x[0], x[9], x[2], x[11],
            x16, x[4], x[13], x[6], x[15], x17, x[8], x[1], x[10], x[3]);

  x16 = x[7] ^ x[2] ^ x[13] ^ x[8];
  x17 = x[3] ^ x[14] ^ x[9] ^ x[4];
  x18 = x[15] ^ x[10] ^ x[5] ^ x[0];
  x19 = x[11] ^ x[6] ^ x[1] ^ x[12];
  HAS_ROUND(HAS_F2, 30, 0x8F1BBCDCu, x18, x[7], x[2], x[13], x[8], x19, x[3], x[14], x[9], x[4],
            x16, x[15], x[10], x[5], x[0], x17, x[11], x[6], x[1], x[12]);

  // After 80 steps (a multiple of five) the words are back in their roles.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

}  // namespace

void Has160(const void* pData, size_t nLength, uint8_t digest[20]) {
  uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  const uint8_t* p = static_cast<const uint8_t*>(pData);
  size_t remaining = nLength;
  for (; remaining >= 64; remaining -= 64, p += 64) Compress(h, p);

  // Last block(s): the rest, a one bit, zeros, and the length in bits (64 bits, little-endian).
  uint8_t tail[128] = {};
  if (remaining != 0) memcpy(tail, p, remaining);
  tail[remaining] = 0x80;
  const size_t tailLength = remaining < 56 ? 64 : 128;
  const uint64_t bits = static_cast<uint64_t>(nLength) * 8;
  for (int i = 0; i < 8; ++i) tail[tailLength - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  Compress(h, tail);
  if (tailLength == 128) Compress(h, tail + 64);

  for (int i = 0; i < 5; ++i) {
    digest[4 * i] = static_cast<uint8_t>(h[i]);
    digest[4 * i + 1] = static_cast<uint8_t>(h[i] >> 8);
    digest[4 * i + 2] = static_cast<uint8_t>(h[i] >> 16);
    digest[4 * i + 3] = static_cast<uint8_t>(h[i] >> 24);
  }
}
