// Extensible array index block (EAIB) of a chunk index: the elements kept in
// the index block itself.
#pragma once

#include <cstdint>

#include "reader/bytes/H5Object.h"

class H5ExtensibleArrayIndexBlock : public H5Object {
 public:
  // Index block at `address` with `numElements` elements of `elementSize`
  // bytes, of which the first `lookupLimit` can be looked up.
  H5ExtensibleArrayIndexBlock(const H5Mapping& file, uint64_t address, uint64_t numElements,
                              uint64_t lookupLimit, uint64_t elementSize);

  uint64_t numElements() const { return numberOfElements; }
  // Chunk address in element `index`; Unsupported "elements outside of
  // indexblock not implemented." for any index not below the lookup limit.
  uint64_t element(int32_t index) const;
  // Stored size of a filtered chunk's element; 0 for unfiltered elements.
  uint64_t storedSize(int32_t index) const;

 private:
  uint64_t numberOfElements;
  uint64_t lookupLimit;
  uint64_t elementSize;
};
