#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "ErrorText.h"
#include "GroupFixtures.h"
#include "reader/groups/H5Superblock.h"
#include "reader/groups/H5SymbolTableEntry.h"

namespace {

using namespace groupfixtures;

struct Member {
  std::string name;
  uint64_t header;
  uint32_t cacheType;
  uint64_t bTree = 0;              // cache type 1
  uint64_t heap = 0;               // cache type 1
  std::string softLinkValue = "";  // cache type 2
};

struct Group {
  uint64_t bTree;
  uint64_t heap;
  std::vector<uint64_t> nameOffsets;
  uint64_t snod;
};

// A symbol-table group whose B-tree is one leaf over one symbol table node.
// `members` are sorted by name.
Group symbolTableGroup(Bytes& file, const std::vector<Member>& members) {
  std::vector<std::string> strings;
  for (const auto& m : members) strings.push_back(m.name);
  for (const auto& m : members) strings.push_back(m.softLinkValue);
  auto heap = localHeap(file, strings);
  std::vector<std::string> entries;
  for (size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    if (m.cacheType == 2) {
      entries.push_back(entry(heap.second[i], 0, 2, heap.second[members.size() + i]));
    } else {
      entries.push_back(entry(heap.second[i], m.header, m.cacheType, m.bTree, m.heap));
    }
  }
  uint64_t snod = symbolTableNode(file, entries);
  uint64_t tree = bTreeNode(file, 0, {0, heap.second[members.size() - 1]}, {snod});
  return Group{tree, heap.first, heap.second, snod};
}

// Version-0 superblock with the root entry filled in by `setRoot`.
void superblockV0(Bytes& file) {
  file.reserve(96);
  file.putString(0, "\x89HDF\r\n\x1a\n");
  file.put(8, 0, 1);
}
void setRoot(Bytes& file, uint64_t header, uint64_t bTree, uint64_t heap) {
  file.putString(56, entry(0, header, 1, bTree, heap));
}

// The file of most tests:
//   /alias       soft link to /entry
//   /entry/data  dataset (cache type 0)
//   /entry/rel   soft link to "data" (relative)
//   /loop        soft link to /loop
//   /wild        soft link whose value offset lies beyond the file
// and in the root's object header, besides the symbol table:
//   ext   external link to other.h5:/x/y
//   hard  hard link to a group header holding the hard link "inner"
//   odd   link of stored type 65
struct SymbolTableFile {
  SymbolTableFile() {
    superblockV0(file);
    dataHeader = emptyGroupHeader(file);
    uint64_t entryHeader = emptyGroupHeader(file);
    Group entryGroup =
        symbolTableGroup(file, {{"data", dataHeader, 0}, {"rel", 0, 2, 0, 0, "data"}});
    innerHeader = emptyGroupHeader(file);
    uint64_t hardTarget = objectHeaderV1(file, {{6, hardLink("inner", innerHeader)}});
    rootHeader = objectHeaderV1(file, {{0, zeros(8)},
                                       {6, externalLink("ext", "other.h5", "/x/y")},
                                       {6, hardLink("hard", hardTarget)},
                                       {6, typedLink("odd", 65)}});
    Group root =
        symbolTableGroup(file, {{"alias", 0, 2, 0, 0, "/entry"},
                                {"entry", entryHeader, 1, entryGroup.bTree, entryGroup.heap},
                                {"loop", 0, 2, 0, 0, "/loop"},
                                {"wild", 0, 2, 0, 0, "x"}});
    rootBTree = root.bTree;
    rootHeap = root.heap;
    // The value of "wild" points far beyond the end of the file.
    file.put(root.snod + 8 + 3 * 40 + 24, 0x7FFFFFF0, 4);
    setRoot(file, rootHeader, rootBTree, rootHeap);
  }
  ResolvedPath resolve(const std::string& path) const {
    return H5Superblock(file.mapping()).resolve(H5Path(path));
  }
  Bytes file;
  uint64_t dataHeader, innerHeader, rootHeader, rootBTree, rootHeap;
};

template <typename Error>
std::string errorOf(const SymbolTableFile& f, const std::string& path) {
  return testdata::errorOfKind<Error>([&] { f.resolve(path); });
}

TEST(PathResolverV0, ResolvesThroughSymbolTables) {
  SymbolTableFile f;
  struct Case {
    std::string path;
    uint64_t header;
  };
  for (const Case& c :
       {Case{"/", f.rootHeader}, Case{"", f.rootHeader}, Case{"/entry/data", f.dataHeader},
        Case{"entry/data", f.dataHeader}, Case{"/alias/data", f.dataHeader},
        Case{"/entry/rel", f.dataHeader}, Case{"/hard/inner", f.innerHeader}}) {
    SCOPED_TRACE(c.path);
    ResolvedPath r = f.resolve(c.path);
    EXPECT_EQ(r.objectHeader.getOffset(), c.header);
    EXPECT_FALSE(r.externalFile);
    EXPECT_FALSE(r.softLinkPath);
  }
}

TEST(PathResolverV0, ExternalLinkCarriesTheRestOfThePath) {
  SymbolTableFile f;
  ResolvedPath r = f.resolve("/ext/a/b");
  ASSERT_TRUE(r.externalFile);
  EXPECT_EQ(r.externalFile->fileName, "other.h5");
  EXPECT_EQ(std::string(r.externalFile->path), "/x/y/a/b");
  EXPECT_EQ(r.objectHeader.getFileAddress(), nullptr);
  EXPECT_EQ(r.objectHeader.numberOfMessages(), 0);
}

TEST(PathResolverV0, Errors) {
  SymbolTableFile f;
  EXPECT_EQ(errorOf<std::out_of_range>(f, "/nothing"), "could not find nothing");
  EXPECT_EQ(errorOf<std::out_of_range>(f, "/entry/zzz"), "could not find zzz");
  EXPECT_EQ(errorOf<std::out_of_range>(f, "/hard/none"), "could not find none");
  EXPECT_EQ(errorOf<std::runtime_error>(f, "/entry/data/x"),
            "Expected GROUP (cache_type = 1) at path item x");
  EXPECT_EQ(errorOf<std::runtime_error>(f, "/odd"), "link type 65 not supported.");
  EXPECT_EQ(errorOf<std::runtime_error>(f, "/loop"),
            "soft-link cycle or chain too long: more than 40 soft links followed");
  EXPECT_NE(errorOf<std::runtime_error>(f, "/wild").find("damaged data"), std::string::npos);
}

TEST(PathResolverV0, SoftLinkChainOfFortyIsFollowed) {
  // /l0 -> /l1 -> ... -> /l39 -> /end: 40 soft links. One more is refused.
  for (int links : {40, 41}) {
    SCOPED_TRACE(links);
    Bytes file;
    superblockV0(file);
    uint64_t end = emptyGroupHeader(file);
    uint64_t root = emptyGroupHeader(file);
    std::vector<Member> members = {{"end", end, 0}};
    for (int i = 0; i < links; ++i) {
      std::string next = i + 1 == links ? "/end" : "/l" + std::to_string(i + 1);
      members.push_back({"l" + std::to_string(i), 0, 2, 0, 0, next});
    }
    std::sort(members.begin(), members.end(),
              [](const Member& a, const Member& b) { return a.name < b.name; });
    Group g = symbolTableGroup(file, members);
    setRoot(file, root, g.bTree, g.heap);
    H5Superblock superblock(file.mapping());
    if (links == 40) {
      EXPECT_EQ(superblock.resolve(H5Path("/l0")).objectHeader.getOffset(), end);
    } else {
      EXPECT_THROW(superblock.resolve(H5Path("/l0")), std::runtime_error);
    }
  }
}

// Root B-tree variants built on one leaf over the group's symbol table node.
struct TreeFile {
  explicit TreeFile(int variant) {
    superblockV0(file);
    member = emptyGroupHeader(file);
    rootHeader = emptyGroupHeader(file);
    Group g = symbolTableGroup(file, {{"data", member, 0}, {"data_000001", member, 0}});
    uint64_t last = g.nameOffsets[1];
    uint64_t root = 0;
    if (variant == 0) {  // internal root of level 1 over the leaf
      root = bTreeNode(file, 1, {0, last}, {g.bTree});
    } else if (variant == 1) {  // a node of level 1 that names itself as its child
      root = file.size();
      bTreeNode(file, 1, {0, last}, {root});
    } else if (variant == 2) {  // a root above the level limit
      root = bTreeNode(file, 200, {0, last}, {g.bTree});
    } else {  // a level-2 root whose child is a leaf
      root = bTreeNode(file, 2, {0, last}, {g.bTree});
    }
    setRoot(file, rootHeader, root, g.heap);
  }
  Bytes file;
  uint64_t member, rootHeader;
};

TEST(H5SymbolTableEntry, FindWalksInternalNodes) {
  TreeFile f(0);
  H5SymbolTableEntry root(f.file.mapping(), 56);
  EXPECT_EQ(root.find("data").objectHeader().getOffset(), f.member);
  EXPECT_EQ(root.find("data_000001").linkNameOffset(), 8 + 5u);
  EXPECT_THROW(root.find("dat"), std::out_of_range);     // in range, not in the node
  EXPECT_THROW(root.find("data_0"), std::out_of_range);  // between the two names
  EXPECT_THROW(root.find("zzz"), std::runtime_error);    // after every key of the root
  try {
    H5Superblock(f.file.mapping()).resolve(H5Path("/zzz"));
    ADD_FAILURE() << "found /zzz";
  } catch (const std::out_of_range& e) {
    ADD_FAILURE() << "out-of-range " << e.what();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Not found");
  }
}

TEST(H5SymbolTableEntry, FindAtALeafRootMissesWithOutOfRange) {
  SymbolTableFile f;
  H5SymbolTableEntry root(f.file.mapping(), 56);
  EXPECT_EQ(root.find("entry").cacheType(), 1u);
  for (const char* name : {"zzz", "a", "entr", "entryx"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(root.find(name), std::out_of_range);
  }
}

TEST(H5SymbolTableEntry, BTreeLevelsMustStepDownByOne) {
  for (int variant : {1, 2, 3}) {
    SCOPED_TRACE(variant);
    TreeFile f(variant);
    H5SymbolTableEntry root(f.file.mapping(), 56);
    try {
      root.find("data");
      ADD_FAILURE() << "found a name in a damaged tree";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("damaged data"), std::string::npos) << e.what();
    }
  }
}

TEST(H5Superblock, VersionChoosesTheResolver) {
  SymbolTableFile f;
  H5Superblock superblock(f.file.mapping());
  EXPECT_EQ(superblock.version(), 0);
  EXPECT_EQ(superblock.resolveV0(H5Path("/entry/data")).objectHeader.getOffset(), f.dataHeader);

  for (uint8_t version : {1, 4, 255}) {
    Bytes copy = f.file;
    copy.put(8, version, 1);
    try {
      H5Superblock(copy.mapping()).resolve(H5Path("/"));
      ADD_FAILURE() << "accepted version " << int(version);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "superblock version " + std::to_string(version) + " not supported.");
    }
  }
}

}  // namespace
