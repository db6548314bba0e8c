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
  BlockDecoder(const ChunkFraming& framing, uint64_t width, char* buffer)
      : chunk(framing), elementSize(width), scratch(buffer) {}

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

  // Passes over the next block without decoding it.
  void skip() { chunk.nextBlock(pos); }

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

namespace {

// Decodes bytes [from, to) of the chunk into `out` (out[0] is byte `from`):
// the blocks before `from` are passed over by their stored sizes, those
// after `to` are not read at all. `progress` is told bytes of `out`.
uint64_t decodeRange(const char* in, uint64_t inSize, char* out, uint64_t capacity,
                     uint64_t elementSize, uint64_t from, uint64_t to,
                     const DecodeProgress& progress) {
  const ChunkFraming chunk(in, inSize, "bitshuffle chunk");
  const uint64_t total = chunk.totalSize();
  if (total > capacity) throw Damaged("DCompression: outBufferSize too small");
  if (elementSize == 0 || total % elementSize != 0) throw Damaged("Non integer number of elements");
  const uint64_t blockBytes = chunk.blockSize();
  to = std::min(to, total);
  if (from > to) from = to;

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

  // The largest block is at most the total, which fits the output. A block
  // only partly inside the range is decoded whole into a second scratch.
  const uint64_t largest = (wholeBlocks > 0 ? blockCount : lastBlockCount) * elementSize;
  alignas(64) char stackScratch[kStackScratchSize];
  std::unique_ptr<char[]> heapScratch;
  char* scratch = stackScratch;
  if (largest > kStackScratchSize) {
    heapScratch.reset(new char[largest]);
    scratch = heapScratch.get();
  }
  std::unique_ptr<char[]> partial;

  BlockDecoder decoder(chunk, elementSize, scratch);
  // Decodes (or passes over) the next `elements` elements, which begin at
  // chunk byte `begin`.
  auto next = [&](uint64_t elements, uint64_t begin, bool transposed) {
    const uint64_t end = begin + elements * elementSize;
    if (end <= from && transposed) {
      decoder.skip();
      return;
    }
    if (begin >= from && end <= to) {
      char* place = out + (begin - from);
      transposed ? decoder.block(elements, place) : decoder.rawTail(elements, place);
      return;
    }
    if (!partial) partial.reset(new char[std::max<uint64_t>(largest, tailCount * elementSize) + 1]);
    transposed ? decoder.block(elements, partial.get()) : decoder.rawTail(elements, partial.get());
    const uint64_t first = std::max(begin, from);
    const uint64_t last = std::min(end, to);
    if (first < last)
      std::memcpy(out + (first - from), partial.get() + (first - begin), last - first);
  };
  const uint64_t blockLength = blockCount * elementSize;
  uint64_t begin = 0;
  for (uint64_t k = 0; k < wholeBlocks && begin < to; ++k) {
    next(blockCount, begin, true);
    begin += blockLength;
    if (begin <= to && begin > from) progress(begin - from);
  }
  if (begin < to && lastBlockCount > 0) {
    next(lastBlockCount, begin, true);
    begin += lastBlockCount * elementSize;
  }
  if (begin < to) next(tailCount, begin, false);
  progress(to - from);
  return total;
}

}  // namespace

uint64_t bshufUncompressLz4(const char* in, uint64_t inSize, char* out, uint64_t capacity,
                            uint64_t elementSize, const DecodeProgress& progress) {
  return decodeRange(in, inSize, out, capacity, elementSize, 0, UINT64_MAX, progress);
}

uint64_t bshufUncompressLz4Range(const char* in, uint64_t inSize, uint64_t capacity,
                                 uint64_t elementSize, uint64_t from, uint64_t to, char* out) {
  return decodeRange(in, inSize, out, capacity, elementSize, from, to, {});
}
