#include "dataset/BshufDecode.h"

#include <lz4.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "dataset/BitUnshuffle.h"
#include "dataset/ChunkFraming.h"
#include "reader/bytes/ReaderError.h"

namespace {

// Blocks hold a multiple of this many elements; bitshuffle refuses other
// block sizes with this code.
constexpr uint64_t kBlockMultiple = 8;
constexpr int64_t kBlockSizeNotMultipleOfEight = -81;

// Blocks up to this size are decoded into a buffer on the stack; bitshuffle's
// default blocks are 8 KiB, or 128 elements for elements wider than 64 bytes.
constexpr size_t kStackScratchSize = 16384;

[[noreturn]] void bitshuffleError(int64_t code) {
  throw Damaged("bitshuffle returned with error code: " + std::to_string(code));
}

// Walks the blocks of one chunk, each decoded into `scratch` and transposed
// from there to its place in the output.
class BlockDecoder {
 public:
  BlockDecoder(const ChunkFraming& chunk, uint64_t elementSize, char* scratch)
      : chunk(chunk), elementSize(elementSize), scratch(scratch) {}

  // Decodes the next block of `count` elements (a multiple of 8) into `out`.
  void block(uint64_t count, char* out) {
    const uint64_t length = count * elementSize;
    const ChunkFraming::Block block = chunk.nextBlock(pos);
    const uint64_t compressed = block.size;

    // LZ4 counts in int: a block beyond that range cannot be one of its blocks.
    const int result =
        (compressed > static_cast<uint64_t>(INT_MAX) || length > static_cast<uint64_t>(INT_MAX))
            ? -1
            : LZ4_decompress_safe(block.bytes, scratch, static_cast<int>(compressed),
                                  static_cast<int>(length));
    if (result < 0 || static_cast<uint64_t>(result) != length) {
      throw Damaged("bitshuffle chunk: LZ4 block at offset " + std::to_string(block.offset) +
                    " decoded to " + std::to_string(result) + " bytes, " + std::to_string(length) +
                    " expected");
    }
    bitUnshuffle(scratch, out, count, elementSize, count);
  }

  // Copies the last `count` elements, stored untransposed, into `out`.
  void rawTail(uint64_t count, char* out) {
    const uint64_t length = count * elementSize;
    const char* bytes = chunk.bytesAt(pos, length, "trailing elements");
    if (length > 0) std::memcpy(out, bytes, length);
    pos += length;
  }

 private:
  const ChunkFraming& chunk;
  const uint64_t elementSize;
  char* const scratch;
  uint64_t pos = ChunkFraming::kHeaderSize;
};

}  // namespace

uint64_t bshufUncompressLz4(const char* in, uint64_t inSize, char* out, uint64_t capacity,
                            uint64_t elementSize, const DecodeProgress& progress) {
  const ChunkFraming chunk(in, inSize, "bitshuffle chunk");
  const uint64_t total = chunk.totalSize();
  if (total > capacity) throw Damaged("DCompression: outBufferSize too small");
  if (elementSize == 0 || total % elementSize != 0) throw Damaged("Non integer number of elements");
  const uint64_t blockBytes = chunk.blockSize();

  // Block size in elements, with bitshuffle's own rules: 0 stands for its
  // default, anything else must be a multiple of 8.
  const uint64_t count = total / elementSize;
  uint64_t blockCount = blockBytes / elementSize;
  if (blockCount == 0) blockCount = bitshuffleDefaultBlock(elementSize);
  if (blockCount % kBlockMultiple != 0) bitshuffleError(kBlockSizeNotMultipleOfEight);

  // Whole blocks, then the rest rounded down to a multiple of 8 elements as
  // one shorter block, then the last (count mod 8) elements as they are.
  const uint64_t wholeBlocks = count / blockCount;
  const uint64_t lastBlockCount = count % blockCount - count % blockCount % kBlockMultiple;
  const uint64_t tailCount = count % kBlockMultiple;

  // The largest block is at most the total, which fits the output.
  const uint64_t largest = (wholeBlocks > 0 ? blockCount : lastBlockCount) * elementSize;
  alignas(64) char stackScratch[kStackScratchSize];
  std::unique_ptr<char[]> heapScratch;
  char* scratch = stackScratch;
  if (largest > kStackScratchSize) {
    heapScratch.reset(new char[largest]);
    scratch = heapScratch.get();
  }

  BlockDecoder decoder(chunk, elementSize, scratch);
  const uint64_t blockLength = blockCount * elementSize;
  uint64_t written = 0;
  for (uint64_t k = 0; k < wholeBlocks; ++k) {
    decoder.block(blockCount, out + written);
    written += blockLength;
    progress(written);
  }
  if (lastBlockCount > 0) {
    decoder.block(lastBlockCount, out + written);
    written += lastBlockCount * elementSize;
  }
  decoder.rawTail(tailCount, out + written);
  progress(total);
  return total;
}
