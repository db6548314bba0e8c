// One filter of a dataset's filter pipeline, run backwards: the decoder that
// turns the bytes a filter stored into the bytes it was given.
#pragma once

#include <cstdint>

#include "dataset/DecodeProgress.h"

namespace h5toxds {

class ChunkFilter {
 public:
  virtual ~ChunkFilter() = default;

  // Decodes the `inSize` stored bytes at `in` into `out`, which holds
  // `capacity` bytes, and returns the decoded size. Reads nothing past
  // `inSize` and writes nothing past `capacity`. `out` must not overlap `in`
  // unless the filter says otherwise. Raises Damaged when the bytes contradict
  // the filter (or decode to more than `capacity`), Unsupported for a valid
  // variant not decoded here. After an error `out` may hold part of the
  // result. An instance is immutable once made: any number of threads may
  // decode through one at once, each with decoding contexts of its own
  // (ThreadContext).
  virtual uint64_t decode(const char* in, uint64_t inSize, char* out, uint64_t capacity) const = 0;

  // The same, telling `progress` as decoding goes on how far the start of
  // `out` is final. A filter that decodes in one piece tells nothing (its
  // caller tells once the whole result is checked).
  virtual uint64_t decodeWithProgress(const char* in, uint64_t inSize, char* out, uint64_t capacity,
                                      const DecodeProgress& progress) const {
    static_cast<void>(progress);
    return decode(in, inSize, out, capacity);
  }

 protected:
  ChunkFilter() = default;
  ChunkFilter(const ChunkFilter&) = delete;
  ChunkFilter& operator=(const ChunkFilter&) = delete;
};

}  // namespace h5toxds
