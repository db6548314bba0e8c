#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ByteImage.h"
#include "ErrorText.h"
#include "reader/bytes/ReaderError.h"
#include "reader/checksum/Lookup3.h"
#include "reader/indexes/H5BTreeVersion2.h"

using namespace h5toxds;

using testdata::ByteImage;

namespace {

constexpr uint8_t kNameType = 5;
constexpr uint8_t kChunkType = 10;
constexpr uint8_t kFilteredChunkType = 11;

void putHeader(ByteImage& image, uint8_t type, uint32_t nodeSize, uint16_t recordSize,
               uint16_t depth, uint64_t root, uint16_t rootRecords, uint64_t total) {
  image.putBytes(0, "BTHD");
  image.put<uint8_t>(5, type);
  image.put<uint32_t>(6, nodeSize);
  image.put<uint16_t>(10, recordSize);
  image.put<uint16_t>(12, depth);
  image.put<uint64_t>(16, root);
  image.put<uint16_t>(24, rootRecords);
  image.put<uint64_t>(26, total);
  image.seal(0, 34);
}

// Seals the node at `address` of `records` records of `recordSize` bytes
// and, in an internal node, `records` + 1 child pointers of `pointerSize`.
void sealNode(ByteImage& image, uint64_t address, uint64_t records, uint64_t recordSize,
              uint64_t pointerSize = 0) {
  image.seal(address, 6 + records * recordSize + (pointerSize ? (records + 1) * pointerSize : 0));
}

std::string littleEndian(uint64_t value, uint64_t width) {
  std::string bytes(width, '\0');
  for (uint64_t i = 0; i < width; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// A name record: hash, then a 7-byte heap ID.
std::string nameRecord(uint32_t hash) {
  return littleEndian(hash, 4) + "heap-id";
}

// A chunk record: address, `middle` (chunk size and filter mask of a
// filtered chunk), then the scaled offsets.
std::string chunkRecord(uint64_t address, const std::vector<uint64_t>& offsets,
                        const std::string& middle = "") {
  std::string record = littleEndian(address, 8) + middle;
  for (uint64_t o : offsets) record += littleEndian(o, 8);
  return record;
}

// Builds a complete tree in which every leaf has two records and every
// internal node one record and two children; the records, given in key
// order, are placed in order (left subtree, node record, right subtree).
class TreeBuilder {
 public:
  struct Built {
    uint64_t address, records, total;
  };

  TreeBuilder(ByteImage& target, uint64_t bytesPerNode, std::vector<std::string> sorted)
      : image(target), nodeSize(bytesPerNode), records(std::move(sorted)) {}

  // Writes the tree of `depth` and its header; returns the file positions of
  // the records in key order.
  std::vector<uint64_t> write(uint8_t type, uint16_t depth) {
    putHeader(image, type, nodeSize, records.at(0).size(), depth, 0, 0, 0);
    H5BTreeVersion2 widths(image.fileBytes(), 0);
    countWidth = widths.recordCountWidth();
    totalWidths = widths.subtreeTotalWidths();
    Built root = build(depth);
    EXPECT_EQ(next, records.size()) << "records left over";
    putHeader(image, type, nodeSize, records.at(0).size(), depth, root.address, root.records,
              root.total);
    return positions;
  }

 private:
  Built build(uint64_t depth) {
    uint64_t address = nextAddress;
    nextAddress += nodeSize;
    uint64_t recordSize = records.at(0).size();
    if (depth == 0) {
      image.putBytes(address, "BTLF");
      for (uint64_t i = 0; i < 2; ++i) putRecord(address + 6 + i * recordSize);
      sealNode(image, address, 2, recordSize);
      return {address, 2, 2};
    }
    image.putBytes(address, "BTIN");
    Built left = build(depth - 1);
    putRecord(address + 6);
    Built right = build(depth - 1);
    uint64_t pointer = 8 + countWidth + totalWidths[depth];
    uint64_t position = address + 6 + recordSize;
    for (const Built& child : {left, right}) {
      image.put<uint64_t>(position, child.address);
      image.putInt(position + 8, child.records, countWidth);
      image.putInt(position + 8 + countWidth, child.total, totalWidths[depth]);
      position += pointer;
    }
    sealNode(image, address, 1, recordSize, pointer);
    return {address, 1, 1 + left.total + right.total};
  }

  void putRecord(uint64_t position) {
    image.putBytes(position, records.at(next++));
    positions.push_back(position);
  }

  ByteImage& image;
  uint64_t nodeSize;
  std::vector<std::string> records;
  uint64_t countWidth = 0;
  std::vector<uint64_t> totalWidths;
  uint64_t nextAddress = 1024;
  size_t next = 0;
  std::vector<uint64_t> positions;
};

// A tree that contradicts itself: Damaged, with `part` in the message.
void expectDamaged(const std::function<void()>& f, const std::string& part) {
  EXPECT_EQ(testdata::errorOfKindContaining<Damaged>(f, part), part);
}

}  // namespace

TEST(H5BTreeVersion2, ByteCountOfAValue) {
  const std::pair<uint64_t, uint64_t> cases[] = {
      {0, 0},           {1, 1},     {255, 1}, {256, 2},
      {65535, 2},       {65536, 3}, {45, 1},  {(uint64_t{1} << 56) - 1, 7},
      {~uint64_t{0}, 8}};
  for (const auto& [value, bytes] : cases) {
    EXPECT_EQ(H5BTreeVersion2::numberOfBytesNeededToStoreValue(value), bytes) << value;
  }
}

TEST(H5BTreeVersion2, WidthsFromTheHeader) {
  struct Case {
    uint32_t nodeSize;
    uint16_t recordSize, depth;
    uint64_t maxLeaf, countWidth;
    std::vector<uint64_t> totals;
  };
  const Case cases[] = {
      {512, 11, 3, 45, 1, {0, 0, 2, 2}}, {512, 11, 0, 45, 1, {0}},
      {512, 11, 1, 45, 1, {0, 0}},       {4096, 16, 2, 255, 1, {0, 0, 2}},
      {4096, 8, 2, 510, 2, {0, 0, 3}},
  };
  for (const Case& c : cases) {
    ByteImage image;
    putHeader(image, kNameType, c.nodeSize, c.recordSize, c.depth, 5000, 0, 0);
    H5BTreeVersion2 tree(image.fileBytes(), 0);
    EXPECT_EQ(tree.maximumNumberOfLeafRecords(), c.maxLeaf) << c.nodeSize << "/" << c.recordSize;
    EXPECT_EQ(tree.recordCountWidth(), c.countWidth);
    EXPECT_EQ(tree.subtreeTotalWidths(), c.totals);
  }
  ByteImage image;
  putHeader(image, kNameType, 512, 11, 3, 5000, 0, 0);
  H5BTreeVersion2 tree{H5Object(image.fileBytes(), 0)};
  EXPECT_EQ(tree.sizeOfChildPointerMultiplet(1), 9u);
  EXPECT_EQ(tree.sizeOfChildPointerMultiplet(2), 11u);
  EXPECT_EQ(tree.sizeOfChildPointerMultiplet(3), 11u);
}

TEST(H5BTreeVersion2, HashSearchIsUnsignedAndStopsAtAnInternalHit) {
  // Root record 2^31 between the leaves {0x10, 2^31 - 1} and
  // {0x90000000, 0xA0000000}.
  const std::vector<uint32_t> hashes = {0x10, 0x7FFFFFFF, 0x80000000, 0x90000000, 0xA0000000};
  std::vector<std::string> records;
  for (uint32_t h : hashes) records.push_back(nameRecord(h));
  ByteImage image;
  std::vector<uint64_t> positions = TreeBuilder(image, 512, records).write(kNameType, 1);
  H5BTreeVersion2 tree(image.fileBytes(), 0);
  ASSERT_EQ(tree.rootNode().offset() + 6, positions[2]);  // the root's own record

  for (size_t i = 0; i < hashes.size(); ++i) {
    EXPECT_EQ(tree.recordAddressesByHash(hashes[i], 0), std::vector<uint64_t>{positions[i]})
        << std::hex << hashes[i];
  }
  for (uint32_t missing : {0u, 0x7FFFFFFEu, 0x80000001u, 0x9FFFFFFFu, 0xFFFFFFFFu}) {
    EXPECT_TRUE(tree.recordAddressesByHash(missing, 0).empty()) << std::hex << missing;
  }
}

// Names may share a hash: every record of the hash is found, in key order,
// wherever the run of equal keys lies (leaves on both sides of an internal
// node's record, the internal records, the root's own record).
TEST(H5BTreeVersion2, EveryRecordOfAHashIsFoundAcrossNodes) {
  struct Case {
    std::vector<uint32_t> hashes;  // 11 in key order, for a depth-2 tree
    uint32_t searched;
    std::vector<size_t> found;  // record indexes
  };
  const std::vector<uint32_t> run = {1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 9};
  // The root's record (index 5) and the last of its left subtree share 6.
  const std::vector<uint32_t> pair = {1, 2, 3, 4, 6, 6, 7, 8, 9, 10, 11};
  const Case cases[] = {
      {run, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {run, 1, {0}},
      {run, 9, {10}},
      {run, 2, {}},
      {run, 10, {}},
      {pair, 6, {4, 5}},
      {pair, 11, {10}},
      {pair, 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("hash " + std::to_string(c.searched));
    std::vector<std::string> records;
    for (uint32_t h : c.hashes) records.push_back(nameRecord(h));
    ByteImage image;
    const std::vector<uint64_t> positions = TreeBuilder(image, 512, records).write(kNameType, 2);
    const H5BTreeVersion2 tree(image.fileBytes(), 0);
    std::vector<uint64_t> want;
    for (size_t i : c.found) want.push_back(positions.at(i));
    EXPECT_EQ(tree.recordAddressesByHash(c.searched, 0), want);
  }
}

TEST(H5BTreeVersion2, LinkByNameInADeeperTree) {
  // A depth-2 tree (11 records) keyed by the lookup3 hashes of link names.
  std::vector<std::pair<uint32_t, std::string>> names;
  for (int i = 1; i <= 11; ++i) {
    std::string name = "data_" + std::string(5, '0') + std::to_string(i);
    names.emplace_back(lookup3Hash(name, 0), name);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> records;
  for (const auto& n : names) records.push_back(nameRecord(n.first));
  ByteImage image;
  std::vector<uint64_t> positions = TreeBuilder(image, 512, records).write(kNameType, 2);
  H5BTreeVersion2 tree(image.fileBytes(), 0);
  EXPECT_EQ(tree.numberOfRecords(), 11u);
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(tree.recordAddressesByHash(lookup3Hash(names[i].second, 0), 0),
              std::vector<uint64_t>{positions[i]})
        << names[i].second;
  }
  EXPECT_TRUE(tree.recordAddressesByHash(lookup3Hash("data_000012", 0), 0).empty());

  // Every position under the root names a different record, the root's own
  // record first; one past the last is corrupt.
  std::set<uint64_t> seen;
  for (uint64_t p = 0; p < 11; ++p) {
    seen.insert(tree.recordAddressWithinInternalNode(p, tree.rootNode()));
  }
  EXPECT_EQ(seen, std::set<uint64_t>(positions.begin(), positions.end()));
  EXPECT_EQ(tree.recordAddressWithinInternalNode(0, tree.rootNode()), positions[5]);
  expectDamaged([&] { tree.recordAddressWithinInternalNode(11, tree.rootNode()); },
                "its children hold 11 records, record 11 asked for");
}

TEST(H5BTreeVersion2, ChunkSearchOrdersByTheFirstDimensionFirst) {
  // In key order: the first dimension that differs decides, the first
  // dimension first (as libhdf5 orders the records).
  const std::vector<std::vector<uint64_t>> keys = {
      {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {5, 0, 1}};
  for (uint8_t type : {kChunkType, kFilteredChunkType}) {
    // Stored size 0x2010 in 4 bytes, filter mask 5.
    std::string middle =
        type == kFilteredChunkType ? std::string("\x10\x20\0\0\x05\0\0\0", 8) : std::string();
    std::vector<std::string> records;
    for (size_t i = 0; i < keys.size(); ++i) {
      records.push_back(chunkRecord(0xC000 + i * 0x100, keys[i], middle));
    }
    ByteImage image;
    TreeBuilder(image, 512, records).write(type, 1);
    H5BTreeVersion2 tree(image.fileBytes(), 0);
    for (size_t i = 0; i < keys.size(); ++i) {
      const H5ChunkEntry entry = tree.chunkByOffset(keys[i]);
      EXPECT_EQ(entry.address, 0xC000 + i * 0x100) << int(type) << " key " << i;
      EXPECT_EQ(entry.size, type == kFilteredChunkType ? 0x2010u : 0u);
      EXPECT_EQ(entry.filterMask, type == kFilteredChunkType ? 5u : 0u);
    }
    const std::vector<std::vector<uint64_t>> missing = {
        {3, 0, 0}, {0, 0, 2}, {6, 0, 1}, {0, 2, 0}, {1, 0, 1}};
    for (const auto& m : missing) EXPECT_FALSE(tree.chunkByOffset(m).allocated());
    // Offsets of another rank than the records' are refused.
    expectDamaged([&] { tree.chunkByOffset({}); }, "cannot hold 0 scaled offsets");
  }
}

TEST(H5BTreeVersion2, EmptyTrees) {
  ByteImage image;
  putHeader(image, kChunkType, 512, 32, 0, kUndefinedAddress, 0, 0);
  H5BTreeVersion2 unwritten(image.fileBytes(), 0);
  EXPECT_TRUE(unwritten.recordAddressesByHash(lookup3Hash("x", 0), 0).empty());
  EXPECT_FALSE(unwritten.chunkByOffset({0, 0, 0}).allocated());

  putHeader(image, kChunkType, 512, 32, 0, 1024, 0, 0);
  image.putBytes(1024, "BTLF");
  image.resize(1024 + 512);
  sealNode(image, 1024, 0, 32);
  H5BTreeVersion2 empty(image.fileBytes(), 0);
  EXPECT_TRUE(empty.recordAddressesByHash(lookup3Hash("x", 0), 0).empty());
  EXPECT_FALSE(empty.chunkByOffset({0, 0, 0}).allocated());
  expectDamaged([&] { empty.recordAddressWithinInternalNode(0, empty.rootNode()); },
                "leaf node at position 1024 holds 0 records, record 0 asked for");
}

TEST(H5BTreeVersion2, ChunkSearchInANameIndexIsRefused) {
  ByteImage image;
  putHeader(image, kNameType, 512, 11, 0, 1024, 0, 0);
  image.resize(1024 + 512);
  sealNode(image, 1024, 0, 11);
  H5BTreeVersion2 tree(image.fileBytes(), 0);
  try {
    tree.chunkByOffset({0});
    FAIL() << "chunk lookup in a name index accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "btree type 5 not supported to extract data chunks.");
  }
}

TEST(H5BTreeVersion2, DamagedHeadersAreRefusedAtConstruction) {
  struct Case {
    uint32_t nodeSize;
    uint16_t recordSize, depth;
    const char* message;
  };
  const Case cases[] = {
      {512, 0, 0, "record size 0"},
      {20, 11, 0, "holds no record of 11 bytes"},
      {0, 11, 0, "holds no record of 11 bytes"},
      {30, 11, 1, "holds no record in a node of depth 1"},
  };
  for (const Case& c : cases) {
    ByteImage image;
    putHeader(image, kNameType, c.nodeSize, c.recordSize, c.depth, 1024, 0, 0);
    expectDamaged([&] { H5BTreeVersion2(image.fileBytes(), 0); }, c.message);
  }
  ByteImage image;
  putHeader(image, kNameType, 21, 11, 0, 1024, 0, 0);  // exactly one record fits
  EXPECT_EQ(H5BTreeVersion2(image.fileBytes(), 0).maximumNumberOfLeafRecords(), 1u);
  putHeader(image, kNameType, 512, 11, 0, 1024, 0, 0);
  image.resize(20);  // header cut off
  expectDamaged([&] { H5BTreeVersion2(image.fileBytes(), 0); }, "damaged data");
}

TEST(H5BTreeVersion2, NodesClaimingMoreRecordsThanFitAreRefused) {
  // A root leaf claiming 46 records of 11 bytes in 512: at most 45 fit.
  ByteImage image;
  putHeader(image, kNameType, 512, 11, 0, 1024, 46, 46);
  image.resize(1024 + 512);
  H5BTreeVersion2 leaf(image.fileBytes(), 0);
  expectDamaged([&] { leaf.recordAddressesByHash(lookup3Hash("x", 0), 0); }, "claims 46 records");

  // A child pointer claiming 200 records for a leaf.
  std::vector<std::string> records;
  for (uint32_t h : {1u, 2u, 3u, 4u, 5u}) records.push_back(nameRecord(h));
  ByteImage tree;
  TreeBuilder(tree, 512, records).write(kNameType, 1);
  H5BTreeVersion2 v2(tree.fileBytes(), 0);
  uint64_t root = v2.rootNode().offset();
  tree.putInt(root + 6 + 11 + 8, 200, 1);  // record count in child pointer 0
  sealNode(tree, root, 1, 11, 9);
  H5BTreeVersion2 damaged(tree.fileBytes(), 0);
  expectDamaged([&] { damaged.recordAddressesByHash(1, 0); }, "claims 200 records");
  // The other child is still reachable.
  EXPECT_NO_THROW(damaged.recordAddressesByHash(5, 0));
}

TEST(H5BTreeVersion2, ACycleEndsAtTheStatedDepth) {
  // A root of depth 3 whose children are the root itself: the walk goes down
  // a level at a time and ends at the latest where the root, read as a leaf,
  // is at the bottom; here before, at depth 1, whose child pointers are
  // narrower than the root's, so that its checksum covers other bytes.
  ByteImage image;
  putHeader(image, kNameType, 512, 11, 3, 1024, 1, 1);
  image.putBytes(1024, nameRecord(0x50));
  for (uint64_t i = 0; i < 2; ++i) {
    image.put<uint64_t>(1024 + 6 + 11 + i * 11, 1024);
    image.putInt(1024 + 6 + 11 + i * 11 + 8, 1, 1);
    image.putInt(1024 + 6 + 11 + i * 11 + 9, 1, 2);
  }
  image.resize(1024 + 512);
  sealNode(image, 1024, 1, 11, 11);
  H5BTreeVersion2 tree(image.fileBytes(), 0);
  expectDamaged([&] { tree.recordAddressesByHash(lookup3Hash("not there", 0), 0); },
                "version 2 B-tree internal node");
  expectDamaged([&] { tree.recordAddressWithinInternalNode(5, tree.rootNode()); },
                "its children hold 3 records, record 5 asked for");
}

// Every header and node is taken only whole: one byte changed under a
// checksum is ChecksumMismatch, naming the structure and its position.
TEST(H5BTreeVersion2, ChecksumsOfHeaderAndNodes) {
  std::vector<std::string> records;
  for (uint32_t h : {1u, 2u, 3u, 4u, 5u}) records.push_back(nameRecord(h));
  ByteImage image;
  std::vector<uint64_t> positions = TreeBuilder(image, 512, records).write(kNameType, 1);
  const uint64_t root = H5BTreeVersion2(image.fileBytes(), 0).rootNode().offset();
  struct Case {
    uint64_t position;
    std::string message;
  };
  const Case cases[] = {
      {26, "checksum mismatch: version 2 B-tree header at position 0"},
      {root + 6,
       "checksum mismatch: version 2 B-tree internal node at position " + std::to_string(root)},
      {positions[0] + 1, "checksum mismatch: version 2 B-tree leaf node at position " +
                             std::to_string(positions[0] - 6)},
  };
  for (const Case& c : cases) {
    ByteImage flipped = image;
    flipped.bytes[c.position] ^= 0x20;
    EXPECT_EQ(testdata::errorOfKindContaining<ChecksumMismatch>(
                  [&] {
                    H5BTreeVersion2 tree(flipped.fileBytes(), 0);
                    for (uint32_t h : {1u, 2u, 3u, 4u, 5u}) {
                      tree.recordAddressesByHash(h, 0);
                    }
                  },
                  c.message),
              c.message)
        << c.position;
  }
}

TEST(H5BTreeVersion2, ChunkRecordsTooSmallForTheOffsetsAreRefused) {
  ByteImage image;
  putHeader(image, kChunkType, 512, 16, 0, 1024, 1, 1);
  image.resize(1024 + 512);
  sealNode(image, 1024, 1, 16);
  H5BTreeVersion2 tree(image.fileBytes(), 0);
  expectDamaged([&] { tree.chunkByOffset({0, 0, 0}); }, "cannot hold 3 scaled offsets");
  EXPECT_EQ(tree.chunkByOffset({0}).address, 0u);
}
