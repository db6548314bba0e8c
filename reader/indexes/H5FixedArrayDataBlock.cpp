#include "reader/indexes/H5FixedArrayDataBlock.h"

#include <string>

#include "reader/bytes/ReaderError.h"

namespace {

// Signature, version, client ID and header address come first.
constexpr uint64_t kEntries = 14;
constexpr uint64_t kPageBitmap = 14;
constexpr uint64_t kChecksumSize = 4;
constexpr uint64_t kBitsPerByte = 8;
// A filtered chunk's entry ends with its filter mask.
constexpr uint64_t kFilterMaskSize = 4;

[[noreturn]] void tooLarge() {
  throw Damaged("fixed array: entry position exceeds 64 bits.");
}

uint64_t multiply(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) tooLarge();
  return r;
}

uint64_t add(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) tooLarge();
  return r;
}

}  // namespace

H5FixedArrayDataBlock::H5FixedArrayDataBlock(const H5Mapping& file, uint64_t address,
                                             uint64_t entrySize, uint64_t numEntries,
                                             uint64_t entriesPerPage)
    : H5Object(file, address, "fixed array data block"),
      entrySize(entrySize),
      numEntries(numEntries),
      entriesPerPage(entriesPerPage) {
  if (entriesPerPage == 0) throw Damaged("fixed array: 0 entries per page.");
  // Paged only when the entries do not fit in one page.
  if (numEntries > entriesPerPage) {
    numPages = numEntries / entriesPerPage + (numEntries % entriesPerPage != 0 ? 1 : 0);
    pageBitmapSize = numPages / kBitsPerByte + (numPages % kBitsPerByte != 0 ? 1 : 0);
  }
}

uint64_t H5FixedArrayDataBlock::entryPosition(uint64_t index) const {
  if (!isPaged()) return add(kEntries, multiply(index, entrySize));
  // Each page: its entries, then a checksum; the pages follow the bitmap and
  // its checksum.
  uint64_t page = index / entriesPerPage;
  uint64_t inPage = index % entriesPerPage;
  uint64_t pages = add(kPageBitmap, add(pageBitmapSize, kChecksumSize));
  uint64_t pageSize = page == 0 ? 0 : add(multiply(entriesPerPage, entrySize), kChecksumSize);
  return add(add(pages, multiply(page, pageSize)), multiply(inPage, entrySize));
}

uint64_t H5FixedArrayDataBlock::storedSize(int32_t index) const {
  if (entrySize <= kAddressSize + kFilterMaskSize) return 0;
  element(index);
  return readIntegerAt(entryPosition(static_cast<uint64_t>(index)) + kAddressSize,
                       entrySize - kAddressSize - kFilterMaskSize);
}

uint64_t H5FixedArrayDataBlock::element(int32_t index) const {
  if (index < 0 || static_cast<uint64_t>(index) >= numEntries) {
    throw Damaged("fixed array: index " + std::to_string(index) + " outside the " +
                  std::to_string(numEntries) + " entries.");
  }
  return read<uint64_t>(entryPosition(static_cast<uint64_t>(index)));
}
