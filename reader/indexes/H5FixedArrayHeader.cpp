#include "reader/indexes/H5FixedArrayHeader.h"

#include <string>

#include "reader/bytes/ReaderError.h"

namespace {

constexpr uint64_t kEntrySize = 6;
constexpr uint64_t kPageBits = 7;
constexpr uint64_t kNumberOfEntries = 8;
constexpr uint64_t kDataBlockAddress = 16;

// Entries per page are 2^(page bits), a 64-bit count.
constexpr uint8_t kMaxPageBits = 63;

}  // namespace

H5FixedArrayHeader::H5FixedArrayHeader(const H5Mapping& file, uint64_t address)
    : H5Object(file, address, "fixed array header"), dataBlock(initDataBlock()) {}

H5FixedArrayHeader::H5FixedArrayHeader(const H5Object& view)
    : H5Object(view), dataBlock((setStructureName("fixed array header"), initDataBlock())) {}

uint8_t H5FixedArrayHeader::getEntrySize() const {
  return read<uint8_t>(kEntrySize);
}

uint8_t H5FixedArrayHeader::getPageBits() const {
  return read<uint8_t>(kPageBits);
}

uint64_t H5FixedArrayHeader::getNumberOfEntries() const {
  return read<uint64_t>(kNumberOfEntries);
}

uint64_t H5FixedArrayHeader::getDataBlockAddress() const {
  return read<uint64_t>(kDataBlockAddress);
}

H5FixedArrayDataBlock H5FixedArrayHeader::initDataBlock() const {
  uint8_t pageBits = getPageBits();
  if (pageBits > kMaxPageBits) {
    throw Unsupported("fixed array: page bits " + std::to_string(pageBits) + " not supported.");
  }
  return H5FixedArrayDataBlock(mapping(), getDataBlockAddress(), getEntrySize(),
                               getNumberOfEntries(), uint64_t{1} << pageBits);
}
