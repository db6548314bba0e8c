// The LZ4 filter (filter id 32004) as one stage of a pipeline: a 12-byte
// big-endian header (total decoded size, block size) and blocks of raw LZ4
// behind their 4-byte stored sizes, decoded by lz4Decode.
#pragma once

#include <cstdint>

#include "dataset/filters/ChunkFilter.h"

class Lz4Filter : public ChunkFilter {
 public:
  // Raises lz4Decode's Damaged errors: a total above `capacity`, a block that
  // does not decode to its length, a header or block past `inSize`.
  uint64_t decode(const char* in, uint64_t inSize, char* out, uint64_t capacity) override;
};
