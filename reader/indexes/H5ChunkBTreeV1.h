// Chunk index of a version-1 B-tree (node type 1), as version-3 data layout
// messages use it: every key holds a chunk's stored size, its filter mask and
// its offsets in the dataset, one per dimension plus one for the element;
// the leaves point at the chunks themselves.
#pragma once

#include <cstdint>
#include <vector>

#include "reader/bytes/H5Object.h"

class H5ChunkBTreeV1 {
 public:
  // One chunk as its key describes it.
  struct Chunk {
    uint64_t address = 0;
    uint64_t storedSize = 0;
  };

  // The tree whose root node is at `rootAddress`; the undefined address (a
  // dataset with no chunk written) raises NotFound.
  H5ChunkBTreeV1(const H5Mapping& file, uint64_t rootAddress);

  // The chunk whose key offsets equal `key` (as many offsets as the keys
  // hold). A chunk the tree does not hold is NotFound; a tree deeper than 64
  // levels, or whose children are not one level below their parent, is
  // Damaged.
  Chunk find(const std::vector<uint64_t>& key) const;

 private:
  H5Mapping file;
  uint64_t rootAddress;
};
