/*
 * Walks a compressed chunk's framing over the caller's bytes. The caller keeps the running
 * position: nextBlock advances it block by block, and bytesAt serves pieces that have no size
 * field. Lengths are compared with the stored size before bytes are fetched, and a failed check
 * ends in pastStoredSize.
 */
#include "dataset/ChunkFraming.h"

#include <string>

#include "reader/bytes/ReaderError.h"

namespace {

// Chunk header.
constexpr uint64_t kTotalSizePos = 0;
constexpr uint64_t kTotalSizeWidth = 8;
constexpr uint64_t kBlockSizePos = 8;
constexpr uint64_t kBlockSizeWidth = 4;

// Block: stored size, then the stored bytes.
constexpr uint64_t kStoredSizeWidth = 4;

}  // namespace

ChunkFraming::ChunkFraming(const char* in, uint64_t inSize, const char* filter)
    : chunk(H5Mapping{in, inSize}, 0, filter), name(filter) {}

uint64_t ChunkFraming::readBigEndian(uint64_t pos, uint64_t width) const {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(chunk.bytesAt(pos, width));
  uint64_t value = 0;
  // Most significant byte first: 00 00 20 00 gives 0x20, then 0x2000, which is 8192.
  for (uint64_t i = 0; i < width; ++i) value = (value << 8) | bytes[i];
  return value;
}

void ChunkFraming::pastStoredSize(const char* what, uint64_t length, uint64_t pos) const {
  throw Damaged(std::string(name) + ": " + what + " of " + std::to_string(length) +
                " bytes at offset " + std::to_string(pos) + " runs past the stored size of " +
                std::to_string(storedSize()) + " bytes");
}

uint64_t ChunkFraming::totalSize() const {
  if (storedSize() < kTotalSizePos + kTotalSizeWidth) pastStoredSize("header", kHeaderSize, 0);
  return readBigEndian(kTotalSizePos, kTotalSizeWidth);
}

uint64_t ChunkFraming::blockSize() const {
  if (storedSize() < kHeaderSize) pastStoredSize("header", kHeaderSize, 0);
  return readBigEndian(kBlockSizePos, kBlockSizeWidth);
}

ChunkFraming::Block ChunkFraming::nextBlock(uint64_t& pos) const {
  const uint64_t inSize = storedSize();
  // pos is compared first because inSize - pos would wrap below zero; with 20 stored bytes, pos 17
  // leaves 3 and is refused.
  if (pos > inSize || inSize - pos < kStoredSizeWidth) {
    pastStoredSize("block header", kStoredSizeWidth, pos);
  }
  Block block;
  block.size = readBigEndian(pos, kStoredSizeWidth);
  block.offset = pos + kStoredSizeWidth;
  // Throws before pos is moved, so after an error the caller's position still points at this
  // block's size field.
  block.bytes = bytesAt(block.offset, block.size, "block");
  pos = block.offset + block.size;
  return block;
}

const char* ChunkFraming::bytesAt(uint64_t pos, uint64_t length, const char* what) const {
  const uint64_t inSize = storedSize();
  // Compared by subtraction since pos + length could wrap; length 0 at the very end passes.
  if (pos > inSize || length > inSize - pos) pastStoredSize(what, length, pos);
  return chunk.bytesAt(pos, length);
}
