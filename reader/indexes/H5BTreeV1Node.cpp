#include "reader/indexes/H5BTreeV1Node.h"

namespace h5toxds {

namespace {

// Signature at 0 and the two sibling addresses at 8 are not read.
constexpr uint64_t kNodeType = 4;
constexpr uint64_t kNodeLevel = 5;
constexpr uint64_t kEntriesUsed = 6;
constexpr uint64_t kSiblings = 8;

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

uint64_t H5BTreeV1Node::firstKey() const {
  return kSiblings + 2 * addressSize();
}

// Group variant: keys (lengths: heap offsets) and child addresses,
// interleaved.
uint64_t H5BTreeV1Node::groupKey(uint64_t k) const {
  return readLength(firstKey() + (lengthSize() + addressSize()) * k);
}

uint64_t H5BTreeV1Node::groupChildAddress(uint64_t k) const {
  return readAddress(firstKey() + lengthSize() + (lengthSize() + addressSize()) * k);
}

}  // namespace h5toxds
