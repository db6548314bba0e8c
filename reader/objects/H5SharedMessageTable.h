// Shared-message table (SMTB): one entry per index of shared messages, each
// naming the message types it holds and the fractal heap that keeps them.
// The index itself (a list or a version-2 B-tree of hashes) serves writers
// looking for a message already kept; a reader needs only the heap.
#pragma once

#include <cstdint>

#include "reader/bytes/H5Object.h"

namespace h5toxds {

class H5SharedMessageTable : public H5Object {
 public:
  // The table at `address` with `indexes` entries, after its checksum
  // (ChecksumMismatch).
  H5SharedMessageTable(const H5Bytes& file, uint64_t address, uint8_t indexes);

  // The address of the heap holding shared messages of `messageType`;
  // Damaged when no index holds that type.
  uint64_t heapAddressFor(uint16_t messageType) const;

 private:
  uint8_t indexCount = 0;
};

}  // namespace h5toxds
