// The fletcher32 filter (filter id 3): the chunk's bytes followed by a 4-byte
// little-endian checksum of them. The checksum takes the bytes as big-endian
// 16-bit words, an odd last byte as the high byte of a word, and folds its
// two 16-bit sums every 360 words; the result is (sum2 << 16) | sum1. Files
// written before the checksum's byte order was settled hold the same value
// with the two bytes of each 16-bit half swapped, which libhdf5 accepts too.
#pragma once

#include <cstdint>

#include "dataset/filters/ChunkFilter.h"

namespace h5toxds {

class Fletcher32Filter : public ChunkFilter {
 public:
  // The checksum of `length` bytes at `data`, as libhdf5 computes it.
  static uint32_t checksum(const unsigned char* data, uint64_t length);

  // Verifies the checksum and returns the size of the bytes before it,
  // copied to `out` unless `out` is `in` (decoding in place is allowed).
  // Raises Damaged for a chunk shorter than the checksum, a checksum that
  // matches neither byte order, or data larger than `capacity`.
  uint64_t decode(const char* in, uint64_t inSize, char* out, uint64_t capacity) const override;
};

}  // namespace h5toxds
