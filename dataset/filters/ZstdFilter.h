// The zstd filter (filter id 32015): the chunk is one zstd frame. Client data
// holds the compression level only, which decoding does not need.
#pragma once

#include <cstdint>

#include "dataset/filters/ChunkFilter.h"

namespace h5toxds {

class ZstdFilter : public ChunkFilter {
 public:
  // Decodes the frame with its checks (content size, checksum when the
  // frame has one). Raises Damaged for a corrupt or cut-short frame, bytes
  // after the frame, or a frame that decodes to more than `capacity`.
  uint64_t decode(const char* in, uint64_t inSize, char* out, uint64_t capacity) const override;
};

}  // namespace h5toxds
