// Element of a fixed or extensible array chunk index. Unfiltered chunks
// (client id 0) are recorded by their address alone; filtered chunks (client
// id 1) by their address, their stored size in as few bytes as the largest
// chunk needs, and their filter mask.
#pragma once

#include <cstdint>

#include "reader/bytes/H5Object.h"
#include "reader/indexes/H5ChunkEntry.h"

namespace h5toxds {

class H5ChunkArrayEntry {
 public:
  // Elements of an address alone.
  H5ChunkArrayEntry() = default;
  // The element size that the array header at `position` states, checked
  // against its client id, in a file of `addressSize`-byte addresses.
  H5ChunkArrayEntry(uint8_t clientId, uint8_t elementSize, uint64_t position, uint64_t addressSize);

  uint64_t size() const { return elementSize; }
  bool filtered() const { return sizeWidth != 0; }

  // The element at `position` of `block`.
  H5ChunkEntry read(const H5Object& block, uint64_t position) const;

 private:
  uint64_t elementSize = kAddressSize;
  uint64_t addressWidth = kAddressSize;
  uint64_t sizeWidth = 0;
};

}  // namespace h5toxds
