// Extensible array secondary block (EASB): the data block addresses of one
// super block and, when its data blocks are paged, the bitmap of the pages
// written.
#pragma once

#include <cstdint>

#include "reader/bytes/H5Object.h"

namespace h5toxds {

class H5ExtensibleArraySecondaryBlock : public H5Object {
 public:
  // Secondary block at `address` of `dataBlocks` data blocks, each of
  // `pages` pages (0: not paged); its block offset field is
  // `blockOffsetSize` bytes wide. A block without its signature is Damaged;
  // one that does not match its checksum is ChecksumMismatch.
  H5ExtensibleArraySecondaryBlock(const H5Bytes& file, uint64_t address, uint64_t blockOffsetSize,
                                  uint64_t dataBlocks, uint64_t pages);

  // Address of data block `i` (undefined: not created).
  uint64_t dataBlockAddress(uint64_t i) const;
  // Whether page `page` of data block `i` was written.
  bool pageWritten(uint64_t i, uint64_t page) const;

 private:
  uint64_t pageBitmapPosition() const;
  uint64_t pageBitmapSize() const;

  uint64_t blockOffsetSize;
  uint64_t dataBlocks;
  uint64_t pages;
};

}  // namespace h5toxds
