// HAS-160, the Korean hash standard (TTAS.KO-12.0011/R2): 160-bit digest of any byte string.
#pragma once

#include <cstddef>
#include <cstdint>

// The five chaining words, each stored little-endian, into digest.
void Has160(const void* pData, size_t nLength, uint8_t digest[20]);
