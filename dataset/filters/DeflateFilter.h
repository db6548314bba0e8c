// The deflate filter (filter id 1): the chunk is one zlib stream (RFC 1950:
// a 2-byte header, raw deflate data, the Adler-32 of the decoded bytes).
// Client data holds the compression level only, which decoding does not need.
#pragma once

#include <cstdint>

#include "dataset/filters/ChunkFilter.h"

namespace h5toxds {

class DeflateFilter : public ChunkFilter {
 public:
  // Inflates the stream, checking its Adler-32. Bytes after the end of the
  // stream are ignored, as libhdf5 ignores them. Raises Damaged for a stream
  // that is corrupt, cut short, or decodes to more than `capacity`.
  uint64_t decode(const char* in, uint64_t inSize, char* out, uint64_t capacity) const override;
};

}  // namespace h5toxds
