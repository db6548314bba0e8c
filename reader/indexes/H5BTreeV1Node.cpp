#include "reader/indexes/H5BTreeV1Node.h"

namespace h5toxds {

namespace {

// Signature at 0 and sibling addresses at 8 and 16 are not read.
constexpr uint64_t kNodeType = 4;
constexpr uint64_t kNodeLevel = 5;
constexpr uint64_t kEntriesUsed = 6;
// Group variant: 8-byte keys and 8-byte child addresses, interleaved.
constexpr uint64_t kGroupFirstKey = 24;
constexpr uint64_t kGroupFirstChild = 32;
constexpr uint64_t kGroupStride = 16;

}  // namespace

H5BTreeV1Node::H5BTreeV1Node(const H5Bytes& file, uint64_t address)
    : H5Object(file, address, "version-1 B-tree node") {}

H5BTreeV1Node::H5BTreeV1Node(const H5Object& view) : H5Object(view) {
  setStructureName("version-1 B-tree node");
}

uint8_t H5BTreeV1Node::nodeType() const {
  return read<uint8_t>(kNodeType);
}
uint8_t H5BTreeV1Node::nodeLevel() const {
  return read<uint8_t>(kNodeLevel);
}
uint16_t H5BTreeV1Node::entriesUsed() const {
  return read<uint16_t>(kEntriesUsed);
}

uint64_t H5BTreeV1Node::groupKey(uint64_t k) const {
  return read<uint64_t>(kGroupFirstKey + kGroupStride * k);
}

uint64_t H5BTreeV1Node::groupChildAddress(uint64_t k) const {
  return read<uint64_t>(kGroupFirstChild + kGroupStride * k);
}

}  // namespace h5toxds
