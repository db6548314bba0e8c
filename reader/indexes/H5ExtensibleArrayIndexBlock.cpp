#include "reader/indexes/H5ExtensibleArrayIndexBlock.h"

#include "reader/bytes/ReaderError.h"

namespace {

// Signature, version, client ID and header address come first.
constexpr uint64_t kElements = 14;

}  // namespace

H5ExtensibleArrayIndexBlock::H5ExtensibleArrayIndexBlock(const H5Mapping& file, uint64_t address,
                                                         uint64_t numElements, uint64_t lookupLimit,
                                                         uint64_t elementSize)
    : H5Object(file, address, "extensible array index block"),
      numberOfElements(numElements),
      lookupLimit(lookupLimit),
      elementSize(elementSize) {}

uint64_t H5ExtensibleArrayIndexBlock::storedSize(int32_t index) const {
  // A filtered chunk's element: address, stored size, 4-byte filter mask.
  constexpr uint64_t kFilterMaskSize = 4;
  if (elementSize <= kAddressSize + kFilterMaskSize) return 0;
  element(index);
  const uint64_t i = static_cast<uint64_t>(static_cast<int64_t>(index));
  return readIntegerAt(kElements + i * elementSize + kAddressSize,
                       elementSize - kAddressSize - kFilterMaskSize);
}

uint64_t H5ExtensibleArrayIndexBlock::element(int32_t index) const {
  // Widened with its sign, a negative index compares as a huge one.
  uint64_t i = static_cast<uint64_t>(static_cast<int64_t>(index));
  if (i >= lookupLimit) throw Unsupported("elements outside of indexblock not implemented.");
  return read<uint64_t>(kElements + i * elementSize);
}
