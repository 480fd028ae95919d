// SEED, the 128-bit block cipher of KISA (RFC 4269): 16 Feistel rounds, 128-bit key.
#pragma once

#include <cstddef>
#include <cstdint>

struct SeedRoundKeys {
  uint32_t k[32];  // two words per round
};

// Round keys from the 16 key bytes.
void SeedSetKey(const uint8_t key[16], SeedRoundKeys* pKeys);

// One 16-byte block; in and out may be the same.
void SeedEncryptBlock(const SeedRoundKeys& keys, const uint8_t in[16], uint8_t out[16]);
void SeedDecryptBlock(const SeedRoundKeys& keys, const uint8_t in[16], uint8_t out[16]);

// Every block of a whole number of blocks on its own (ECB), in place allowed.
void SeedEncryptEcb(const SeedRoundKeys& keys, const uint8_t* in, uint8_t* out, size_t blocks);
void SeedDecryptEcb(const SeedRoundKeys& keys, const uint8_t* in, uint8_t* out, size_t blocks);
