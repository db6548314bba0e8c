#include "reader/indexes/H5ExtensibleArrayHeader.h"

namespace {

constexpr uint64_t kElementSize = 6;
constexpr uint64_t kIndexBlockElements = 8;
constexpr uint64_t kIndexBlockAddress = 60;

}  // namespace

H5ExtensibleArrayHeader::H5ExtensibleArrayHeader(const H5Mapping& file, uint64_t address)
    : H5Object(file, address, "extensible array header"), indexBlock(initIndexBlock()) {}

H5ExtensibleArrayHeader::H5ExtensibleArrayHeader(const H5Object& view)
    : H5Object(view), indexBlock((setStructureName("extensible array header"), initIndexBlock())) {}

uint8_t H5ExtensibleArrayHeader::getElementSize() const {
  return read<uint8_t>(kElementSize);
}

uint8_t H5ExtensibleArrayHeader::getNumberOfIndexBlockElements() const {
  return read<uint8_t>(kIndexBlockElements);
}

uint64_t H5ExtensibleArrayHeader::getIndexBlockAddress() const {
  return read<uint64_t>(kIndexBlockAddress);
}

H5ExtensibleArrayIndexBlock H5ExtensibleArrayHeader::initIndexBlock() const {
  uint64_t count = getNumberOfIndexBlockElements();
  return H5ExtensibleArrayIndexBlock(mapping(), getIndexBlockAddress(), count, count,
                                     getElementSize());
}
