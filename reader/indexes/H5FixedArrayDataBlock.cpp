#include "reader/indexes/H5FixedArrayDataBlock.h"

#include <algorithm>
#include <string>

#include "reader/bytes/CheckedArithmetic.h"
#include "reader/bytes/ReaderError.h"
#include "reader/checksum/MetadataChecksum.h"

namespace h5toxds {

namespace {

// Signature, version, client id and header address come first; then the
// elements, or the page bitmap, its checksum and the pages.
constexpr uint64_t kSignature = 0;
constexpr const char* kSignatureText = "FADB";
constexpr uint64_t kSignatureSize = 4;
constexpr uint64_t kHeaderAddress = 6;
constexpr uint64_t kChecksumSize = kMetadataChecksumSize;
constexpr uint64_t kBitsPerByte = 8;

constexpr const char* kTooLarge = "fixed array: entry position exceeds 64 bits.";

uint64_t multiply(uint64_t a, uint64_t b) {
  return multiplyOrDamaged(a, b, kTooLarge);
}

uint64_t add(uint64_t a, uint64_t b) {
  return addOrDamaged(a, b, kTooLarge);
}

}  // namespace

H5FixedArrayDataBlock::H5FixedArrayDataBlock(const H5Bytes& file, uint64_t address,
                                             const H5ChunkArrayEntry& entryFormat,
                                             uint64_t entryCount, uint64_t entriesInPage)
    : H5Object(file, address, "fixed array data block"),
      format(entryFormat),
      numEntries(entryCount),
      entriesPerPage(entriesInPage),
      firstEntry(kHeaderAddress + addressSize()) {
  if (entriesPerPage == 0) throw Damaged("fixed array: 0 entries per page.");
  if (readString(kSignature, kSignatureSize) != kSignatureText) {
    throw Damaged(damagedAt("no fixed array data block", offset()));
  }
  // Paged only when the entries do not fit in one page.
  if (numEntries > entriesPerPage) {
    numPages = numEntries / entriesPerPage + (numEntries % entriesPerPage != 0 ? 1 : 0);
    bitmapSize = numPages / kBitsPerByte + (numPages % kBitsPerByte != 0 ? 1 : 0);
  }
  // The checksum covers the prefix with the bitmap of a paged block, the
  // prefix with every entry of one that is not; each page has its own.
  const uint64_t covered = isPaged() ? add(firstEntry, bitmapSize)
                                     : add(firstEntry, multiply(numEntries, format.size()));
  verifyMetadataChecksum(*this, 0, covered, "fixed array data block");
}

uint64_t H5FixedArrayDataBlock::entryPosition(uint64_t index) const {
  const uint64_t entrySize = format.size();
  if (!isPaged()) return add(firstEntry, multiply(index, entrySize));
  // Each page: its entries, then a checksum; the pages follow the bitmap and
  // its checksum. Only the last page may hold fewer entries.
  uint64_t page = index / entriesPerPage;
  uint64_t inPage = index % entriesPerPage;
  uint64_t pages = add(firstEntry, add(bitmapSize, kChecksumSize));
  uint64_t pageSize = add(multiply(entriesPerPage, entrySize), kChecksumSize);
  return add(add(pages, multiply(page, pageSize)), multiply(inPage, entrySize));
}

bool H5FixedArrayDataBlock::pageWritten(uint64_t page) const {
  // Bit p, from the most significant bit of the first byte on.
  const uint8_t bits = read<uint8_t>(firstEntry + page / kBitsPerByte);
  return (bits & (0x80u >> (page % kBitsPerByte))) != 0;
}

H5ChunkEntry H5FixedArrayDataBlock::entry(uint64_t index) const {
  if (index >= numEntries) {
    throw Damaged("fixed array: index " + std::to_string(index) + " outside the " +
                  std::to_string(numEntries) + " entries.");
  }
  if (!isPaged()) return format.read(*this, entryPosition(index));
  const uint64_t page = index / entriesPerPage;
  if (!pageWritten(page)) return H5ChunkEntry{};
  // The page's entries, the last page's only the remainder, then its
  // checksum.
  const uint64_t first = page * entriesPerPage;
  const uint64_t pageEntries = std::min(entriesPerPage, numEntries - first);
  verifyMetadataChecksum(*this, entryPosition(first), multiply(pageEntries, format.size()),
                         "fixed array data block page");
  return format.read(*this, entryPosition(index));
}

}  // namespace h5toxds
