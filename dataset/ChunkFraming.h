// The stored bytes of one compressed chunk, read through the framing that
// the LZ4 and the bitshuffle filter share: a 12-byte big-endian header
// (total decoded size, block size) followed by blocks, each behind its
// 4-byte big-endian stored size. Every read is checked against the stored
// size of the chunk; a piece that runs past it is Damaged.
#pragma once

#include <cstdint>

#include "reader/bytes/H5Object.h"

class ChunkFraming {
 public:
  static constexpr uint64_t kHeaderSize = 12;

  // `name` begins every message about this chunk ("LZ4 chunk", ...).
  ChunkFraming(const char* in, uint64_t inSize, const char* name);

  uint64_t storedSize() const { return chunk.getFileSize(); }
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
  Block nextBlock(uint64_t& pos) const;
  // `length` bytes at `pos`, named `what` in the message when they run past
  // the stored size.
  const char* bytesAt(uint64_t pos, uint64_t length, const char* what) const;

 private:
  uint64_t readBigEndian(uint64_t pos, uint64_t width) const;
  [[noreturn]] void pastStoredSize(const char* what, uint64_t length, uint64_t pos) const;

  H5Object chunk;
  const char* name;
};
