// Extensible array header (EAHD) of a chunk index, with its index block.
#pragma once

#include <cstdint>

#include "reader/bytes/H5Object.h"
#include "reader/indexes/H5ExtensibleArrayIndexBlock.h"

class H5ExtensibleArrayHeader : public H5Object {
 public:
  H5ExtensibleArrayHeader(const H5Mapping& file, uint64_t address);
  explicit H5ExtensibleArrayHeader(const H5Object& view);

  uint64_t numElements() const { return indexBlock.numElements(); }
  // Chunk address in element `index` (see H5ExtensibleArrayIndexBlock::element).
  uint64_t element(int32_t index) const { return indexBlock.element(index); }
  uint64_t storedSize(int32_t index) const { return indexBlock.storedSize(index); }

  uint8_t getElementSize() const;
  uint8_t getNumberOfIndexBlockElements() const;
  uint64_t getIndexBlockAddress() const;

 private:
  H5ExtensibleArrayIndexBlock initIndexBlock() const;

  H5ExtensibleArrayIndexBlock indexBlock;
};
