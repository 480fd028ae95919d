// zerod25od-e2e vectors: test vectors for the server kits.
#pragma once

#include <string>

extern const char kVectorsUsage[];

// Writes the vector file (atomically); throws std::runtime_error with the reason on failure.
int WriteVectors(const std::string& path);
