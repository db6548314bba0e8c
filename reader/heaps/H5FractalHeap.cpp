/*
 * Turns a heap offset into a view of the object stored there, by arithmetic on the heap's doubling
 * table. The table's rows have a fixed number of blocks, and block sizes double from row 2 on.
 * getHeapObject starts at the root block, which is either a single direct block or an indirect
 * block; for the latter, searchIndirectBlocks computes row, column and remainder and descends
 * until it meets a direct block. The class stores no state of its own: the geometry comes from the
 * header fields, and rowSpan refuses unusable tables before anything is divided by their sizes.
 */
#include "reader/heaps/H5FractalHeap.h"

#include <cmath>
#include <string>

#include "reader/bytes/ReaderError.h"

namespace h5toxds {

namespace {

// Heap header.
constexpr uint64_t kFilterInfoLength = 7;
constexpr uint64_t kFlags = 9;
constexpr uint8_t kFlagDirectBlocksChecksummed = 0x02;
constexpr uint64_t kTableWidth = 110;
constexpr uint64_t kStartingBlockSize = 112;
constexpr uint64_t kMaximumDirectBlockSize = 120;
constexpr uint64_t kMaximumHeapSize = 128;
constexpr uint64_t kRootBlockAddress = 132;
constexpr uint64_t kCurrentNumberOfRows = 140;

// Indirect block: signature, version and heap header address, then the
// block offset of B bytes and the child block addresses.
constexpr uint64_t kIndirectBlockOffset = 13;

// Heap offsets shrink with every level, so a real heap nests far fewer
// indirect blocks than this.
constexpr int kMaxIndirectLevels = 64;

// Number of significant bits of v (0 for 0).
uint64_t bitLength(uint64_t v) {
  uint64_t bits = 0;
  while (v != 0) {
    ++bits;
    v >>= 1;
  }
  return bits;
}

// A heap that this reader does not read, and one that contradicts itself.
[[noreturn]] void unsupportedHeap(const std::string& what) {
  throw Unsupported("fractal heap: " + what);
}
[[noreturn]] void damagedHeap(const std::string& what) {
  throw Damaged("fractal heap: " + what);
}

}  // namespace

H5FractalHeap::H5FractalHeap(const H5Mapping& file, uint64_t address)
    : H5Object(file, address, "fractal heap header") {}

H5FractalHeap::H5FractalHeap(const H5Object& view) : H5Object(view) {
  setStructureName("fractal heap header");
}

// Bytes needed for a heap offset of that many bits, rounded up: 32 bits give 4 and 33 give 5. The
// width matters because child addresses in an indirect block start right after this field.
uint64_t H5FractalHeap::getBlockOffsetSize() const {
  uint64_t bits = getMaximumHeapSize();
  return bits / 8 + (bits % 8 != 0 ? 1 : 0);
}

uint16_t H5FractalHeap::getFiltersEncodedLength() const {
  return read<uint16_t>(kFilterInfoLength);
}

bool H5FractalHeap::blocksAreChecksummed() const {
  return (read<uint8_t>(kFlags) & kFlagDirectBlocksChecksummed) != 0;
}

uint16_t H5FractalHeap::getTableWidth() const {
  return read<uint16_t>(kTableWidth);
}

uint64_t H5FractalHeap::getStartingBlockSize() const {
  return read<uint64_t>(kStartingBlockSize);
}

uint64_t H5FractalHeap::getMaximumDirectBlockSize() const {
  return read<uint64_t>(kMaximumDirectBlockSize);
}

uint16_t H5FractalHeap::getMaximumHeapSize() const {
  return read<uint16_t>(kMaximumHeapSize);
}

uint64_t H5FractalHeap::getRootBlockAddress() const {
  return read<uint64_t>(kRootBlockAddress);
}

uint16_t H5FractalHeap::getCurrentNumberOfRows() const {
  return read<uint16_t>(kCurrentNumberOfRows);
}

uint64_t H5FractalHeap::rowSpan() const {
  if (filtersArePresent()) {
    unsupportedHeap("heaps with I/O filters (filter information of " +
                    std::to_string(getFiltersEncodedLength()) + " bytes) not supported.");
  }
  uint64_t width = getTableWidth();
  uint64_t start = getStartingBlockSize();
  if (width == 0) unsupportedHeap("table width 0 not supported.");
  if (start == 0) unsupportedHeap("starting block size 0 not supported.");
  uint64_t span = 0;
  // The product is the heap space covered by row 0, and by row 1 as well. It must be non-zero and
  // fit 64 bits, since getRow divides by it and getRowOffset shifts it.
  if (__builtin_mul_overflow(width, start, &span)) {
    damagedHeap("table width " + std::to_string(width) + " times starting block size " +
                std::to_string(start) + " exceeds 64 bits.");
  }
  return span;
}

// Number of leading table entries that refer to direct blocks; entries from this index on refer to
// indirect blocks. With starting size 512, maximum 65536 and width 4, rows = 16 + 2 - 9 = 9, so
// entries 0 to 35 are direct.
uint64_t H5FractalHeap::getMaximumNumberOfDirectBlocks() const {
  uint64_t start = getStartingBlockSize();
  uint64_t maxDirect = getMaximumDirectBlockSize();
  if (start == 0 || maxDirect < start) {
    damagedHeap("maximum direct block size " + std::to_string(maxDirect) +
                " is smaller than the starting block size " + std::to_string(start) + ".");
  }
  // Rows of direct blocks: those up to the maximum size, plus row 0 whose
  // blocks have the starting size like row 1.
  double rows =
      std::log2(static_cast<double>(maxDirect)) + 2.0 - std::log2(static_cast<double>(start));
  return static_cast<uint64_t>(rows) * getTableWidth();
}

// With width 4 and starting size 512 the span is 2048: offset 2047 is in row 0, 2048 in row 1, and
// 7000 in row 2, because 7000 / 2048 = 3 has two significant bits.
uint64_t H5FractalHeap::getRow(uint64_t heapOffset) const {
  uint64_t span = rowSpan();
  if (heapOffset < span) return 0;
  // Row r >= 1 covers [2^(r-1) * span, 2^r * span).
  return bitLength(heapOffset / span);
}

uint64_t H5FractalHeap::getRowOffset(uint64_t row) const {
  if (row == 0) return 0;
  uint64_t span = rowSpan();
  // The shift count is tested first because shifting a 64-bit value by 64 or more is undefined.
  // The second test catches a span whose top bits would be shifted out.
  if (row - 1 >= 64 || span > (UINT64_MAX >> (row - 1))) {
    damagedHeap("row " + std::to_string(row) + " lies beyond the 64-bit heap address space.");
  }
  return span << (row - 1);
}

// Rows 0 and 1 both use the starting size, then it doubles: 512, 512, 1024, 2048 for a starting
// size of 512.
uint64_t H5FractalHeap::getBlockSize(uint64_t row) const {
  uint64_t start = getStartingBlockSize();
  if (row == 0) return start;
  if (row - 1 >= 64 || start > (UINT64_MAX >> (row - 1))) {
    damagedHeap("block size of row " + std::to_string(row) + " exceeds 64 bits.");
  }
  return start << (row - 1);
}

H5Object H5FractalHeap::getHeapObjectInDirectBlock(const H5Object& block,
                                                   uint64_t heapOffset) const {
  return block.viewAt(heapOffset, "fractal heap object");
}

H5Object H5FractalHeap::getHeapObject(uint64_t heapOffset) const {
  // Called only for its exceptions. The root direct block path below never computes a row, so
  // without this call it would accept filtered heaps and zero widths.
  rowSpan();
  uint64_t rows = getCurrentNumberOfRows();
  H5Object root = viewAtAddress(getRootBlockAddress(), "fractal heap root block");
  // Zero rows means that the root address leads to a direct block and there is no table to search.
  // The offset then counts from that block's start and needs its own bounds check, which the row
  // test does for indirect blocks.
  if (rows == 0) {
    // A root direct block has the starting block size.
    uint64_t size = getStartingBlockSize();
    if (heapOffset >= size) {
      damagedHeap("heap offset " + std::to_string(heapOffset) +
                  " lies past the end of the root direct block of " + std::to_string(size) +
                  " bytes.");
    }
    return getHeapObjectInDirectBlock(root, heapOffset);
  }
  return searchIndirectBlocks(root, heapOffset, rows);
}

H5Object H5FractalHeap::getHeapObjectInIndirectBlock(const H5Object& block,
                                                     uint64_t heapOffset) const {
  // No indirect block of the heap has more rows than the root.
  return searchIndirectBlocks(block, heapOffset, getCurrentNumberOfRows());
}

// Each pass handles one indirect block, with heapOffset relative to the start of that block's span
// and rows limited to what the block holds. Both are replaced together with the block on descent.
H5Object H5FractalHeap::searchIndirectBlocks(H5Object block, uint64_t heapOffset,
                                             uint64_t rows) const {
  uint64_t width = getTableWidth();
  uint64_t directEntries = getMaximumNumberOfDirectBlocks();
  uint64_t entriesStart = kIndirectBlockOffset + getBlockOffsetSize();
  for (int level = 0; level < kMaxIndirectLevels; ++level) {
    uint64_t row = getRow(heapOffset);
    // Checked before any entry is read, as an entry past the last row would take unrelated bytes
    // for an address.
    if (row >= rows) {
      damagedHeap("heap offset " + std::to_string(heapOffset) + " lies in row " +
                  std::to_string(row) + ", past the " + std::to_string(rows) +
                  " rows of the indirect block at " + std::to_string(block.getOffset()) + ".");
    }
    uint64_t rowStart = getRowOffset(row);
    uint64_t blockSize = getBlockSize(row);
    // For offset 7000 with width 4 and starting size 512, row 2 starts at 4096 with blocks of
    // 1024. That gives column 2904 / 1024 = 2, entry 2 * 4 + 2 = 10 and 856 bytes within the
    // block.
    uint64_t column = (heapOffset - rowStart) / blockSize;
    uint64_t entry = row * width + column;
    uint64_t within = heapOffset - rowStart - column * blockSize;

    if (entry < directEntries) {
      // Entries are bare addresses here, because filtered heaps, whose direct entries hold more
      // than an address, have been refused by rowSpan through getRow.
      uint64_t address = block.read<uint64_t>(entriesStart + entry * kAddressSize);
      return getHeapObjectInDirectBlock(viewAtAddress(address, "fractal heap direct block"),
                                        within);
    }
    // Indirect child addresses directly follow the direct ones. This branch is not reached in a
    // block with too few rows to have any.
    uint64_t address = block.read<uint64_t>(entriesStart + directEntries * kAddressSize +
                                            (entry - directEntries) * kAddressSize);
    block = viewAtAddress(address, "fractal heap indirect block");
    // A child indirect block spans one block of its parent's row: it has as
    // many rows as that span needs.
    rows = getRow(blockSize - 1) + 1;
    heapOffset = within;
  }
  damagedHeap("indirect blocks nest more than " + std::to_string(kMaxIndirectLevels) + " levels.");
}

}  // namespace h5toxds
