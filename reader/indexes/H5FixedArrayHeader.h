// Fixed array header (FAHD) of a chunk index: one element per chunk of the
// dataset's chunk grid (over its maximum dimensions), in one data block.
#pragma once

#include <cstdint>

#include "reader/bytes/H5Object.h"
#include "reader/indexes/H5ChunkArrayEntry.h"
#include "reader/indexes/H5ChunkEntry.h"
#include "reader/indexes/H5FixedArrayDataBlock.h"

namespace h5toxds {

class H5FixedArrayHeader : public H5Object {
 public:
  // A header without its signature or of another version is refused; one
  // that does not match its checksum is ChecksumMismatch.
  H5FixedArrayHeader(const H5Bytes& file, uint64_t address);
  explicit H5FixedArrayHeader(const H5Object& view);

  uint64_t numElements() const { return numberOfEntries(); }
  // The chunk of linear chunk index `index`: unallocated (undefined address)
  // when no data block was created, the entry's page was never written or
  // the entry holds the undefined address. An index at or past the number
  // of entries is Damaged: the dataspace promised the chunk.
  H5ChunkEntry entry(uint64_t index) const;

  uint8_t clientId() const;
  uint8_t entrySize() const;
  uint8_t pageBits() const;
  uint64_t numberOfEntries() const;
  uint64_t dataBlockAddress() const;
  // The data block; NotFound when none was created.
  H5FixedArrayDataBlock dataBlock() const;

 private:
  void parse();

  H5ChunkArrayEntry format;
};

}  // namespace h5toxds
