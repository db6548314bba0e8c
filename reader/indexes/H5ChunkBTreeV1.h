// Chunk index of a version-1 B-tree (node type 1), as data layout messages
// of versions 1 to 3 use it: every key holds a chunk's stored size, its
// filter mask and its offsets in the dataset in elements, one per dimension
// plus a last one (always 0) for the element; the leaves point at the chunks
// themselves. Keys are ordered by their offsets, the first dimension first.
#pragma once

#include <cstdint>
#include <vector>

#include "reader/bytes/H5Object.h"
#include "reader/indexes/H5ChunkEntry.h"

namespace h5toxds {

class H5ChunkBTreeV1 {
 public:
  // The tree whose root node is at `rootAddress`.
  H5ChunkBTreeV1(const H5Bytes& file, uint64_t rootAddress);

  // The chunk whose key offsets equal `key` (as many offsets as the keys
  // hold), with its stored size and filter mask; unallocated (undefined
  // address) when the tree does not hold it. A tree deeper than 64 levels, a
  // node that is not a chunk node, or children that are not one level below
  // their parent are Damaged.
  H5ChunkEntry find(const std::vector<uint64_t>& key) const;

 private:
  H5Bytes file;
  uint64_t rootAddress;
};

}  // namespace h5toxds
