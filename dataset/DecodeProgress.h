// Told, in order, how far the decoded bytes of a chunk reach, so that a
// caller can work on each part of the chunk while it is still in the cache.
#pragma once

#include <cstdint>

namespace h5toxds {

struct DecodeProgress {
  // Called with the number of bytes at the start of the output that are
  // final; `context` is passed back unchanged. No function: nobody is told.
  void (*reached)(void* context, uint64_t decodedBytes) = nullptr;
  void* context = nullptr;

  void operator()(uint64_t decodedBytes) const {
    if (reached) reached(context, decodedBytes);
  }
};

}  // namespace h5toxds
