// Extensible array index block (EAIB): the array's first elements, then the
// addresses of the data blocks of the first super blocks, then those of the
// secondary blocks of the remaining super blocks.
#pragma once

#include <cstdint>

#include "reader/bytes/H5Object.h"
#include "reader/indexes/H5ChunkArrayEntry.h"
#include "reader/indexes/H5ChunkEntry.h"

namespace h5toxds {

class H5ExtensibleArrayIndexBlock : public H5Object {
 public:
  // Index block at `address` holding `numElements` elements of `format`,
  // `dataBlocks` data block and `secondaryBlocks` secondary block addresses.
  // A block without its signature is Damaged; one that does not match its
  // checksum is ChecksumMismatch.
  H5ExtensibleArrayIndexBlock(const H5Bytes& file, uint64_t address,
                              const H5ChunkArrayEntry& format, uint64_t numElements,
                              uint64_t dataBlocks, uint64_t secondaryBlocks);

  uint64_t numElements() const { return numberOfElements; }
  // Element `index` of those kept in the index block.
  H5ChunkEntry entry(uint64_t index) const;
  // Address of data block `i` (undefined: not created).
  uint64_t dataBlockAddress(uint64_t i) const;
  // Address of secondary block `i` (undefined: not created).
  uint64_t secondaryBlockAddress(uint64_t i) const;

 private:
  H5ChunkArrayEntry format;
  uint64_t numberOfElements;
  uint64_t dataBlocks;
  uint64_t secondaryBlocks;
};

}  // namespace h5toxds
