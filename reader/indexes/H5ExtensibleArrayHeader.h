// Extensible array header (EAHD) of a chunk index: the array's creation
// parameters, its statistics and the address of its index block. The array
// grows in super blocks: super block k holds 2^(k/2) data blocks of
// 2^((k+1)/2) * M elements; the first few super blocks' data blocks hang off
// the index block itself, the later ones off secondary blocks. Data blocks
// larger than a page are stored in pages, each written only when needed.
#pragma once

#include <cstdint>

#include "reader/bytes/H5Object.h"
#include "reader/indexes/H5ChunkArrayEntry.h"
#include "reader/indexes/H5ChunkEntry.h"

namespace h5toxds {

class H5ExtensibleArrayHeader : public H5Object {
 public:
  // Where the elements of one super block lie.
  struct SuperBlock {
    // Data blocks in the super block and elements in each.
    uint64_t dataBlocks = 0;
    uint64_t dataBlockElements = 0;
    // First element, counted from the first element after the index block's.
    uint64_t firstElement = 0;
    // Data blocks of all earlier super blocks.
    uint64_t firstDataBlock = 0;
  };

  // Reads and checks the header at `address`: its signature, version,
  // checksum (ChecksumMismatch), element size against the client id, and
  // creation parameters that are powers of two where the format demands
  // them. The blocks below it are verified against their checksums as they
  // are reached.
  H5ExtensibleArrayHeader(const H5Bytes& file, uint64_t address);
  explicit H5ExtensibleArrayHeader(const H5Object& view);

  // The chunk in element `index` (the chunk's linear index, see the data
  // layout message). Unallocated (undefined address) for an element at or
  // past the highest index ever set, in a block never created, in a page
  // never written, or holding the undefined address.
  H5ChunkEntry entry(uint64_t index) const;

  // Creation parameters as the header stores them.
  uint8_t clientId() const;
  uint8_t elementSize() const;
  uint8_t maxElementsBits() const;
  uint8_t numberOfIndexBlockElements() const;
  uint8_t dataBlockMinElements() const;
  uint8_t secondaryBlockMinDataPointers() const;
  uint8_t maxDataBlockPageElementsBits() const;
  // Statistics: one more than the highest element index ever set.
  uint64_t maxIndexSet() const;
  uint64_t indexBlockAddress() const;

  // Derived geometry.
  uint64_t numberOfSuperBlocks() const { return superBlocks; }
  SuperBlock superBlock(uint64_t k) const;
  // Super block of element `j`, counted after the index block's elements.
  uint64_t superBlockOf(uint64_t j) const;
  // Super blocks whose data blocks the index block addresses directly.
  uint64_t indexBlockSuperBlocks() const { return directSuperBlocks; }
  uint64_t indexBlockDataBlocks() const { return directDataBlocks; }
  uint64_t indexBlockSecondaryBlocks() const;
  uint64_t pageElements() const { return uint64_t{1} << maxDataBlockPageElementsBits(); }
  // Bytes of the block-offset field of secondary and data blocks.
  uint64_t blockOffsetSize() const;

 private:
  void parse();

  H5ChunkArrayEntry format;
  uint64_t minElementsBits = 0;
  uint64_t superBlocks = 0;
  uint64_t directSuperBlocks = 0;
  uint64_t directDataBlocks = 0;
};

}  // namespace h5toxds
