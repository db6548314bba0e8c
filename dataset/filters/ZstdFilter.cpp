/*
 * Measures the chunk's single zstd frame, then decompresses it through the thread's reused
 * context, turning zstd's error codes into Damaged errors.
 */
#include "dataset/filters/ZstdFilter.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <new>
#include <string>

#include "dataset/filters/StoredChunk.h"
#include "dataset/filters/ThreadContext.h"

namespace h5toxds {

namespace {

ZSTD_DCtx* newContext() {
  return ZSTD_createDCtx();
}

void freeContext(ZSTD_DCtx* context) {
  ZSTD_freeDCtx(context);
}

// The thread's decoding context.
using DecodingContext = ThreadContext<ZSTD_DCtx, newContext, freeContext>;

}  // namespace

uint64_t ZstdFilter::decode(const char* in, uint64_t inSize, char* out, uint64_t capacity) const {
  const StoredChunk chunk(in, inSize, "zstd chunk");
  const size_t frame = ZSTD_findFrameCompressedSize(in, inSize);
  if (ZSTD_isError(frame)) {
    chunk.damaged(std::string("no whole zstd frame in ") + std::to_string(inSize) +
                  " bytes: " + ZSTD_getErrorName(frame));
  }
  // Decompression would go on into a second frame, so trailing bytes are refused first; 100 stored
  // bytes with a 90-byte frame report 10.
  if (frame != inSize) {
    chunk.damaged(std::to_string(inSize - frame) + " bytes after the frame of " +
                  std::to_string(frame) + " bytes");
  }
  // Goes back to the thread's slot on scope exit, also when damaged() throws below.
  const DecodingContext context;
  const size_t decoded = ZSTD_decompressDCtx(context.get(), out, capacity, in, inSize);
  if (ZSTD_isError(decoded)) {
    if (ZSTD_getErrorCode(decoded) == ZSTD_error_dstSize_tooSmall) {
      chunk.damaged("the frame decodes to more than the " + std::to_string(capacity) +
                    " bytes of the chunk");
    }
    chunk.damaged(std::string("the frame of ") + std::to_string(inSize) +
                  " bytes is corrupt: " + ZSTD_getErrorName(decoded));
  }
  // May be below capacity: a frame that decodes short is not an error here.
  return decoded;
}

}  // namespace h5toxds
