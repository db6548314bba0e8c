// One filter of a dataset's filter pipeline, run backwards: the decoder that
// turns the bytes a filter stored into the bytes it was given.
#pragma once

#include <cstdint>

class ChunkFilter {
 public:
  virtual ~ChunkFilter() = default;

  // Decodes the `inSize` stored bytes at `in` into `out`, which holds
  // `capacity` bytes, and returns the decoded size. Reads nothing past
  // `inSize` and writes nothing past `capacity`. `out` must not overlap `in`
  // unless the filter says otherwise. Raises Damaged when the bytes contradict
  // the filter (or decode to more than `capacity`), Unsupported for a valid
  // variant not decoded here. After an error `out` may hold part of the
  // result. An instance may keep a decoding context: one thread at a time.
  virtual uint64_t decode(const char* in, uint64_t inSize, char* out, uint64_t capacity) = 0;

 protected:
  ChunkFilter() = default;
  ChunkFilter(const ChunkFilter&) = delete;
  ChunkFilter& operator=(const ChunkFilter&) = delete;
};
