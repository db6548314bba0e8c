// Fixed array data block (FADB) of a chunk index: the entries, stored whole
// or in pages.
#pragma once

#include <cstdint>

#include "reader/bytes/H5Object.h"

class H5FixedArrayDataBlock : public H5Object {
 public:
  // Data block at `address` holding `numEntries` entries of `entrySize`
  // bytes, `entriesPerPage` to a page when it is paged.
  H5FixedArrayDataBlock(const H5Mapping& file, uint64_t address, uint64_t entrySize,
                        uint64_t numEntries, uint64_t entriesPerPage);

  uint64_t numElements() const { return numEntries; }
  // Chunk address in entry `index`. An index that is negative or at or past
  // the number of entries is Damaged: the dataspace promised the chunk.
  uint64_t element(int32_t index) const;
  // Stored (filtered) size of the chunk in entry `index`, for entries of
  // filtered chunks (an address, the size, a 4-byte filter mask); 0 for
  // entries that hold an address alone.
  uint64_t storedSize(int32_t index) const;

  bool isPaged() const { return numPages != 0; }
  uint64_t getNumberOfPages() const { return numPages; }
  uint64_t getPageBitmapSize() const { return pageBitmapSize; }
  // Position of entry `index` from the start of the data block.
  uint64_t entryPosition(uint64_t index) const;

 private:
  uint64_t entrySize;
  uint64_t numEntries;
  uint64_t entriesPerPage;
  uint64_t numPages = 0;
  uint64_t pageBitmapSize = 0;
};
