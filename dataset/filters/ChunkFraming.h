// The framing that the LZ4 and the bitshuffle filter share: a 12-byte
// big-endian header (total decoded size: 8 bytes, block size: 4 bytes)
// followed by blocks, each behind its 4-byte big-endian stored size. Read
// through the chunk's StoredChunk: a piece that runs past the stored size is
// Damaged.
#pragma once

#include <cstdint>

#include "dataset/filters/StoredChunk.h"

namespace h5toxds {

class ChunkFraming {
 public:
  static constexpr uint64_t kHeaderSize = 12;

  // `chunk` must outlive this.
  explicit ChunkFraming(const StoredChunk& chunk) : stored(chunk) {}

  // The header's total decoded size and block size.
  uint64_t totalSize() const;
  uint64_t blockSize() const;
  // One stored block: its bytes, their number and the offset of the first.
  struct Block {
    const char* bytes;
    uint64_t size;
    uint64_t offset;
  };
  // The block whose size field is at `pos`; moves `pos` past the block.
  // Inline: called for every block of a chunk.
  Block nextBlock(uint64_t& pos) const {
    Block block;
    block.size = stored.bigEndian(pos, kStoredSizeWidth, "block header");
    block.offset = pos + kStoredSizeWidth;
    block.bytes = stored.bytesAt(block.offset, block.size, "block");
    pos = block.offset + block.size;
    return block;
  }

 private:
  // Block: stored size, then the stored bytes.
  static constexpr unsigned kStoredSizeWidth = 4;

  const StoredChunk& stored;
};

}  // namespace h5toxds
