// Fixed array data block (FADB) of a chunk index: the elements, stored whole
// or, when there are more than fit a page, in pages that follow the block's
// prefix, each with its own checksum. A bitmap in the prefix tells which
// pages were ever written.
#pragma once

#include <cstdint>

#include "reader/bytes/H5Object.h"
#include "reader/indexes/H5ChunkArrayEntry.h"
#include "reader/indexes/H5ChunkEntry.h"

namespace h5toxds {

class H5FixedArrayDataBlock : public H5Object {
 public:
  // Data block at `address` holding `numEntries` elements of `format`,
  // `entriesPerPage` to a page when it is paged. A block without its
  // signature is Damaged; one whose prefix (or whole block, unpaged) does
  // not match its checksum is ChecksumMismatch.
  H5FixedArrayDataBlock(const H5Bytes& file, uint64_t address, const H5ChunkArrayEntry& format,
                        uint64_t numEntries, uint64_t entriesPerPage);

  uint64_t numElements() const { return numEntries; }
  // Element `index`; unallocated when its page was never written. An index
  // at or past the number of entries is Damaged; a page that does not match
  // its checksum is ChecksumMismatch.
  H5ChunkEntry entry(uint64_t index) const;

  bool isPaged() const { return numPages != 0; }
  uint64_t numberOfPages() const { return numPages; }
  uint64_t pageBitmapSize() const { return bitmapSize; }
  // Whether page `page` was written (its bit in the page bitmap is set).
  bool pageWritten(uint64_t page) const;
  // Position of element `index` from the start of the data block.
  uint64_t entryPosition(uint64_t index) const;

 private:
  H5ChunkArrayEntry format;
  uint64_t numEntries;
  uint64_t entriesPerPage;
  uint64_t numPages = 0;
  uint64_t bitmapSize = 0;
  // Where the elements (or the page bitmap) begin: after the header address.
  uint64_t firstEntry = 0;
};

}  // namespace h5toxds
