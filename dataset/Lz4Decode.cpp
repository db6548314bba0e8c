/*
 * Decodes one LZ4-compressed chunk into the caller's buffer. A 12-byte big-endian header gives the
 * total decoded size and the block size; blocks follow, each a 4-byte stored size and its bytes.
 * The loop decodes them in order, checks each stored size against the bytes left, and reports
 * progress after each block. Input that does not fit this layout raises std::runtime_error.
 */
#include "dataset/Lz4Decode.h"

#include <lz4.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

#include "reader/objects/H5Object.h"

namespace {

// Chunk header.
constexpr uint64_t kTotalSizePos = 0;
constexpr uint64_t kTotalSizeWidth = 8;
constexpr uint64_t kBlockSizePos = 8;
constexpr uint64_t kBlockSizeWidth = 4;
constexpr uint64_t kHeaderSize = 12;

// Block: stored size, then the stored bytes.
constexpr uint64_t kStoredSizeWidth = 4;

// Unsigned big-endian integer of `width` bytes at `pos` of the chunk.
uint64_t readBigEndian(const H5Object& chunk, uint64_t pos, uint64_t width) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(chunk.bytesAt(pos, width));
  uint64_t value = 0;
  // Most significant byte first: 00 00 10 00 gives 4096.
  for (uint64_t i = 0; i < width; ++i) value = (value << 8) | bytes[i];
  return value;
}

[[noreturn]] void pastStoredSize(const char* what, uint64_t length, uint64_t pos, uint64_t inSize) {
  throw std::runtime_error("LZ4 chunk: " + std::string(what) + " of " + std::to_string(length) +
                           " bytes at offset " + std::to_string(pos) +
                           " runs past the stored size of " + std::to_string(inSize) + " bytes");
}

}  // namespace

void lz4Decode(const char* in, uint64_t inSize, char* out, uint64_t& size,
               const DecodeProgress& progress) {
  const H5Object chunk(H5Mapping{in, inSize}, 0, "LZ4 chunk");

  if (inSize < kTotalSizePos + kTotalSizeWidth) {
    pastStoredSize("header", kHeaderSize, 0, inSize);
  }
  const uint64_t total = readBigEndian(chunk, kTotalSizePos, kTotalSizeWidth);
  // On entry `size` is the room in `out`. Every later write ends at or before `total`, so this one
  // check bounds them all.
  if (total > size) throw std::runtime_error("DCompression: outBufferSize too small");
  size = total;
  // An empty chunk needs no block size, so 8 bytes of input are enough here.
  if (total == 0) return;

  if (inSize < kHeaderSize) pastStoredSize("header", kHeaderSize, 0, inSize);
  const uint64_t blockSize = readBigEndian(chunk, kBlockSizePos, kBlockSizeWidth);
  if (blockSize == 0) {
    throw std::runtime_error("LZ4 chunk: block size 0 with a total of " + std::to_string(total) +
                             " bytes");
  }

  // Every block holds blockSize bytes but the last, which holds the rest.
  uint64_t pos = kHeaderSize;
  uint64_t written = 0;
  uint64_t length = std::min(total, blockSize);
  while (written < total) {
    // Shortens only the last block: a total of 10000 with blocks of 4096 gives 4096, 4096 and
    // 1808.
    length = std::min(length, total - written);

    // `pos` never exceeds `inSize`, so the unsigned subtraction cannot wrap.
    if (inSize - pos < kStoredSizeWidth) {
      pastStoredSize("block header", kStoredSizeWidth, pos, inSize);
    }
    const uint64_t stored = readBigEndian(chunk, pos, kStoredSizeWidth);
    pos += kStoredSizeWidth;
    if (stored > inSize - pos) pastStoredSize("block", stored, pos, inSize);
    const char* block = chunk.bytesAt(pos, stored);

    // A stored size equal to the decoded size marks a block kept uncompressed.
    if (stored == length) {
      std::memcpy(out + written, block, length);
    } else {
      // LZ4 counts in int: a block beyond that range cannot be one of its blocks.
      const int result =
          (stored > static_cast<uint64_t>(INT_MAX) || length > static_cast<uint64_t>(INT_MAX))
              ? -1
              : LZ4_decompress_safe(block, out + written, static_cast<int>(stored),
                                    static_cast<int>(length));
      // The sign is tested first, since a negative result would turn into a huge unsigned value.
      if (result < 0 || static_cast<uint64_t>(result) != length) {
        throw std::runtime_error("DCompression: Decompressed size of " + std::to_string(length) +
                                 " bytes expected. Got " + std::to_string(result) + " bytes.\n");
      }
    }
    pos += stored;
    written += length;
    progress(written);
  }
}
