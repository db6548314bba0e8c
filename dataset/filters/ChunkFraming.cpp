#include "dataset/filters/ChunkFraming.h"

namespace h5toxds {

namespace {

// Chunk header.
constexpr uint64_t kTotalSizePos = 0;
constexpr unsigned kTotalSizeWidth = 8;
constexpr uint64_t kBlockSizePos = 8;
constexpr unsigned kBlockSizeWidth = 4;

}  // namespace

uint64_t ChunkFraming::totalSize() const {
  // A chunk too short for the total is said to be short of the whole header.
  if (stored.size() < kTotalSizePos + kTotalSizeWidth) stored.bytesAt(0, kHeaderSize, "header");
  return stored.bigEndian(kTotalSizePos, kTotalSizeWidth, "header");
}

uint64_t ChunkFraming::blockSize() const {
  stored.bytesAt(0, kHeaderSize, "header");
  return stored.bigEndian(kBlockSizePos, kBlockSizeWidth, "header");
}

}  // namespace h5toxds
