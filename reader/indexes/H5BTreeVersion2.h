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
  // when it is reached (getRootNode, getChildNode).
  H5BTreeVersion2(const H5Bytes& file, uint64_t address);
  explicit H5BTreeVersion2(const H5Object& view);

  // Reads the header fields again and recomputes the derived widths.
  void _init();

  // The chunk of the type-10 or type-11 record with these scaled chunk
  // offsets (one per dimension, ordered first dimension first), with its
  // stored size and filter mask for a type-11 record; unallocated (undefined
  // address) when the tree holds no such record. Unsupported for a tree of
  // other records.
  H5ChunkEntry getChunkByOffset(const std::vector<uint64_t>& offsets) const;

  // File positions of every record, in key order, whose 4-byte name hash at
  // `hashPosition` of the record equals `hash` (several names may share a
  // hash): the search of name indexes whose records keep the hash elsewhere
  // than in front, such as those of dense attribute storage (type 8, hash at
  // 13).
  std::vector<uint64_t> getRecordAddressesByHash(uint32_t hash, uint64_t hashPosition) const;

  // The chunk search from `node` downwards.
  H5ChunkEntry getChunkByOffsetWithinInternalNode(const std::vector<uint64_t>& offsets,
                                                  Node node) const;
  // File position of the record at `position` under `node`: the node's own
  // records first, then those under child 0, child 1, ...
  uint64_t getRecordAddressWithinInternalNode(uint64_t position, Node node) const;

  uint64_t getNumberOfRecords() const { return totalRecords; }
  Node getRootNode() const;

  // Node arithmetic.
  uint64_t getSizeOfChildPointerMultiplet(uint64_t depth) const;
  uint64_t getChildNodeAddress(const Node& node, uint64_t i) const;
  uint64_t getNumberOfRecordsForChildNode(const Node& node, uint64_t i) const;
  uint64_t getTotalNumberOfRecordsForChildNode(const Node& node, uint64_t i) const;
  Node getChildNode(const Node& node, uint64_t i) const;
  // Most records that a node of `depth` holds in the node size.
  uint64_t getMaximumNumberOfRecords(uint64_t depth) const;
  static uint64_t getNumberOfBytesNeededToStoreValue(uint64_t value);
  // The subtree-total widths W[0..depth].
  std::vector<uint64_t> getSizeOfTotalNumberOfRecordsForChildNode() const;

  // Header values and derived widths.
  uint8_t getRecordType() const { return recordType; }
  uint64_t getNodeSize() const { return nodeSize; }
  uint64_t getRecordSize() const { return recordSize; }
  uint64_t getDepth() const { return depth; }
  uint64_t getMaximumNumberOfLeafRecords() const { return maxLeafRecords; }
  uint64_t getRecordCountWidth() const { return recordCountWidth; }
  const std::vector<uint64_t>& getSubtreeTotalWidths() const { return subtreeTotalWidths; }

 private:
  uint64_t recordPosition(const Node& node, uint64_t i) const;
  uint64_t childPointerPosition(const Node& node, uint64_t i) const;
  void checkNode(const Node& node) const;
  void checkNodeChecksum(const Node& node) const;
  void collectRecordsByHash(uint32_t hash, uint64_t hashPosition, const Node& node,
                            std::vector<uint64_t>& found) const;

  uint8_t recordType = 0;
  uint64_t nodeSize = 0;
  uint64_t recordSize = 0;
  uint64_t depth = 0;
  uint64_t rootAddress = 0;
  uint64_t rootRecords = 0;
  uint64_t totalRecords = 0;
  uint64_t maxLeafRecords = 0;
  uint64_t recordCountWidth = 0;
  std::vector<uint64_t> subtreeTotalWidths;
};

}  // namespace h5toxds
