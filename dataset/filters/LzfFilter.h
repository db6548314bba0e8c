// The LZF filter (filter id 32000): the chunk is the output of one
// lzf_compress call, with no header. Client data value 2 holds the chunk's
// uncompressed size, which the capacity already gives. When compressing did
// not shrink a chunk the filter fails, and since it is optional the chunk is
// stored as it is with the filter's bit set in the chunk's filter mask: such
// a chunk never reaches this decoder.
#pragma once

#include <cstdint>

#include "dataset/filters/ChunkFilter.h"

namespace h5toxds {

class LzfFilter : public ChunkFilter {
 public:
  // Raises Damaged for data that is not an LZF stream, an empty stream, or
  // one that decodes to more than `capacity`.
  uint64_t decode(const char* in, uint64_t inSize, char* out, uint64_t capacity) const override;
};

}  // namespace h5toxds
