#include "dataset/filters/BitshuffleFilter.h"

#include <lz4.h>
#include <zstd.h>

#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "dataset/BitUnshuffle.h"
#include "dataset/filters/StoredChunk.h"
#include "reader/bytes/ReaderError.h"

namespace {

// Client data.
constexpr size_t kElementSizeValue = 2;
constexpr size_t kBlockSizeValue = 3;
constexpr size_t kCompressionValue = 4;
constexpr uint32_t kLz4 = 2;
constexpr uint32_t kZstd = 3;

// Compressed chunk: header, then blocks behind their stored sizes.
constexpr uint64_t kTotalSizePos = 0;
constexpr unsigned kTotalSizeWidth = 8;
constexpr uint64_t kBlockSizePos = 8;
constexpr unsigned kBlockSizeWidth = 4;
constexpr uint64_t kHeaderSize = 12;
constexpr unsigned kStoredSizeWidth = 4;

// Blocks hold a multiple of this many elements.
constexpr uint64_t kBlockMultiple = 8;

const char* const kName = "bitshuffle chunk";

}  // namespace

BitshuffleFilter::BitshuffleFilter(const std::vector<uint32_t>& clientData) {
  if (clientData.size() <= kElementSizeValue) {
    throw Damaged("bitshuffle filter: no element size in the client data");
  }
  elementSize = clientData[kElementSizeValue];
  if (elementSize == 0) throw Damaged("bitshuffle filter: element size 0 in the client data");
  blockElements = clientData.size() > kBlockSizeValue ? clientData[kBlockSizeValue] : 0;
  const uint32_t code = clientData.size() > kCompressionValue ? clientData[kCompressionValue] : 0;
  compression = code == kLz4    ? Compression::kLz4
                : code == kZstd ? Compression::kZstd
                                : Compression::kNone;
  if (compression == Compression::kZstd) {
    zstd = ZSTD_createDCtx();
    if (!zstd) throw std::bad_alloc();
  }
}

BitshuffleFilter::~BitshuffleFilter() {
  ZSTD_freeDCtx(zstd);
}

uint64_t BitshuffleFilter::decode(const char* in, uint64_t inSize, char* out, uint64_t capacity) {
  if (compression == Compression::kNone) return decodeUncompressed(in, inSize, out, capacity);
  if (compression == Compression::kZstd && inSize == capacity) {
    const StoredChunk chunk(in, inSize, kName);
    if (inSize < kHeaderSize ||
        chunk.bigEndian(kTotalSizePos, kTotalSizeWidth, "total size") != capacity) {
      return decodeUncompressed(in, inSize, out, capacity);
    }
  }
  return decodeBlocks(in, inSize, out, capacity);
}

uint64_t BitshuffleFilter::decodeUncompressed(const char* in, uint64_t inSize, char* out,
                                              uint64_t capacity) {
  const StoredChunk chunk(in, inSize, kName);
  if (inSize > capacity) {
    chunk.damaged("stored size of " + std::to_string(inSize) + " bytes exceeds the " +
                  std::to_string(capacity) + " bytes of the chunk");
  }
  if (inSize % elementSize != 0) {
    chunk.damaged("stored size of " + std::to_string(inSize) + " bytes is not a whole number of " +
                  std::to_string(elementSize) + "-byte elements");
  }
  if (blockElements % kBlockMultiple != 0) {
    chunk.damaged("block size of " + std::to_string(blockElements) +
                  " elements is not a multiple of 8");
  }
  if (inSize == 0) return 0;
  bitUnshuffle(in, out, inSize / elementSize, elementSize, blockElements);
  return inSize;
}

void BitshuffleFilter::decodeBlock(const char* block, uint64_t stored, uint64_t length,
                                   uint64_t offset) {
  const StoredChunk chunk(block, stored, kName);
  bool exact = false;
  if (compression == Compression::kLz4) {
    // LZ4 counts in int: a block beyond that range cannot be one of its blocks.
    if (stored <= static_cast<uint64_t>(INT_MAX) && length <= static_cast<uint64_t>(INT_MAX)) {
      const int result = LZ4_decompress_safe(block, scratch.data(), static_cast<int>(stored),
                                             static_cast<int>(length));
      exact = result >= 0 && static_cast<uint64_t>(result) == length;
    }
  } else {
    const size_t result = ZSTD_decompressDCtx(zstd, scratch.data(), length, block, stored);
    exact = !ZSTD_isError(result) && result == length;
  }
  if (!exact) {
    chunk.damaged(std::string(compression == Compression::kLz4 ? "LZ4 block" : "zstd block") +
                  " of " + std::to_string(stored) + " bytes at offset " + std::to_string(offset) +
                  " does not decode to its " + std::to_string(length) + " bytes");
  }
}

uint64_t BitshuffleFilter::decodeBlocks(const char* in, uint64_t inSize, char* out,
                                        uint64_t capacity) {
  const StoredChunk chunk(in, inSize, kName);
  const uint64_t total = chunk.bigEndian(kTotalSizePos, kTotalSizeWidth, "header");
  const uint64_t blockBytes = chunk.bigEndian(kBlockSizePos, kBlockSizeWidth, "header");
  if (total > capacity) {
    chunk.damaged("total of " + std::to_string(total) + " bytes exceeds the " +
                  std::to_string(capacity) + " bytes of the chunk");
  }
  if (total % elementSize != 0) {
    chunk.damaged("total of " + std::to_string(total) + " bytes is not a whole number of " +
                  std::to_string(elementSize) + "-byte elements");
  }
  // Block size in elements, with the library's rules: 0 stands for its
  // default, anything else must be a multiple of 8.
  uint64_t blockCount = blockBytes / elementSize;
  if (blockCount == 0) blockCount = bitshuffleDefaultBlock(elementSize);
  if (blockCount % kBlockMultiple != 0) {
    chunk.damaged("block size of " + std::to_string(blockCount) +
                  " elements is not a multiple of 8");
  }

  const uint64_t count = total / elementSize;
  const uint64_t wholeBlocks = count / blockCount;
  const uint64_t lastBlockCount = count % blockCount - count % blockCount % kBlockMultiple;
  const uint64_t tailCount = count % kBlockMultiple;
  // The largest block is at most the total, which fits the output.
  const uint64_t largest = (wholeBlocks > 0 ? blockCount : lastBlockCount) * elementSize;
  if (scratch.size() < largest) scratch.resize(largest);

  uint64_t pos = kHeaderSize;
  uint64_t written = 0;
  for (uint64_t k = 0; k <= wholeBlocks; ++k) {
    const uint64_t elements = k < wholeBlocks ? blockCount : lastBlockCount;
    if (elements == 0) break;
    const uint64_t stored = chunk.bigEndian(pos, kStoredSizeWidth, "block header");
    const uint64_t offset = pos + kStoredSizeWidth;
    const char* block = chunk.bytesAt(offset, stored, "block");
    decodeBlock(block, stored, elements * elementSize, offset);
    bitUnshuffle(scratch.data(), out + written, elements, elementSize, elements);
    written += elements * elementSize;
    pos = offset + stored;
  }
  const uint64_t tailBytes = tailCount * elementSize;
  const char* tail = chunk.bytesAt(pos, tailBytes, "trailing elements");
  if (tailBytes > 0) std::memcpy(out + written, tail, tailBytes);
  return total;
}
