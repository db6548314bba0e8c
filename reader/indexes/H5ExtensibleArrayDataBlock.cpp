/*
 * Checks one data block of an extensible array and reads single elements from it. The constructor
 * settles whether the block is paged and verifies the checksum that can be tested at once; `entry`
 * verifies the element's page, if there are pages, before it decodes the element. Both rely on the
 * same prefix size, so a change to the layout has to be made in the constructor and in
 * `entryPosition` alike.
 */
#include "reader/indexes/H5ExtensibleArrayDataBlock.h"

#include <string>

#include "reader/bytes/CheckedArithmetic.h"
#include "reader/bytes/ReaderError.h"
#include "reader/checksum/MetadataChecksum.h"

namespace h5toxds {

namespace {

// Signature, version, client id, header address, then the block offset.
constexpr uint64_t kSignature = 0;
constexpr const char* kSignatureText = "EADB";
constexpr uint64_t kSignatureSize = 4;
constexpr uint64_t kHeaderAddress = 6;
constexpr uint64_t kChecksumSize = kMetadataChecksumSize;

constexpr const char* kTooLarge = "extensible array: element position exceeds 64 bits.";

uint64_t multiply(uint64_t a, uint64_t b) {
  return multiplyOrDamaged(a, b, kTooLarge);
}

uint64_t add(uint64_t a, uint64_t b) {
  return addOrDamaged(a, b, kTooLarge);
}

}  // namespace

H5ExtensibleArrayDataBlock::H5ExtensibleArrayDataBlock(const H5Bytes& file, uint64_t address,
                                                       const H5ChunkArrayEntry& entryFormat,
                                                       uint64_t offsetSize, uint64_t elementCount,
                                                       uint64_t elementsPerPage)
    : H5Object(file, address, "extensible array data block"),
      format(entryFormat),
      blockOffsetSize(offsetSize),
      numElements(elementCount),
      pageElements(elementsPerPage),
      paged(pageElements != 0 && numElements > pageElements) {
  // Tested before the checksum, so that an address leading to something else is reported as no
  // data block rather than as a mismatch.
  if (readString(kSignature, kSignatureSize) != kSignatureText) {
    throw Damaged(damagedAt("no extensible array data block", offset()));
  }
  // The checksum covers the prefix alone in a paged block, the prefix and
  // every element in one that is not; each page has its own.
  const uint64_t prefix = kHeaderAddress + addressSize() + blockOffsetSize;
  verifyMetadataChecksum(*this, 0,
                         paged ? prefix : add(prefix, multiply(numElements, format.size())),
                         "extensible array data block");
}

// Computes a position without checking `index`; `entry` does that first.
uint64_t H5ExtensibleArrayDataBlock::entryPosition(uint64_t index) const {
  const uint64_t elements = kHeaderAddress + addressSize() + blockOffsetSize;
  if (!paged) return add(elements, multiply(index, format.size()));
  // The prefix ends with its own checksum; each page is its elements and a
  // checksum.
  const uint64_t page = index / pageElements;
  // With a prefix of 18 bytes, entries of 8 bytes and 1024 per page, a page takes 8196 bytes.
  // Element 2050 is the third of page 2: 18 + 4 + 2 * 8196 + 2 * 8 = 16430.
  const uint64_t pageSize = add(multiply(pageElements, format.size()), kChecksumSize);
  return add(add(elements + kChecksumSize, multiply(page, pageSize)),
             multiply(index % pageElements, format.size()));
}

H5ChunkEntry H5ExtensibleArrayDataBlock::entry(uint64_t index) const {
  if (index >= numElements) {
    throw Damaged("extensible array data block: element " + std::to_string(index) +
                  " outside its " + std::to_string(numElements) + " elements.");
  }
  if (paged) {
    // Rounds down to the page's first element, 2050 to 2048 for pages of 1024. The range is a full
    // page, so the element count must be a multiple of the page size; the array header passes
    // powers of two for both.
    const uint64_t first = index / pageElements * pageElements;
    verifyMetadataChecksum(*this, entryPosition(first), multiply(pageElements, format.size()),
                           "extensible array data block page");
  }
  return format.read(*this, entryPosition(index));
}

}  // namespace h5toxds
