#include "reader/heaps/H5FractalHeap.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "reader/bytes/ReaderError.h"
#include "reader/checksum/MetadataChecksum.h"

namespace h5toxds {

namespace {

// Heap header.
constexpr uint64_t kSignature = 0;
constexpr uint64_t kSignatureSize = 4;
constexpr const char* kSignatureText = "FRHP";
constexpr uint64_t kVersion = 4;
constexpr uint64_t kFilterInfoLength = 7;
constexpr uint64_t kFlags = 9;
constexpr uint8_t kFlagDirectBlocksChecksummed = 0x02;
constexpr uint64_t kMaximumManagedObjectSize = 10;
// After the maximum managed object size: the next huge object ID (a
// length), the huge objects' B-tree address, the free space in managed
// blocks (a length), the free-space manager's address, then eight lengths
// (managed space, allocated managed space, the direct block allocation
// iterator, managed objects, huge objects' size and count, tiny objects'
// size and count), then the doubling table.
constexpr uint64_t kCounts = 14;
constexpr uint64_t kLengthsBeforeTable = 10;
constexpr uint64_t kAddressesBeforeTable = 2;
constexpr uint64_t kFilterMaskSize = 4;

// The header's fields from the table width on, at the file's sizes: table
// width (2 bytes), starting and maximum direct block sizes (lengths),
// maximum heap size (2), starting rows of the root indirect block (2), the
// root block's address and the current number of rows (2). The fixed fields
// end there. A heap with I/O filters then keeps its filtered root direct
// block's size (a length) and filter mask and its filter pipeline; the
// checksum comes last.
struct HeaderFields {
  uint64_t tableWidth;
  uint64_t startingBlockSize;
  uint64_t maximumDirectBlockSize;
  uint64_t maximumHeapSize;
  uint64_t rootBlockAddress;
  uint64_t currentNumberOfRows;
  uint64_t fixedEnd;
  uint64_t filteredRootFields;
};

HeaderFields headerFields(const H5Object& header) {
  const uint64_t o = header.addressSize();
  const uint64_t l = header.lengthSize();
  HeaderFields f{};
  f.tableWidth = kCounts + kLengthsBeforeTable * l + kAddressesBeforeTable * o;
  f.startingBlockSize = f.tableWidth + 2;
  f.maximumDirectBlockSize = f.startingBlockSize + l;
  f.maximumHeapSize = f.maximumDirectBlockSize + l;
  f.rootBlockAddress = f.maximumHeapSize + 2 + 2;
  f.currentNumberOfRows = f.rootBlockAddress + o;
  f.fixedEnd = f.currentNumberOfRows + 2;
  f.filteredRootFields = l + kFilterMaskSize;
  return f;
}

// Heap ID: version (bits 6-7) and type (bits 4-5) in its first byte. A
// managed object's heap offset (the block offset size) and length follow; a
// tiny object keeps its bytes in the ID itself, their count less one in the
// low 4 bits (in IDs of up to 18 bytes), or in those and the next byte.
constexpr uint64_t kIdFlags = 0;
constexpr uint8_t kIdVersionMask = 0xc0;
constexpr uint8_t kIdTypeMask = 0x30;
constexpr uint8_t kIdManaged = 0x00;
constexpr uint8_t kIdHuge = 0x10;
constexpr uint8_t kIdTiny = 0x20;
constexpr uint8_t kIdTinyLengthMask = 0x0f;
constexpr uint64_t kIdManagedOffset = 1;
constexpr uint64_t kIdLongestShortForm = 18;

// Indirect block: signature, version and heap header address, then the
// block offset of B bytes and the child block addresses.
constexpr uint64_t kIndirectHeapHeaderAddress = 5;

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

// The position of the highest bit set in `value` (0 for 0 and 1).
uint64_t log2Floor(uint64_t value) {
  return value == 0 ? 0 : bitLength(value) - 1;
}

// A heap that this reader does not read, and one that contradicts itself.
[[noreturn]] void unsupportedHeap(const std::string& what) {
  throw Unsupported("fractal heap: " + what);
}
[[noreturn]] void damagedHeap(const std::string& what) {
  throw Damaged("fractal heap: " + what);
}

}  // namespace

H5FractalHeap::H5FractalHeap(const H5Bytes& file, uint64_t address)
    : H5Object(file, address, "fractal heap header") {
  verifyHeader();
}

H5FractalHeap::H5FractalHeap(const H5Object& view) : H5Object(view) {
  setStructureName("fractal heap header");
  verifyHeader();
}

void H5FractalHeap::verifyHeader() const {
  if (readString(kSignature, kSignatureSize) != kSignatureText) {
    throw Damaged(damagedAt("fractal heap header", offset()) + " has no " + kSignatureText +
                  " signature");
  }
  const uint8_t version = read<uint8_t>(kVersion);
  if (version != 0) {
    unsupportedHeap("header version " + std::to_string(version) + " at position " +
                    std::to_string(offset()) + " not supported.");
  }
  const uint64_t filters = filtersEncodedLength();
  const HeaderFields fields = headerFields(*this);
  const uint64_t covered =
      fields.fixedEnd + (filters != 0 ? fields.filteredRootFields + filters : 0);
  verifyMetadataChecksum(*this, 0, covered, "fractal heap header");
}

uint32_t H5FractalHeap::maximumManagedObjectSize() const {
  return read<uint32_t>(kMaximumManagedObjectSize);
}

uint64_t H5FractalHeap::idLengthSize() const {
  const uint64_t directBlockOffset = (log2Floor(maximumDirectBlockSize()) + 7) / 8;
  const uint64_t objectSize = log2Floor(maximumManagedObjectSize()) / 8 + 1;
  return std::min(directBlockOffset, objectSize);
}

H5HeapObject H5FractalHeap::objectOfId(const H5Object& id, uint64_t idSize,
                                       const char* user) const {
  const uint8_t flags = id.read<uint8_t>(kIdFlags);
  if ((flags & kIdVersionMask) != 0) {
    unsupportedHeap(std::string(user) + " named by a heap ID of version " +
                    std::to_string((flags & kIdVersionMask) >> 6) + " at position " +
                    std::to_string(id.offset()) + " not supported.");
  }
  const uint8_t type = flags & kIdTypeMask;
  if (type == kIdTiny) {
    const bool extended = idSize > kIdLongestShortForm;
    const uint64_t lengthBytes = extended ? 2 : 1;
    uint64_t length = (flags & kIdTinyLengthMask) + uint64_t{1};
    if (extended) length = ((length - 1) << 8 | id.read<uint8_t>(1)) + 1;
    if (idSize < lengthBytes || length > idSize - lengthBytes) {
      throw Damaged(damagedAt(std::string(user) + " heap ID", id.offset()) +
                    " holds a tiny object of " + std::to_string(length) + " bytes in its " +
                    std::to_string(idSize));
    }
    H5Object bytes = id.viewAt(lengthBytes, "tiny heap object");
    bytes.bytesAt(0, length);
    return H5HeapObject{bytes, length};
  }
  if (type != kIdManaged) {
    unsupportedHeap(std::string(user) + " stored as a " + (type == kIdHuge ? "huge" : "reserved") +
                    " heap object (heap ID type " + std::to_string(type >> 4) + ") at position " +
                    std::to_string(id.offset()) + ": only managed and tiny objects are read");
  }
  const uint64_t offsetSize = blockOffsetSize();
  const uint64_t lengthSize = idLengthSize();
  if (kIdManagedOffset + offsetSize + lengthSize > idSize) {
    unsupportedHeap("heap IDs of " + std::to_string(offsetSize) + "-byte offsets and " +
                    std::to_string(lengthSize) + "-byte lengths do not fit " +
                    std::to_string(idSize) + " bytes");
  }
  const uint64_t heapOffset = id.readIntegerAt(kIdManagedOffset, offsetSize);
  const uint64_t length = id.readIntegerAt(kIdManagedOffset + offsetSize, lengthSize);
  const H5Object bytes = heapObject(heapOffset);
  // The object must lie inside the file as a whole.
  bytes.bytesAt(0, length);
  return H5HeapObject{bytes, length};
}

uint64_t H5FractalHeap::blockOffsetSize() const {
  uint64_t bits = maximumHeapSize();
  return bits / 8 + (bits % 8 != 0 ? 1 : 0);
}

uint16_t H5FractalHeap::filtersEncodedLength() const {
  return read<uint16_t>(kFilterInfoLength);
}

bool H5FractalHeap::blocksAreChecksummed() const {
  return (read<uint8_t>(kFlags) & kFlagDirectBlocksChecksummed) != 0;
}

uint16_t H5FractalHeap::tableWidth() const {
  return read<uint16_t>(headerFields(*this).tableWidth);
}

uint64_t H5FractalHeap::startingBlockSize() const {
  return readLength(headerFields(*this).startingBlockSize);
}

uint64_t H5FractalHeap::maximumDirectBlockSize() const {
  return readLength(headerFields(*this).maximumDirectBlockSize);
}

uint16_t H5FractalHeap::maximumHeapSize() const {
  return read<uint16_t>(headerFields(*this).maximumHeapSize);
}

uint64_t H5FractalHeap::rootBlockAddress() const {
  return readAddress(headerFields(*this).rootBlockAddress);
}

uint16_t H5FractalHeap::currentNumberOfRows() const {
  return read<uint16_t>(headerFields(*this).currentNumberOfRows);
}

uint64_t H5FractalHeap::rowSpan() const {
  if (filtersArePresent()) {
    unsupportedHeap("heaps with I/O filters (filter information of " +
                    std::to_string(filtersEncodedLength()) + " bytes) not supported.");
  }
  uint64_t width = tableWidth();
  uint64_t start = startingBlockSize();
  if (width == 0) unsupportedHeap("table width 0 not supported.");
  if (start == 0) unsupportedHeap("starting block size 0 not supported.");
  uint64_t span = 0;
  if (__builtin_mul_overflow(width, start, &span)) {
    damagedHeap("table width " + std::to_string(width) + " times starting block size " +
                std::to_string(start) + " exceeds 64 bits.");
  }
  return span;
}

uint64_t H5FractalHeap::maximumNumberOfDirectBlocks() const {
  uint64_t start = startingBlockSize();
  uint64_t maxDirect = maximumDirectBlockSize();
  if (start == 0 || maxDirect < start) {
    damagedHeap("maximum direct block size " + std::to_string(maxDirect) +
                " is smaller than the starting block size " + std::to_string(start) + ".");
  }
  // Rows of direct blocks: those up to the maximum size, plus row 0 whose
  // blocks have the starting size like row 1.
  double rows =
      std::log2(static_cast<double>(maxDirect)) + 2.0 - std::log2(static_cast<double>(start));
  return static_cast<uint64_t>(rows) * tableWidth();
}

uint64_t H5FractalHeap::row(uint64_t heapOffset) const {
  uint64_t span = rowSpan();
  if (heapOffset < span) return 0;
  // Row r >= 1 covers [2^(r-1) * span, 2^r * span).
  return bitLength(heapOffset / span);
}

uint64_t H5FractalHeap::rowOffset(uint64_t row) const {
  if (row == 0) return 0;
  uint64_t span = rowSpan();
  if (row - 1 >= 64 || span > (UINT64_MAX >> (row - 1))) {
    damagedHeap("row " + std::to_string(row) + " lies beyond the 64-bit heap address space.");
  }
  return span << (row - 1);
}

uint64_t H5FractalHeap::blockSize(uint64_t row) const {
  uint64_t start = startingBlockSize();
  if (row == 0) return start;
  if (row - 1 >= 64 || start > (UINT64_MAX >> (row - 1))) {
    damagedHeap("block size of row " + std::to_string(row) + " exceeds 64 bits.");
  }
  return start << (row - 1);
}

H5Object H5FractalHeap::heapObjectInDirectBlock(const H5Object& block, uint64_t heapOffset) const {
  return block.viewAt(heapOffset, "fractal heap object");
}

H5Object H5FractalHeap::heapObject(uint64_t heapOffset) const {
  rowSpan();
  uint64_t rows = currentNumberOfRows();
  H5Object root = viewAtAddress(rootBlockAddress(), "fractal heap root block");
  if (rows == 0) {
    // A root direct block has the starting block size.
    uint64_t size = startingBlockSize();
    if (heapOffset >= size) {
      damagedHeap("heap offset " + std::to_string(heapOffset) +
                  " lies past the end of the root direct block of " + std::to_string(size) +
                  " bytes.");
    }
    return heapObjectInDirectBlock(root, heapOffset);
  }
  return searchIndirectBlocks(root, heapOffset, rows);
}

H5Object H5FractalHeap::searchIndirectBlocks(H5Object block, uint64_t heapOffset,
                                             uint64_t rows) const {
  uint64_t width = tableWidth();
  uint64_t directEntries = maximumNumberOfDirectBlocks();
  const uint64_t o = addressSize();
  uint64_t entriesStart = kIndirectHeapHeaderAddress + o + blockOffsetSize();
  for (int level = 0; level < kMaxIndirectLevels; ++level) {
    uint64_t rowIndex = row(heapOffset);
    if (rowIndex >= rows) {
      damagedHeap("heap offset " + std::to_string(heapOffset) + " lies in row " +
                  std::to_string(rowIndex) + ", past the " + std::to_string(rows) +
                  " rows of the indirect block at " + std::to_string(block.offset()) + ".");
    }
    uint64_t rowStart = rowOffset(rowIndex);
    uint64_t spanSize = blockSize(rowIndex);
    uint64_t column = (heapOffset - rowStart) / spanSize;
    uint64_t entry = rowIndex * width + column;
    uint64_t within = heapOffset - rowStart - column * spanSize;

    if (entry < directEntries) {
      uint64_t address = block.readAddress(entriesStart + entry * o);
      return heapObjectInDirectBlock(viewAtAddress(address, "fractal heap direct block"), within);
    }
    uint64_t address =
        block.readAddress(entriesStart + directEntries * o + (entry - directEntries) * o);
    block = viewAtAddress(address, "fractal heap indirect block");
    // A child indirect block spans one block of its parent's rowIndex: it has as
    // many rows as that span needs.
    rows = row(spanSize - 1) + 1;
    heapOffset = within;
  }
  damagedHeap("indirect blocks nest more than " + std::to_string(kMaxIndirectLevels) + " levels.");
}

namespace detail {

H5Object heapObjectInIndirectBlock(const H5FractalHeap& heap, const H5Object& block,
                                   uint64_t offset) {
  // No indirect block of the heap has more rows than the root.
  return heap.searchIndirectBlocks(block, offset, heap.currentNumberOfRows());
}

}  // namespace detail

}  // namespace h5toxds
