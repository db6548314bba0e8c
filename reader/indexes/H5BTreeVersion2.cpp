/*
 * Finds records of a version-2 B-tree directly in the file's bytes, by chunk offsets, by a hash or
 * by position. Construction runs parse, which checks the header and derives the field widths that
 * all node arithmetic depends on. The code takes a node's record count and depth from outside the
 * node: for the root from the header, for a child from the pointer in its parent. rootNode and
 * childNode therefore fill in both, bound them with checkNode and only then verify the checksum,
 * whose extent depends on them. Searches walk down from a Node one level at a time until depth 0.
 */
#include "reader/indexes/H5BTreeVersion2.h"

#include <string>

#include "reader/bytes/ReaderError.h"
#include "reader/checksum/MetadataChecksum.h"

namespace h5toxds {

namespace {

// Header.
constexpr uint64_t kRecordType = 5;
constexpr uint64_t kNodeSize = 6;
constexpr uint64_t kRecordSize = 10;
constexpr uint64_t kDepth = 12;
// Split and merge percentages at 14 and 15 are not read.
constexpr uint64_t kRootAddress = 16;
// After the root's address: its record count (2) and the total record
// count (a length), then the checksum.
struct HeaderFields {
  uint64_t rootRecords;
  uint64_t totalRecords;
  uint64_t checksumCovers;
};
// The address and length sizes vary between files, so everything behind the root address is placed
// at run time. With 8-byte addresses and lengths the root's record count is at 24, the total at
// 26, and the checksum covers the first 34 bytes.
HeaderFields headerFields(const H5Object& header) {
  const uint64_t rootRecords = kRootAddress + header.addressSize();
  const uint64_t totalRecords = rootRecords + 2;
  return HeaderFields{rootRecords, totalRecords, totalRecords + header.lengthSize()};
}

// Nodes: signature, version and type in front of the records; with the
// trailing checksum they make the node's fixed overhead.
constexpr uint64_t kNodeRecords = 6;
constexpr uint64_t kNodeOverhead = 10;

// Child pointer: address, then the record count and the subtree total.
constexpr uint64_t kChildAddress = 0;

// Records.
constexpr uint8_t kTypeChunk = 10;
constexpr uint8_t kTypeFilteredChunk = 11;
constexpr uint64_t kChunkAddress = 0;
constexpr uint64_t kScaledOffsetSize = 8;
constexpr uint64_t kHashSize = 4;
constexpr uint64_t kChecksumSize = kMetadataChecksumSize;

[[noreturn]] void damagedTree(const std::string& what) {
  throw Damaged("version 2 B-tree: " + what);
}

}  // namespace

H5BTreeVersion2::H5BTreeVersion2(const H5Bytes& file, uint64_t address)
    : H5Object(file, address, "version 2 B-tree header") {
  parse();
}

H5BTreeVersion2::H5BTreeVersion2(const H5Object& view) : H5Object(view) {
  setStructureName("version 2 B-tree header");
  parse();
}

// The order matters: the checksum is verified before any field is used, and each derived value
// needs the one before it, from leaf capacity to count width to subtree-total widths to the
// capacity of deeper nodes.
void H5BTreeVersion2::parse() {
  const HeaderFields fields = headerFields(*this);
  verifyMetadataChecksum(*this, 0, fields.checksumCovers, "version 2 B-tree header");
  typeOfRecords = read<uint8_t>(kRecordType);
  sizeOfNode = read<uint32_t>(kNodeSize);
  sizeOfRecord = read<uint16_t>(kRecordSize);
  treeDepth = read<uint16_t>(kDepth);
  rootAddress = readAddress(kRootAddress);
  rootRecords = read<uint16_t>(fields.rootRecords);
  totalRecords = readLength(fields.totalRecords);

  if (sizeOfRecord == 0) damagedTree("record size 0 not supported.");
  // Besides rejecting useless nodes, this keeps the unsigned subtraction below from wrapping and
  // makes the leaf capacity at least 1.
  if (sizeOfNode < kNodeOverhead + sizeOfRecord) {
    damagedTree("node size " + std::to_string(sizeOfNode) + " holds no record of " +
                std::to_string(sizeOfRecord) + " bytes.");
  }
  maxLeafRecords = (sizeOfNode - kNodeOverhead) / sizeOfRecord;
  countWidth = numberOfBytesNeededToStoreValue(maxLeafRecords);
  totalWidths = sizeOfTotalNumberOfRecordsForChildNode();
  // Pointers get wider with depth, so a node size that suits leaves may still be too small higher
  // up. Checking each depth here means that every internal node of an accepted tree has room for
  // one record and its two child pointers.
  for (uint64_t d = 1; d <= treeDepth; ++d) {
    if (maximumNumberOfRecords(d) == 0) {
      damagedTree("node size " + std::to_string(sizeOfNode) +
                  " holds no record in a node of depth " + std::to_string(d) + ".");
    }
  }
}

// Counts the significant bits and rounds up to whole bytes: 255 has 8 bits and needs 1 byte, 256
// has 9 bits and needs 2.
uint64_t H5BTreeVersion2::numberOfBytesNeededToStoreValue(uint64_t value) {
  // floor(log2(value) / 8) + 1, and 0 for 0.
  uint64_t bits = 0;
  for (; value != 0; value >>= 1) ++bits;
  return (bits + 7) / 8;
}

// Entry d is the width of the subtree total in a child pointer of a node at depth d. Entries 0 and
// 1 stay 0, since leaves have no pointers and a pointer to a leaf has no separate total. For
// 512-byte nodes, 24-byte records and 8-byte addresses, a leaf holds 20 records and the count
// takes 1 byte. A depth-1 pointer is then 9 bytes, 14 records fit, and the subtree holds at most
// 14 + 15 * 20 = 314, so entry 2 is 2.
std::vector<uint64_t> H5BTreeVersion2::sizeOfTotalNumberOfRecordsForChildNode() const {
  std::vector<uint64_t> widths(treeDepth + 1, 0);
  uint64_t most = maxLeafRecords;  // records in a subtree whose root is one level down
  uint64_t below = 0;              // subtree-total width of that level
  for (uint64_t i = 2; i <= treeDepth; ++i) {
    // This is the pointer size in a node of depth i - 1, the root of the subtree being counted, so
    // `below` must still hold the previous level's width here.
    uint64_t pointer = addressSize() + countWidth + below;
    uint64_t perNode = 0;
    if (sizeOfNode >= pointer + kNodeOverhead) {
      perNode = (sizeOfNode - pointer - kNodeOverhead) / (sizeOfRecord + pointer);
    }
    // most * perNode + most + perNode, held at the 64-bit limit: no count in
    // the file is wider than 8 bytes.
    uint64_t product = 0, sum = 0, next = 0;
    if (__builtin_mul_overflow(most, perNode, &product) ||
        __builtin_add_overflow(product, most, &sum) ||
        __builtin_add_overflow(sum, perNode, &next)) {
      next = UINT64_MAX;
    }
    most = next;
    below = numberOfBytesNeededToStoreValue(most);
    widths[i] = below;
  }
  return widths;
}

// An internal node with n records has n + 1 child pointers. One pointer is set aside with the
// overhead, and the rest is divided among record-and-pointer pairs. A result of 0 means that not
// even one pair fits.
uint64_t H5BTreeVersion2::maximumNumberOfRecords(uint64_t nodeDepth) const {
  if (nodeDepth == 0) return maxLeafRecords;
  uint64_t pointer = sizeOfChildPointerMultiplet(nodeDepth);
  if (sizeOfNode < pointer + kNodeOverhead) return 0;
  return (sizeOfNode - pointer - kNodeOverhead) / (sizeOfRecord + pointer);
}

uint64_t H5BTreeVersion2::sizeOfChildPointerMultiplet(uint64_t nodeDepth) const {
  // The widths table has one entry for each depth from 0 to the tree's own, so this test also
  // guards the index below.
  if (nodeDepth >= totalWidths.size()) {
    damagedTree("node depth " + std::to_string(nodeDepth) + " is beyond the tree's depth " +
                std::to_string(treeDepth) + ".");
  }
  return addressSize() + countWidth + totalWidths[nodeDepth];
}

// Callers in this code test for an undefined root address first, because an empty tree has no node
// to view.
H5BTreeVersion2::Node H5BTreeVersion2::rootNode() const {
  Node root(viewAtAddress(rootAddress, "version 2 B-tree node"));
  root.numberOfRecords = rootRecords;
  root.depth = treeDepth;
  checkNode(root);
  checkNodeChecksum(root);
  return root;
}

// Keeps the count within what the node size can hold, so later products of count and record size
// stay below the node size. It has to run before a count is used for positions or for the checksum
// extent.
void H5BTreeVersion2::checkNode(const Node& node) const {
  if (node.depth > treeDepth) {
    damagedTree("node at " + std::to_string(node.offset()) + " of depth " +
                std::to_string(node.depth) + " is beyond the tree's depth " +
                std::to_string(treeDepth) + ".");
  }
  uint64_t most = maximumNumberOfRecords(node.depth);
  if (node.numberOfRecords > most) {
    damagedTree("node at " + std::to_string(node.offset()) + " claims " +
                std::to_string(node.numberOfRecords) + " records, more than the " +
                std::to_string(most) + " that fit in its " + std::to_string(sizeOfNode) +
                " bytes.");
  }
}

uint64_t H5BTreeVersion2::recordPosition(const Node& /*node*/, uint64_t i) const {
  return kNodeRecords + i * sizeOfRecord;
}

// Pointers start right behind the records in use, not behind the node's full capacity, so their
// position moves with the record count. With 3 records of 24 bytes and 9-byte pointers, child 2 is
// at 6 + 72 + 18 = 96. Child index i may equal the record count, as there is one more child than
// records.
uint64_t H5BTreeVersion2::childPointerPosition(const Node& node, uint64_t i) const {
  checkNode(node);
  if (node.depth == 0) {
    damagedTree("leaf node at " + std::to_string(node.offset()) + " has no children.");
  }
  if (i > node.numberOfRecords) {
    damagedTree("child " + std::to_string(i) + " of a node with " +
                std::to_string(node.numberOfRecords) + " records requested.");
  }
  return kNodeRecords + node.numberOfRecords * sizeOfRecord +
         i * sizeOfChildPointerMultiplet(node.depth);
}

uint64_t H5BTreeVersion2::childNodeAddress(const Node& node, uint64_t i) const {
  return node.readAddress(childPointerPosition(node, i) + kChildAddress);
}

uint64_t H5BTreeVersion2::numberOfRecordsForChildNode(const Node& node, uint64_t i) const {
  return node.readIntegerAt(childPointerPosition(node, i) + addressSize(), countWidth);
}

uint64_t H5BTreeVersion2::totalNumberOfRecordsForChildNode(const Node& node, uint64_t i) const {
  // The total of a leaf is its record count.
  if (node.depth == 1) return numberOfRecordsForChildNode(node, i);
  return node.readIntegerAt(childPointerPosition(node, i) + addressSize() + countWidth,
                            totalWidths[node.depth]);
}

// Looking up the address first also rejects leaves, so the depth below is at least 1 when it is
// decremented.
H5BTreeVersion2::Node H5BTreeVersion2::childNode(const Node& node, uint64_t i) const {
  Node child(viewAtAddress(childNodeAddress(node, i), "version 2 B-tree node"));
  child.numberOfRecords = numberOfRecordsForChildNode(node, i);
  child.depth = node.depth - 1;
  checkNode(child);
  checkNodeChecksum(child);
  return child;
}

H5ChunkEntry H5BTreeVersion2::chunkByOffset(const std::vector<uint64_t>& offsets) const {
  // A tree that never held a record has no root node.
  if (rootAddress == kUndefinedAddress) return H5ChunkEntry{};
  return chunkByOffsetWithinInternalNode(offsets, rootNode());
}

// Internal nodes hold full records too, so a match at any level ends the search. The node is taken
// by value because the loop replaces it with the child it descends to.
H5ChunkEntry H5BTreeVersion2::chunkByOffsetWithinInternalNode(const std::vector<uint64_t>& offsets,
                                                              Node node) const {
  if (typeOfRecords != kTypeChunk && typeOfRecords != kTypeFilteredChunk) {
    throw Unsupported("btree type " + std::to_string(typeOfRecords) +
                      " not supported to extract data chunks.");
  }
  // A filtered record: address, stored size, 4-byte filter mask, scaled
  // offsets; the size takes the bytes the others leave.
  constexpr uint64_t kFilterMaskSize = 4;
  constexpr uint64_t kMaxSizeWidth = 8;
  const uint64_t k = offsets.size();
  const uint64_t address = addressSize();
  const uint64_t fixed =
      address + k * kScaledOffsetSize + (typeOfRecords == kTypeFilteredChunk ? kFilterMaskSize : 0);
  // The test on k comes first because the sum above could have wrapped for a huge k. An unfiltered
  // record must match the fixed size exactly; a filtered one must leave 1 to 8 bytes for the
  // stored size. With 8-byte addresses and three dimensions the fixed part is 36, so 37 to 44
  // bytes are accepted.
  if (k > (UINT64_MAX - address - kFilterMaskSize) / kScaledOffsetSize ||
      sizeOfRecord < fixed + (typeOfRecords == kTypeFilteredChunk ? 1 : 0) ||
      sizeOfRecord > fixed + (typeOfRecords == kTypeFilteredChunk ? kMaxSizeWidth : 0)) {
    damagedTree("chunk record of " + std::to_string(sizeOfRecord) + " bytes cannot hold " +
                std::to_string(k) + " scaled offsets.");
  }
  const uint64_t sizeWidth = sizeOfRecord - fixed;
  // The scaled offsets end the record, so they are located from its end. A 38-byte filtered record
  // with three offsets has them at 14, behind an 8-byte address, a 2-byte size and the 4-byte
  // mask.
  const uint64_t scaled = sizeOfRecord - k * kScaledOffsetSize;
  for (;;) {
    checkNode(node);
    uint64_t i = 0;
    for (; i < node.numberOfRecords; ++i) {
      const uint64_t record = recordPosition(node, i);
      // The first dimension that differs decides.
      int order = 0;
      for (uint64_t d = 0; d < k && order == 0; ++d) {
        const uint64_t stored = node.read<uint64_t>(record + scaled + d * kScaledOffsetSize);
        if (offsets[d] < stored) order = -1;
        if (offsets[d] > stored) order = 1;
      }
      if (order == 0) {
        H5ChunkEntry entry;
        entry.address = node.readAddress(record + kChunkAddress);
        if (typeOfRecords == kTypeFilteredChunk) {
          entry.size = node.readIntegerAt(record + address, sizeWidth);
          entry.filterMask = node.read<uint32_t>(record + address + sizeWidth);
        }
        return entry;
      }
      // The first record above the key stops the scan, and child i holds the keys just before it.
      // If no record is above the key, i equals the record count and selects the last child.
      if (order < 0) break;
    }
    if (node.depth == 0) return H5ChunkEntry{};
    node = childNode(node, i);
  }
}

// Numbers records node first, then child by child, which is not key order. With 2 own records and
// children totalling 5, 4 and 6, position 8 skips 2 + 5 and becomes position 1 under child 1.
uint64_t H5BTreeVersion2::recordAddressWithinInternalNode(uint64_t position, Node node) const {
  for (;;) {
    checkNode(node);
    if (position < node.numberOfRecords) return node.offset() + recordPosition(node, position);
    if (node.depth == 0) {
      throw Damaged(damagedAt("version 2 B-tree leaf node", node.offset()) + " holds " +
                    std::to_string(node.numberOfRecords) + " records, record " +
                    std::to_string(position) + " asked for");
    }
    uint64_t counted = node.numberOfRecords;
    uint64_t i = 0;
    for (; i <= node.numberOfRecords; ++i) {
      uint64_t under = totalNumberOfRecordsForChildNode(node, i);
      // `counted` never exceeds `position`, since a subtree is added only when the remainder
      // reaches past it. Comparing the remainder therefore neither wraps nor overflows.
      if (position - counted < under) break;
      counted += under;
    }
    if (i > node.numberOfRecords) {
      throw Damaged(damagedAt("version 2 B-tree internal node", node.offset()) +
                    " and its children hold " + std::to_string(counted) + " records, record " +
                    std::to_string(position) + " asked for");
    }
    Node child = childNode(node, i);
    position -= counted;
    node = child;
  }
}

void H5BTreeVersion2::checkNodeChecksum(const Node& node) const {
  // The checksum follows the node's records and, in an internal node, its
  // child pointers; the rest of the node is unused.
  uint64_t covered = kNodeRecords + node.numberOfRecords * sizeOfRecord;
  if (node.depth > 0)
    covered += (node.numberOfRecords + 1) * sizeOfChildPointerMultiplet(node.depth);
  // Must hold before the checksum is read, so that the stored checksum still lies within the node.
  if (covered > sizeOfNode - kChecksumSize) {
    damagedTree("node at " + std::to_string(node.offset()) + " holds more than its " +
                std::to_string(sizeOfNode) + " bytes.");
  }
  verifyMetadataChecksum(
      node, 0, covered,
      node.depth == 0 ? "version 2 B-tree leaf node" : "version 2 B-tree internal node");
}

std::vector<uint64_t> H5BTreeVersion2::recordAddressesByHash(uint32_t hash,
                                                             uint64_t hashPosition) const {
  // Compared by subtraction so that a large position cannot overflow. A 17-byte record may have
  // its hash at 13, leaving exactly 4 bytes, but not at 14.
  if (hashPosition > sizeOfRecord || sizeOfRecord - hashPosition < kHashSize) {
    damagedTree("record of " + std::to_string(sizeOfRecord) + " bytes holds no hash at " +
                std::to_string(hashPosition) + ".");
  }
  std::vector<uint64_t> found;
  if (totalRecords == 0 || rootAddress == kUndefinedAddress) return found;
  collectRecordsByHash(hash, hashPosition, rootNode(), found);
  return found;
}

// Visits child i before record i, which yields the matches in key order, provided the records are
// sorted by this hash.
void H5BTreeVersion2::collectRecordsByHash(uint32_t hash, uint64_t hashPosition, const Node& node,
                                           std::vector<uint64_t>& found) const {
  // Recursion goes one level down per call, and checkNode bounds the depth
  // by the tree's.
  checkNode(node);
  for (uint64_t i = 0; i <= node.numberOfRecords; ++i) {
    const bool last = i == node.numberOfRecords;
    const uint32_t recordHash =
        last ? 0 : node.read<uint32_t>(recordPosition(node, i) + hashPosition);
    // Child i holds the keys between records i-1 and i: equal hashes may lie
    // on both sides of a record of that hash.
    if (node.depth > 0 && (last || recordHash >= hash)) {
      collectRecordsByHash(hash, hashPosition, childNode(node, i), found);
    }
    if (last || recordHash > hash) break;
    if (recordHash == hash) found.push_back(node.offset() + recordPosition(node, i));
  }
}

}  // namespace h5toxds
