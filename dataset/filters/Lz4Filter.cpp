/*
 * Walks the blocks of an LZ4 chunk in order and writes each at its final place in the output, by
 * copy or by decompression. ChunkFraming reads the sizes and hands out the blocks; the loop keeps
 * the count of bytes written, which is also the next block's offset, and reports it after each
 * block.
 */
#include "dataset/filters/Lz4Filter.h"

#include <lz4.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "dataset/filters/ChunkFraming.h"
#include "dataset/filters/StoredChunk.h"
#include "reader/bytes/ReaderError.h"

namespace h5toxds {

uint64_t Lz4Filter::decodeWithProgress(const char* in, uint64_t inSize, char* out,
                                       uint64_t capacity, const DecodeProgress& progress) const {
  const StoredChunk chunk(in, inSize, "LZ4 chunk");
  const ChunkFraming framing(chunk);
  const uint64_t total = framing.totalSize();
  if (total > capacity) throw Damaged("DCompression: outBufferSize too small");
  if (total == 0) return total;

  const uint64_t blockSize = framing.blockSize();
  // With length 0 the loop's count would never grow. An empty chunk has returned above, so its
  // block size is not looked at.
  if (blockSize == 0) {
    throw Damaged("LZ4 chunk: block size 0 with a total of " + std::to_string(total) + " bytes");
  }

  // Every block holds blockSize bytes but the last, which holds the rest.
  uint64_t pos = ChunkFraming::kHeaderSize;
  uint64_t written = 0;
  uint64_t length = std::min(total, blockSize);
  while (written < total) {
    // Total 10 with block size 4 gives lengths 4, 4 and 2.
    length = std::min(length, total - written);

    const ChunkFraming::Block block = framing.nextBlock(pos);
    const uint64_t stored = block.size;

    if (stored == length) {
      std::memcpy(out + written, block.bytes, length);
    } else {
      // LZ4 counts in int: a block beyond that range cannot be one of its blocks.
      const int result =
          (stored > static_cast<uint64_t>(INT_MAX) || length > static_cast<uint64_t>(INT_MAX))
              ? -1
              : LZ4_decompress_safe(block.bytes, out + written, static_cast<int>(stored),
                                    static_cast<int>(length));
      // A block that decodes short is refused too, since the next one is placed as if this one
      // were full.
      if (result < 0 || static_cast<uint64_t>(result) != length) {
        throw Damaged("DCompression: Decompressed size of " + std::to_string(length) +
                      " bytes expected. Got " + std::to_string(result) + " bytes.\n");
      }
    }
    written += length;
    progress(written);
  }
  return total;
}

}  // namespace h5toxds
