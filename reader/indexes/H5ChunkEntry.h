// One chunk as a chunk index records it: where its stored bytes begin, how
// many there are and which filters of the pipeline were skipped for it.
#pragma once

#include <cstdint>

#include "reader/bytes/H5Object.h"

namespace h5toxds {

struct H5ChunkEntry {
  // The undefined address: the index holds no chunk here (never written).
  uint64_t address = kUndefinedAddress;
  // The size as stored, where the index records one (filtered chunks, and
  // every chunk of a version-1 B-tree); else 0.
  uint64_t size = 0;
  // Bit i set: filter i of the pipeline was skipped for this chunk.
  uint32_t filterMask = 0;

  bool allocated() const { return address != kUndefinedAddress; }
};

}  // namespace h5toxds
