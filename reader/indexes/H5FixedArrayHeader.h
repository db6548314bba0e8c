// Fixed array header (FAHD) of a chunk index, with its data block.
#pragma once

#include <cstdint>

#include "reader/bytes/H5Object.h"
#include "reader/indexes/H5FixedArrayDataBlock.h"

class H5FixedArrayHeader : public H5Object {
 public:
  H5FixedArrayHeader(const H5Mapping& file, uint64_t address);
  explicit H5FixedArrayHeader(const H5Object& view);

  uint64_t numElements() const { return dataBlock.numElements(); }
  // Chunk address in entry `index` (see H5FixedArrayDataBlock::element).
  uint64_t element(int32_t index) const { return dataBlock.element(index); }
  uint64_t storedSize(int32_t index) const { return dataBlock.storedSize(index); }

  uint8_t getEntrySize() const;
  uint8_t getPageBits() const;
  uint64_t getNumberOfEntries() const;
  uint64_t getDataBlockAddress() const;
  const H5FixedArrayDataBlock& getDataBlock() const { return dataBlock; }

 private:
  H5FixedArrayDataBlock initDataBlock() const;

  H5FixedArrayDataBlock dataBlock;
};
