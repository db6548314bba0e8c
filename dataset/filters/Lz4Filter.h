// The LZ4 filter (filter id 32004).
//
// Such a chunk begins with a 12-byte big-endian header (total decompressed
// size: 8 bytes, block size: 4 bytes) followed by the blocks. Each block is a
// 4-byte big-endian stored size c and c bytes: the data itself when c equals
// the block's length, otherwise one raw LZ4 block.
#pragma once

#include <cstdint>

#include "dataset/filters/ChunkFilter.h"

namespace h5toxds {

class Lz4Filter : public ChunkFilter {
 public:
  // Decodes the stored chunk into `out`, which holds `capacity` bytes, and
  // returns the chunk's total decompressed size. Blocks are written straight
  // to their final offsets, `progress` told after each, and nothing is
  // allocated unless an error is raised. Raises Damaged for a total above the
  // capacity, a block that does not decode to its length, a block size of 0
  // with a non-zero total, and a header, block header or block that runs past
  // the stored size. After an error `out` may hold part of the chunk.
  uint64_t decodeWithProgress(const char* in, uint64_t inSize, char* out, uint64_t capacity,
                              const DecodeProgress& progress) const override;
  uint64_t decode(const char* in, uint64_t inSize, char* out, uint64_t capacity) const override {
    return decodeWithProgress(in, inSize, out, capacity, {});
  }
};

}  // namespace h5toxds
