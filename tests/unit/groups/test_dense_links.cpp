// Dense link storage built by hand: a fractal heap whose block offsets are
// 3 bytes wide (maximum heap size 24 bits), which libhdf5 does not write for
// groups, and a one-leaf name index.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ErrorText.h"
#include "GroupFixtures.h"
#include "reader/checksum/Lookup3.h"
#include "reader/groups/H5LinkInfoMsg.h"
#include "reader/groups/PathResolver.h"

using namespace h5toxds;

namespace {

using namespace groupfixtures;

struct DenseFile {
  DenseFile() {
    superblockV2(file, 2, 0);
    target = emptyGroupHeader(file);

    // Root direct block of 256 bytes, the link at heap offset 0x40.
    const std::string link = hardLink("dense_name", target);
    uint64_t block = file.reserve(256);
    file.putString(block + 0x40, link);

    // Heap header: no filters, width 4, blocks and objects of at most 256
    // bytes, 24-bit heap.
    heap = file.reserve(160);
    file.putString(heap, "FRHP");
    file.put(heap + 10, 256, 4);
    file.put(heap + 110, 4, 2);
    file.put(heap + 112, 256, 8);
    file.put(heap + 120, 256, 8);
    file.put(heap + 128, 24, 2);
    file.put(heap + 132, block, 8);
    file.put(heap + 140, 0, 2);
    file.seal(heap, 142);

    // Name index leaf: records of a 4-byte hash and an 8-byte heap ID
    // (ID type byte, 3-byte offset, the length in the 1 byte that the heap's
    // limits give it, 3 bytes unused), sorted by hash. "ghost"
    // shares the link of "dense_name" to stand for a hash collision.
    std::vector<std::pair<uint32_t, std::string>> records;
    for (const char* name : {"dense_name", "ghost"}) {
      records.push_back({lookup3Hash(name, 0), le(lookup3Hash(name, 0), 4) + le(0, 1) +
                                                   le(0x40, 3) + le(link.size(), 4)});
    }
    std::sort(records.begin(), records.end());
    std::string leaf = "BTLF" + le(0, 1) + le(5, 1);
    for (const auto& r : records) leaf += r.second;
    uint64_t leafAt = file.append(leaf + zeros(512 - leaf.size()));
    file.seal(leafAt, leaf.size());

    uint64_t tree = file.reserve(38);
    file.putString(tree, "BTHD");
    file.put(tree + 5, 5, 1);
    file.put(tree + 6, 512, 4);
    file.put(tree + 10, 12, 2);
    file.put(tree + 12, 0, 2);
    file.put(tree + 16, leafAt, 8);
    file.put(tree + 24, records.size(), 2);
    file.put(tree + 26, records.size(), 8);
    file.seal(tree, 34);

    linkInfo = std::string("\x00\x00", 2) + le(heap, 8) + le(tree, 8);
    root = objectHeaderV1(file, {{2, linkInfo}});
    setRootAddress(file, root);
  }
  H5LinkInfoMsg info() const { return H5LinkInfoMsg(file.fileBytes(), root + 16 + 8); }

  Bytes file;
  uint64_t target, heap, root;
  std::string linkInfo;
};

TEST(DenseLinks, HeapOffsetIsReadInTheHeapsOwnWidth) {
  DenseFile f;
  H5LinkMsg link = detail::linkMessageOrNotFound(f.info(), "dense_name");
  EXPECT_EQ(link.linkName(), "dense_name");
  EXPECT_EQ(link.hardLinkObjectHeader().offset(), f.target);
  EXPECT_EQ(PathResolver(f.file.fileBytes()).resolve(H5Path("/dense_name")).objectHeader.offset(),
            f.target);
}

TEST(DenseLinks, MissesAreOutOfRange) {
  DenseFile f;
  struct Case {
    const char* name;
    const char* error;
  };
  for (const Case& c : {Case{"other", "hash not found"}, Case{"ghost", "item not found"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testdata::errorText([&] { detail::linkMessageOrNotFound(f.info(), c.name); }),
              std::string("not found: ") + c.error);
    EXPECT_EQ(testdata::errorText([&] {
                PathResolver(f.file.fileBytes()).resolve(H5Path(std::string("/") + c.name));
              }),
              std::string("not found: could not find ") + c.name);
  }
}

}  // namespace
