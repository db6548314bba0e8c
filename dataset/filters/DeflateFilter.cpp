/*
 * Decodes a zlib-wrapped deflate chunk in one call to libdeflate, using a decompressor from
 * ThreadContext, and turns each failure result into a chunk error.
 */
#include "dataset/filters/DeflateFilter.h"

#include <libdeflate.h>

#include <new>
#include <string>

#include "dataset/filters/StoredChunk.h"
#include "dataset/filters/ThreadContext.h"

namespace h5toxds {

namespace {

libdeflate_decompressor* newDecompressor() {
  // Null when libdeflate cannot allocate.
  return libdeflate_alloc_decompressor();
}

// The thread's decompressor.
using Decompressor =
    ThreadContext<libdeflate_decompressor, newDecompressor, libdeflate_free_decompressor>;

}  // namespace

uint64_t DeflateFilter::decode(const char* in, uint64_t inSize, char* out,
                               uint64_t capacity) const {
  const StoredChunk chunk(in, inSize, "deflate chunk");
  size_t consumed = 0;
  size_t decoded = 0;
  const Decompressor decompressor;
  // Passing `&decoded` lets a stream end short of `capacity`; with a null pointer libdeflate would
  // demand that it fill the output exactly.
  const libdeflate_result result = libdeflate_zlib_decompress_ex(
      decompressor.get(), in, inSize, out, capacity, &consumed, &decoded);
  switch (result) {
    case LIBDEFLATE_SUCCESS:
      return decoded;
    // No break is needed here, as damaged() raises instead of returning.
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      chunk.damaged("the zlib stream decodes to more than the " + std::to_string(capacity) +
                    " bytes of the chunk");
    default:
      chunk.damaged("the zlib stream of " + std::to_string(inSize) +
                    " bytes is corrupt or cut short");
  }
}

}  // namespace h5toxds
