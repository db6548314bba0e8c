// Version-2 B-tree (BTHD header, BTIN internal and BTLF leaf nodes), read in
// place. Used as the name index of dense link storage (record type 5) and as
// a chunk index (record types 10 and 11).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/bytes/H5Object.h"
#include "reader/indexes/H5ChunkEntry.h"

namespace h5toxds {

class H5BTreeVersion2 : public H5Object {
 public:
  // A node being visited: its view, its record count and its depth (0 for a
  // leaf). Built from a view, it holds only the view; the tree fills in the
  // rest.
  class Node : public H5Object {
   public:
    Node() = default;
    explicit Node(const H5Object& view) : H5Object(view) {
      setStructureName("version 2 B-tree node");
    }

    uint64_t numberOfRecords = 0;
    uint64_t depth = 0;
  };

  // Reads the header at `address`. A header that does not match its
  // checksum is ChecksumMismatch; a record size of 0 or a node size too small
  // for one record is Damaged. Every node is verified against its checksum
  // when it is reached (rootNode, childNode).
  H5BTreeVersion2(const H5Bytes& file, uint64_t address);
  explicit H5BTreeVersion2(const H5Object& view);

  // Reads the header fields again and recomputes the derived widths.
  void parse();

  // The chunk of the type-10 or type-11 record with these scaled chunk
  // offsets (one per dimension, ordered first dimension first), with its
  // stored size and filter mask for a type-11 record; unallocated (undefined
  // address) when the tree holds no such record. Unsupported for a tree of
  // other records.
  H5ChunkEntry chunkByOffset(const std::vector<uint64_t>& offsets) const;

  // File positions of every record, in key order, whose 4-byte name hash at
  // `hashPosition` of the record equals `hash` (several names may share a
  // hash): the search of name indexes whose records keep the hash elsewhere
  // than in front, such as those of dense attribute storage (type 8, hash at
  // 13).
  std::vector<uint64_t> recordAddressesByHash(uint32_t hash, uint64_t hashPosition) const;

  // The chunk search from `node` downwards.
  H5ChunkEntry chunkByOffsetWithinInternalNode(const std::vector<uint64_t>& offsets,
                                               Node node) const;
  // File position of the record at `position` under `node`: the node's own
  // records first, then those under child 0, child 1, ...
  uint64_t recordAddressWithinInternalNode(uint64_t position, Node node) const;

  uint64_t numberOfRecords() const { return totalRecords; }
  Node rootNode() const;

  // Node arithmetic.
  uint64_t sizeOfChildPointerMultiplet(uint64_t depth) const;
  uint64_t childNodeAddress(const Node& node, uint64_t i) const;
  uint64_t numberOfRecordsForChildNode(const Node& node, uint64_t i) const;
  uint64_t totalNumberOfRecordsForChildNode(const Node& node, uint64_t i) const;
  Node childNode(const Node& node, uint64_t i) const;
  // Most records that a node of `depth` holds in the node size.
  uint64_t maximumNumberOfRecords(uint64_t depth) const;
  static uint64_t numberOfBytesNeededToStoreValue(uint64_t value);
  // The subtree-total widths W[0..depth].
  std::vector<uint64_t> sizeOfTotalNumberOfRecordsForChildNode() const;

  // Header values and derived widths.
  uint8_t recordType() const { return typeOfRecords; }
  uint64_t nodeSize() const { return sizeOfNode; }
  uint64_t recordSize() const { return sizeOfRecord; }
  uint64_t depth() const { return treeDepth; }
  uint64_t maximumNumberOfLeafRecords() const { return maxLeafRecords; }
  uint64_t recordCountWidth() const { return countWidth; }
  const std::vector<uint64_t>& subtreeTotalWidths() const { return totalWidths; }

 private:
  uint64_t recordPosition(const Node& node, uint64_t i) const;
  uint64_t childPointerPosition(const Node& node, uint64_t i) const;
  void checkNode(const Node& node) const;
  void checkNodeChecksum(const Node& node) const;
  void collectRecordsByHash(uint32_t hash, uint64_t hashPosition, const Node& node,
                            std::vector<uint64_t>& found) const;

  uint8_t typeOfRecords = 0;
  uint64_t sizeOfNode = 0;
  uint64_t sizeOfRecord = 0;
  uint64_t treeDepth = 0;
  uint64_t rootAddress = 0;
  uint64_t rootRecords = 0;
  uint64_t totalRecords = 0;
  uint64_t maxLeafRecords = 0;
  uint64_t countWidth = 0;
  std::vector<uint64_t> totalWidths;
};

}  // namespace h5toxds
