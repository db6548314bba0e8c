// Node of a version-1 B-tree. Groups use it with node type 0 (keys are name
// offsets into the group's local heap, children are symbol table nodes or
// further B-tree nodes); chunked datasets with node type 1, whose keys the
// chunk index reads itself through this view.
#pragma once

#include <cstdint>

#include "reader/bytes/H5Object.h"

namespace h5toxds {

// Levels of a version-1 B-tree, at most. Each level multiplies the tree's
// reach and no real file comes near this depth: a deeper node is taken as
// damage.
constexpr uint8_t kMaxTreeLevel = 64;

class H5BTreeV1Node : public H5Object {
 public:
  H5BTreeV1Node(const H5Bytes& file, uint64_t offset);
  explicit H5BTreeV1Node(const H5Object& view);

  uint8_t nodeType() const;
  // 0 for a leaf; above 0 for a node whose children are B-tree nodes.
  uint8_t nodeLevel() const;
  // Number of children.
  uint16_t entriesUsed() const;

  // Group variant (node type 0): key k (0 to entriesUsed), the offset of a
  // name in the group's local heap.
  uint64_t groupKey(uint64_t k) const;
  // Group variant: address of child k (0 to entriesUsed - 1).
  uint64_t groupChildAddress(uint64_t k) const;

  // Position of the first key: after the signature, type, level, entries
  // used and the two sibling addresses.
  uint64_t firstKey() const;
};

}  // namespace h5toxds
