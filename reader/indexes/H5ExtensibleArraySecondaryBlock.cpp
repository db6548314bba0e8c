#include "reader/indexes/H5ExtensibleArraySecondaryBlock.h"

#include <string>

#include "reader/bytes/ReaderError.h"
#include "reader/checksum/MetadataChecksum.h"

namespace h5toxds {

namespace {

// Signature, version, client id, header address, then the block offset.
constexpr uint64_t kSignature = 0;
constexpr const char* kSignatureText = "EASB";
constexpr uint64_t kSignatureSize = 4;
constexpr uint64_t kHeaderAddress = 6;
constexpr uint64_t kBitsPerByte = 8;

}  // namespace

H5ExtensibleArraySecondaryBlock::H5ExtensibleArraySecondaryBlock(const H5Bytes& file,
                                                                 uint64_t address,
                                                                 uint64_t offsetSize,
                                                                 uint64_t dataBlockCount,
                                                                 uint64_t pageCount)
    : H5Object(file, address, "extensible array secondary block"),
      blockOffsetSize(offsetSize),
      dataBlocks(dataBlockCount),
      pages(pageCount) {
  if (readString(kSignature, kSignatureSize) != kSignatureText) {
    throw Damaged(damagedAt("no extensible array secondary block", offset()));
  }
  // The bitmap and the data block addresses, then the checksum.
  uint64_t addresses = 0, covered = 0;
  if (__builtin_mul_overflow(dataBlocks, addressSize(), &addresses) ||
      __builtin_add_overflow(pageBitmapPosition(), pageBitmapSize(), &covered) ||
      __builtin_add_overflow(covered, addresses, &covered)) {
    throw Damaged(damagedAt("extensible array secondary block", offset()) +
                  " is larger than 2^64 bytes");
  }
  verifyMetadataChecksum(*this, 0, covered, "extensible array secondary block");
}

uint64_t H5ExtensibleArraySecondaryBlock::pageBitmapPosition() const {
  return kHeaderAddress + addressSize() + blockOffsetSize;
}

uint64_t H5ExtensibleArraySecondaryBlock::pageBitmapSize() const {
  // ceil(pages / 8) bytes for each data block; a size past 2^64 is taken as
  // the largest, which no file holds.
  uint64_t size = 0;
  if (__builtin_mul_overflow(dataBlocks, pages / kBitsPerByte + (pages % kBitsPerByte != 0),
                             &size)) {
    return UINT64_MAX;
  }
  return size;
}

uint64_t H5ExtensibleArraySecondaryBlock::dataBlockAddress(uint64_t i) const {
  if (i >= dataBlocks) {
    throw Damaged("extensible array secondary block: data block " + std::to_string(i) +
                  " outside its " + std::to_string(dataBlocks) + " data blocks.");
  }
  return readAddress(pageBitmapPosition() + pageBitmapSize() + i * addressSize());
}

bool H5ExtensibleArraySecondaryBlock::pageWritten(uint64_t i, uint64_t page) const {
  // Bit i * pages + page, from the most significant bit of the first byte on.
  const uint64_t bit = i * pages + page;
  const uint8_t bits = read<uint8_t>(pageBitmapPosition() + bit / kBitsPerByte);
  return (bits & (0x80u >> (bit % kBitsPerByte))) != 0;
}

}  // namespace h5toxds
