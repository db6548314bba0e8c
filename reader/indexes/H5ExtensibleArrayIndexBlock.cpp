/*
 * Reads one checksummed block that holds array elements followed by two lists of block addresses.
 * The constructor takes the element format and all three counts from its caller, checks the
 * signature and then the checksum, and keeps the counts. Each accessor first checks its index
 * against the matching count, then computes a position from the start of the block, so lookups
 * depend on no earlier lookup and may come in any order.
 */
#include "reader/indexes/H5ExtensibleArrayIndexBlock.h"

#include <string>

#include "reader/bytes/ReaderError.h"
#include "reader/checksum/MetadataChecksum.h"

namespace h5toxds {

namespace {

// Signature, version, client id and header address come first.
constexpr uint64_t kSignature = 0;
constexpr const char* kSignatureText = "EAIB";
constexpr uint64_t kSignatureSize = 4;
constexpr uint64_t kHeaderAddress = 6;

// The elements follow the header address.
uint64_t elementsPosition(const H5Object& block) {
  // With 8-byte addresses the elements start at 6 + 8 = 14.
  return kHeaderAddress + block.addressSize();
}

}  // namespace

H5ExtensibleArrayIndexBlock::H5ExtensibleArrayIndexBlock(const H5Bytes& file, uint64_t address,
                                                         const H5ChunkArrayEntry& entryFormat,
                                                         uint64_t numElements,
                                                         uint64_t dataBlockCount,
                                                         uint64_t secondaryBlockCount)
    : H5Object(file, address, "extensible array index block"),
      format(entryFormat),
      numberOfElements(numElements),
      dataBlocks(dataBlockCount),
      secondaryBlocks(secondaryBlockCount) {
  // Checked before the checksum, so that an address leading to some other structure is reported as
  // a missing block, not as a checksum mismatch.
  if (readString(kSignature, kSignatureSize) != kSignatureText) {
    throw Damaged(damagedAt("no extensible array index block", offset()));
  }
  // The elements and the block addresses, then the checksum. The counts come
  // from the header's one-byte parameters: no product here wraps.
  verifyMetadataChecksum(*this, 0,
                         elementsPosition(*this) + numElements * format.size() +
                             (dataBlocks + secondaryBlocks) * addressSize(),
                         "extensible array index block");
}

H5ChunkEntry H5ExtensibleArrayIndexBlock::entry(uint64_t index) const {
  if (index >= numberOfElements) {
    throw Damaged("extensible array index block: element " + std::to_string(index) +
                  " outside its " + std::to_string(numberOfElements) + " elements.");
  }
  return format.read(*this, elementsPosition(*this) + index * format.size());
}

uint64_t H5ExtensibleArrayIndexBlock::dataBlockAddress(uint64_t i) const {
  if (i >= dataBlocks) {
    throw Damaged("extensible array index block: data block " + std::to_string(i) +
                  " outside its " + std::to_string(dataBlocks) + " data blocks.");
  }
  // With 8-byte addresses and 4 elements of 8 bytes, data block 2 has its address at 14 + 32 + 16
  // = 62.
  return readAddress(elementsPosition(*this) + numberOfElements * format.size() +
                     i * addressSize());
}

uint64_t H5ExtensibleArrayIndexBlock::secondaryBlockAddress(uint64_t i) const {
  if (i >= secondaryBlocks) {
    throw Damaged("extensible array index block: secondary block " + std::to_string(i) +
                  " outside its " + std::to_string(secondaryBlocks) + " secondary blocks.");
  }
  // The data block addresses are skipped first: in the same layout with 6 data blocks, secondary
  // block 1 is at 14 + 32 + (6 + 1) * 8 = 102.
  return readAddress(elementsPosition(*this) + numberOfElements * format.size() +
                     (dataBlocks + i) * addressSize());
}

}  // namespace h5toxds
