// Data layout message of a virtual dataset (version 4, layout class 3): the
// heap ID of the global heap object that holds the dataset's mappings.
#pragma once

#include <cstdint>
#include <vector>

#include "reader/bytes/H5HeaderMessage.h"
#include "reader/bytes/H5Object.h"
#include "reader/objects/H5VirtualMappingBlock.h"

namespace h5toxds {

class H5VirtualLayout : public H5Object {
 public:
  // The layout message whose body is at `view`, of `bodySize` bytes. A
  // message of another version or class is Unsupported, one too short for
  // the heap ID Damaged.
  H5VirtualLayout(const H5Object& view, uint64_t bodySize = kUnknownMessageSize);

  // True for the version and class of a virtual layout.
  static bool isVirtual(const H5Object& view);

  uint64_t heapCollectionAddress() const;
  uint32_t heapObjectIndex() const;

  // The mappings, read from the global heap object; none at the undefined
  // address (a virtual dataset that reads as its fill value throughout).
  std::vector<VirtualMapping> mappings() const;
};

}  // namespace h5toxds
