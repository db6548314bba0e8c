#include "dataset/filters/BitshuffleFilter.h"

#include <lz4.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "dataset/filters/BitUnshuffle.h"
#include "dataset/filters/StoredChunk.h"
#include "dataset/filters/ThreadContext.h"
#include "reader/bytes/ReaderError.h"

namespace h5toxds {

namespace {

ZSTD_DCtx* newZstdContext() {
  return ZSTD_createDCtx();
}

void freeZstdContext(ZSTD_DCtx* context) {
  ZSTD_freeDCtx(context);
}

// The thread's context for zstd blocks.
using ZstdContext = ThreadContext<ZSTD_DCtx, newZstdContext, freeZstdContext>;

// Client data.
constexpr size_t kElementSizeValue = 2;
constexpr size_t kBlockSizeValue = 3;
constexpr size_t kCompressionValue = 4;
constexpr uint32_t kLz4 = 2;
constexpr uint32_t kZstd = 3;

// The compressed layout's total decoded size, read to tell a zstd chunk from
// an uncompressed one of the same length.
constexpr uint64_t kTotalSizePos = 0;
constexpr unsigned kTotalSizeWidth = 8;

// Blocks up to this size are decoded into a buffer on the stack.
constexpr size_t kStackScratchSize = kBitshuffleStackBlockBytes;

const char* const kName = "bitshuffle chunk";

// The chunk's total decoded size from its header, checked to fit the
// chunk's `capacity` and to be a whole number of elements.
uint64_t checkedTotal(const StoredChunk& chunk, const ChunkFraming& framing, uint64_t capacity,
                      uint64_t elementSize) {
  const uint64_t total = framing.totalSize();
  if (total > capacity) {
    chunk.damaged("total of " + std::to_string(total) + " bytes exceeds the " +
                  std::to_string(capacity) + " bytes of the chunk");
  }
  if (total % elementSize != 0) {
    chunk.damaged("total of " + std::to_string(total) + " bytes is not a whole number of " +
                  std::to_string(elementSize) + "-byte elements");
  }
  return total;
}

// How the elements of a compressed chunk are cut: whole blocks, then the
// rest rounded down to a multiple of 8 elements as one shorter block, then
// the last (count mod 8) elements as they are.
struct BlockCut {
  uint64_t blockElements;  // in each whole block
  uint64_t wholeBlocks;
  uint64_t lastElements;  // in the shorter block; 0 where there is none
  uint64_t tailElements;  // stored as they are
};

// The cut of `total` bytes of `elementSize`-byte elements into blocks of
// `blockBytes` bytes, the header's block size, with the library's own rules:
// 0 stands for its default, anything else must be a multiple of 8 elements.
BlockCut cutIntoBlocks(const StoredChunk& chunk, uint64_t blockBytes, uint64_t total,
                       uint64_t elementSize) {
  uint64_t blockElements = blockBytes / elementSize;
  if (blockElements == 0) blockElements = bitshuffleDefaultBlock(elementSize);
  if (blockElements % kBitshuffleBlockMultiple != 0) {
    chunk.damaged("block size of " + std::to_string(blockElements) +
                  " elements is not a multiple of " + std::to_string(kBitshuffleBlockMultiple));
  }
  const uint64_t count = total / elementSize;
  const uint64_t tailElements = count % kBitshuffleBlockMultiple;
  return {blockElements, count / blockElements, count % blockElements - tailElements, tailElements};
}

// Room for the largest block of `cut`: `stack` (kStackScratchSize bytes)
// where it fits, otherwise `large`, grown to it. The largest block is at most
// the total, which fits the output.
char* scratchFor(const BlockCut& cut, uint64_t elementSize, char* stack, std::vector<char>& large) {
  const uint64_t largest =
      (cut.wholeBlocks > 0 ? cut.blockElements : cut.lastElements) * elementSize;
  if (largest <= kStackScratchSize) return stack;
  if (large.size() < largest) large.resize(largest);
  return large.data();
}

// Bit-unshuffles the decoded block of `elements` at `scratch`, chunk bytes
// from `begin`, into the part of it inside [from, to) of `out` (out[0] is
// byte `from`): a block wholly inside goes straight to its place; one only
// partly inside is bit-unshuffled whole into `partBlock` and its part copied.
void unshuffleIntoRange(const char* scratch, uint64_t elements, uint64_t elementSize,
                        uint64_t begin, uint64_t from, uint64_t to, char* out,
                        std::vector<char>& partBlock) {
  const uint64_t length = elements * elementSize;
  const uint64_t end = begin + length;
  if (begin >= from && end <= to) {
    bitUnshuffle(scratch, out + (begin - from), elements, elementSize, elements);
    return;
  }
  if (partBlock.size() < length) partBlock.resize(length);
  bitUnshuffle(scratch, partBlock.data(), elements, elementSize, elements);
  const uint64_t first = std::max(begin, from);
  const uint64_t last = std::min(end, to);
  std::memcpy(out + (first - from), partBlock.data() + (first - begin), last - first);
}

// Copies the part inside [from, to) of the `tailBytes` trailing elements
// stored as they are at `pos`, chunk bytes from `begin`, into `out` (out[0]
// is byte `from`).
void copyTail(const StoredChunk& chunk, uint64_t pos, uint64_t tailBytes, uint64_t begin,
              uint64_t from, uint64_t to, char* out) {
  const char* tail = chunk.bytesAt(pos, tailBytes, "trailing elements");
  const uint64_t first = std::max(begin, from);
  std::memcpy(out + (first - from), tail + (first - begin), to - first);
}

// The whole chunk of 4-byte elements cut as `cut`, each stored saturated,
// into `out`: each block decoded by `decode(block, length)` into `scratch`,
// then bit-unshuffled into place by the saturating kernel.
template <typename Decode>
void decodeSaturated(const StoredChunk& chunk, const ChunkFraming& framing, const BlockCut& cut,
                     const char* scratch, char* out, const DecodeProgress& progress,
                     Decode decode) {
  constexpr uint64_t kElement = 4;
  // A caller told before each block hears of the blocks before it there, in
  // the same call that asks whether it writes the block itself (masked
  // pixels): such a block is decoded, and so checked, but not
  // bit-unshuffled. Any other caller is told after each whole block.
  const bool toldBefore = progress.toldBeforeBlocks();
  uint64_t pos = ChunkFraming::kHeaderSize;
  uint64_t begin = 0;
  for (uint64_t k = 0; k <= cut.wholeBlocks; ++k) {
    const uint64_t elements = k < cut.wholeBlocks ? cut.blockElements : cut.lastElements;
    if (elements == 0) break;
    const uint64_t length = elements * kElement;
    const uint64_t end = begin + length;
    const bool left = toldBefore && progress.leftToCaller(begin, end);
    const ChunkFraming::Block block = framing.nextBlock(pos);
    decode(block, length);
    if (!left) {
      if (length <= kStackScratchSize) {
        bitUnshuffleBlockSaturated(scratch, out + begin, elements);
      } else {
        bitUnshuffleSaturated(scratch, out + begin, elements, elements);
      }
    }
    begin = end;
    if (!toldBefore && k < cut.wholeBlocks) progress(begin, true);
  }
  // Fewer than 8 elements: copied, each saturated.
  const uint64_t tailBytes = cut.tailElements * kElement;
  if (tailBytes > 0) {
    bitUnshuffleSaturated(chunk.bytesAt(pos, tailBytes, "trailing elements"), out + begin,
                          cut.tailElements);
  }
  progress(begin + tailBytes, true);
}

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
}

uint64_t BitshuffleFilter::decodeWithProgress(const char* in, uint64_t inSize, char* out,
                                              uint64_t capacity,
                                              const DecodeProgress& progress) const {
  if (compression == Compression::kNone) return decodeUncompressed(in, inSize, out, capacity);
  if (compression == Compression::kZstd && inSize == capacity) {
    const StoredChunk chunk(in, inSize, kName);
    if (inSize < ChunkFraming::kHeaderSize ||
        chunk.bigEndian(kTotalSizePos, kTotalSizeWidth, "total size") != capacity) {
      return decodeUncompressed(in, inSize, out, capacity);
    }
  }
  return decodeBlocks(in, inSize, out, capacity, 0, UINT64_MAX, progress);
}

bool BitshuffleFilter::decodesRange(const std::vector<uint32_t>& clientData) {
  return clientData.size() > kCompressionValue && clientData[kCompressionValue] == kLz4;
}

uint64_t BitshuffleFilter::decodeRange(const char* in, uint64_t inSize, uint64_t capacity,
                                       uint64_t from, uint64_t to, char* out) const {
  return decodeBlocks(in, inSize, out, capacity, from, to, {});
}

uint64_t BitshuffleFilter::decodeUncompressed(const char* in, uint64_t inSize, char* out,
                                              uint64_t capacity) const {
  const StoredChunk chunk(in, inSize, kName);
  if (inSize > capacity) {
    chunk.damaged("stored size of " + std::to_string(inSize) + " bytes exceeds the " +
                  std::to_string(capacity) + " bytes of the chunk");
  }
  if (inSize % elementSize != 0) {
    chunk.damaged("stored size of " + std::to_string(inSize) + " bytes is not a whole number of " +
                  std::to_string(elementSize) + "-byte elements");
  }
  if (blockElements % kBitshuffleBlockMultiple != 0) {
    chunk.damaged("block size of " + std::to_string(blockElements) +
                  " elements is not a multiple of " + std::to_string(kBitshuffleBlockMultiple));
  }
  if (inSize == 0) return 0;
  bitUnshuffle(in, out, inSize / elementSize, elementSize, blockElements);
  return inSize;
}

// Inline: called for every block, and only in this file.
inline void BitshuffleFilter::decodeBlock(const StoredChunk& chunk,
                                          const ChunkFraming::Block& block, uint64_t length,
                                          char* scratch, ZSTD_DCtx_s* zstd) const {
  if (compression == Compression::kLz4) {
    // LZ4 counts in int: a block beyond that range cannot be one of its blocks.
    if (block.size <= static_cast<uint64_t>(INT_MAX) && length <= static_cast<uint64_t>(INT_MAX) &&
        LZ4_decompress_safe(block.bytes, scratch, static_cast<int>(block.size),
                            static_cast<int>(length)) == static_cast<int>(length)) {
      return;
    }
  } else {
    const size_t result = ZSTD_decompressDCtx(zstd, scratch, length, block.bytes, block.size);
    if (!ZSTD_isError(result) && result == length) return;
  }
  undecodable(chunk, block, length);
}

void BitshuffleFilter::undecodable(const StoredChunk& chunk, const ChunkFraming::Block& block,
                                   uint64_t length) const {
  chunk.damaged(std::string(compression == Compression::kLz4 ? "LZ4 block" : "zstd block") +
                " of " + std::to_string(block.size) + " bytes at offset " +
                std::to_string(block.offset) + " does not decode to its " + std::to_string(length) +
                " bytes");
}

uint64_t BitshuffleFilter::decodeBlocks(const char* in, uint64_t inSize, char* out,
                                        uint64_t capacity, uint64_t from, uint64_t to,
                                        const DecodeProgress& progress) const {
  const StoredChunk chunk(in, inSize, kName);
  const ChunkFraming framing(chunk);
  const uint64_t total = checkedTotal(chunk, framing, capacity, elementSize);
  to = std::min(to, total);
  from = std::min(from, to);
  const BlockCut cut = cutIntoBlocks(chunk, framing.blockSize(), total, elementSize);
  alignas(64) char stackScratch[kStackScratchSize];
  // Room for blocks larger than the stack buffer, and for a block only
  // partly inside the range asked for, bit-unshuffled whole: the call's own.
  std::vector<char> largeScratch;
  std::vector<char> partBlock;
  char* const scratch = scratchFor(cut, elementSize, stackScratch, largeScratch);
  std::optional<ZstdContext> context;
  if (compression == Compression::kZstd) context.emplace();
  ZSTD_DCtx_s* const zstd = context ? context->get() : nullptr;
  // 4-byte elements stored saturated where the caller asks, over the whole
  // chunk only.
  if (elementSize == 4 && progress.wantsSaturated() && from == 0 && to == total) {
    decodeSaturated(chunk, framing, cut, scratch, out, progress,
                    [&](const ChunkFraming::Block& block, uint64_t length) {
                      decodeBlock(chunk, block, length, scratch, zstd);
                    });
    return total;
  }

  // `begin` is the chunk byte at which the next block starts. A block ending
  // at or before `from` is passed over by its stored size; the others are
  // decoded and bit-unshuffled into the range.
  uint64_t pos = ChunkFraming::kHeaderSize;
  uint64_t begin = 0;
  for (uint64_t k = 0; k <= cut.wholeBlocks && begin < to; ++k) {
    const uint64_t elements = k < cut.wholeBlocks ? cut.blockElements : cut.lastElements;
    if (elements == 0) break;
    const uint64_t length = elements * elementSize;
    const uint64_t end = begin + length;
    const ChunkFraming::Block block = framing.nextBlock(pos);
    if (end > from) {
      decodeBlock(chunk, block, length, scratch, zstd);
      unshuffleIntoRange(scratch, elements, elementSize, begin, from, to, out, partBlock);
    }
    begin = end;
    if (k < cut.wholeBlocks && begin > from && begin <= to) progress(begin - from);
  }
  if (begin < to) copyTail(chunk, pos, cut.tailElements * elementSize, begin, from, to, out);
  progress(to - from);
  return total;
}

}  // namespace h5toxds
