// Extensible array data block (EADB): the elements of one data block, stored
// whole, or in pages that follow the block's prefix, each with its own
// checksum.
#pragma once

#include <cstdint>

#include "reader/bytes/H5Object.h"
#include "reader/indexes/H5ChunkArrayEntry.h"
#include "reader/indexes/H5ChunkEntry.h"

namespace h5toxds {

class H5ExtensibleArrayDataBlock : public H5Object {
 public:
  // Data block at `address` of `numElements` elements of `format`, in pages
  // of `pageElements` elements when it holds more than one page; its block
  // offset field is `blockOffsetSize` bytes wide. A block without its
  // signature is Damaged; one whose prefix (or whole block, unpaged) does
  // not match its checksum is ChecksumMismatch.
  H5ExtensibleArrayDataBlock(const H5Bytes& file, uint64_t address, const H5ChunkArrayEntry& format,
                             uint64_t blockOffsetSize, uint64_t numElements, uint64_t pageElements);

  bool isPaged() const { return paged; }
  // Position of element `index` from the start of the block.
  uint64_t entryPosition(uint64_t index) const;
  // Element `index` (below the block's number of elements), after the
  // checksum of its page in a paged block.
  H5ChunkEntry entry(uint64_t index) const;

 private:
  H5ChunkArrayEntry format;
  uint64_t blockOffsetSize;
  uint64_t numElements;
  uint64_t pageElements;
  bool paged;
};

}  // namespace h5toxds
