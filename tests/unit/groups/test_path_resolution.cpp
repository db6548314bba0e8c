// Path resolution over hand-made files of both group storages: links held as
// link messages in the object header, and version-1 symbol tables named by a
// symbol table message, each under a version-0 and a version-2 superblock
// (the group's own header decides, never the superblock). Both files hold the
// same paths where the two storages can express them, so one table of cases
// runs over each; what only one storage has sits in that storage's own rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ErrorText.h"
#include "GroupFixtures.h"
#include "reader/bytes/ReaderError.h"
#include "reader/file/H5Superblock.h"
#include "reader/groups/GroupMembers.h"
#include "reader/groups/PathResolver.h"

using namespace h5toxds;

namespace {

using namespace groupfixtures;

// A built file and the headers its cases name.
struct BuiltFile {
  ResolvedPath resolve(const std::string& path) const {
    return PathResolver(file.fileBytes()).resolve(H5Path(path));
  }
  Bytes file;
  uint64_t root = 0, data = 0, inner = 0;
};

// ---- The superblocks ----

// Version-0 superblock with the root entry filled in by `setRoot`; 4 bytes
// to spare for the version-1 layout, whose root entry begins at 60.
void superblockV0(Bytes& file) {
  file.reserve(100);
  file.putString(0, "\x89HDF\r\n\x1a\n");
  file.put(8, 0, 1);
  // 8-byte offsets and lengths.
  file.put(13, 8, 1);
  file.put(14, 8, 1);
}
void setRoot(Bytes& file, uint64_t header, uint64_t bTree, uint64_t heap) {
  file.putString(56, entry(0, header, 1, bTree, heap));
}

// The root of a file of superblock version `superblock` (0 or 2) at
// `header`; a version-0 root entry caches the group's B-tree and heap, as
// libhdf5 writes it for a symbol-table root (both 0 for other roots).
void setRootOf(Bytes& file, uint8_t superblock, uint64_t header, uint64_t bTree = 0,
               uint64_t heap = 0) {
  if (superblock == 0) {
    file.putString(56, entry(0, header, bTree ? 1 : 0, bTree, heap));
  } else {
    setRootAddress(file, header);
  }
}
void superblockOf(Bytes& file, uint8_t superblock) {
  if (superblock == 0) {
    superblockV0(file);
  } else {
    superblockV2(file, superblock, 0);
  }
}

// The symbol table message body of a group.
std::string symbolTableMessage(uint64_t bTree, uint64_t heap) {
  return le(bTree, 8) + le(heap, 8);
}

// ---- Link messages ----

// Both files:
//   /entry/data    dataset (hard link)
//   /entry/rel     soft link to "data" (relative)
//   /alias         soft link to /entry
//   /ping, /pong   soft links to /pong and to "ping": a cycle
//   /loop          soft link to /loop
//   /odd           link of an unknown stored type
// This one besides:
//   /entry/ext     external link to data_000001.h5:/entry/data/data
//   /dense         group whose link info message has no name index
//   /broken        group holding a hard link to the undefined address, then "good"
BuiltFile linkMessageFile(uint8_t version, uint8_t flags) {
  BuiltFile f;
  if (version == 0) {
    superblockV0(f.file);
  } else {
    superblockV2(f.file, version, flags);
  }
  f.data = objectHeaderV2(f.file, {{1, zeros(8)}});
  uint64_t entry =
      objectHeaderV2(f.file, {{6, hardLink("data", f.data)},
                              {6, externalLink("ext", "data_000001.h5", "/entry/data/data")},
                              {6, softLink("rel", "data")}});
  uint64_t dense = objectHeaderV1(
      f.file, {{2, std::string("\x00\x00", 2) + le(0x40, 8) + le(kUndefinedAddress, 8)}});
  uint64_t good = emptyGroupHeader(f.file);
  uint64_t broken = objectHeaderV2(
      f.file, {{6, hardLink("bad", kUndefinedAddress)}, {6, hardLink("good", good)}});
  f.root = objectHeaderV2(f.file, {{6, hardLink("entry", entry)},
                                   {6, softLink("alias", "/entry")},
                                   {6, softLink("ping", "/pong")},
                                   {6, softLink("pong", "ping")},
                                   {6, softLink("loop", "/loop")},
                                   {6, typedLink("odd", 70)},
                                   {6, hardLink("dense", dense)},
                                   {6, hardLink("broken", broken)}});
  setRootOf(f.file, version, f.root);
  return f;
}

BuiltFile linkMessageFileV2() {
  return linkMessageFile(2, 0);
}
BuiltFile linkMessageFileV0() {
  return linkMessageFile(0, 0);
}

// ---- Symbol tables ----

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

// The paths both files hold (see linkMessageFile), with "/entry/data" of
// cache type 0, and besides:
//   /wild        soft link whose value offset lies beyond the file
//   /hdr         group of link messages only (no link info message):
//     ext   external link to other.h5:/x/y
//     hard  hard link to a group header holding the hard link "inner"
//     odd   link of stored type 65
// and in the root's object header, besides the symbol table message, the
// link message "ghost", which is not read: without a link info message the
// symbol table holds the group's links.
BuiltFile symbolTableFile(uint8_t superblock) {
  BuiltFile f;
  superblockOf(f.file, superblock);
  f.data = emptyGroupHeader(f.file);
  Group entryGroup = symbolTableGroup(f.file, {{"data", f.data, 0}, {"rel", 0, 2, 0, 0, "data"}});
  uint64_t entryHeader =
      objectHeaderV1(f.file, {{17, symbolTableMessage(entryGroup.bTree, entryGroup.heap)}});
  f.inner = emptyGroupHeader(f.file);
  uint64_t hardTarget = objectHeaderV1(f.file, {{6, hardLink("inner", f.inner)}});
  const uint64_t hdr = objectHeaderV1(f.file, {{6, externalLink("ext", "other.h5", "/x/y")},
                                               {6, hardLink("hard", hardTarget)},
                                               {6, typedLink("odd", 65)}});
  const std::vector<Member> members = {{"alias", 0, 2, 0, 0, "/entry"},
                                       {"entry", entryHeader, 1, entryGroup.bTree, entryGroup.heap},
                                       {"hdr", hdr, 0},
                                       {"loop", 0, 2, 0, 0, "/loop"},
                                       {"ping", 0, 2, 0, 0, "/pong"},
                                       {"pong", 0, 2, 0, 0, "ping"},
                                       {"wild", 0, 2, 0, 0, "x"}};
  Group root = symbolTableGroup(f.file, members);
  // The value of "wild" points far beyond the end of the file.
  const uint64_t wild = members.size() - 1;
  f.file.put(root.snod + 8 + wild * 40 + 24, 0x7FFFFFF0, 4);
  f.root = objectHeaderV1(f.file, {{17, symbolTableMessage(root.bTree, root.heap)},
                                   {6, hardLink("ghost", hardTarget)}});
  setRootOf(f.file, superblock, f.root, root.bTree, root.heap);
  return f;
}
BuiltFile symbolTableFileV0() {
  return symbolTableFile(0);
}
BuiltFile symbolTableFileV2() {
  return symbolTableFile(2);
}

// The target of link i of a chain of `links` soft links /l0 -> /l1 -> ...
// -> /end.
std::string chainTarget(int i, int links) {
  return i + 1 == links ? std::string("/end") : "/l" + std::to_string(i + 1);
}

// A root holding /end and the soft-link chain, in each storage.
BuiltFile linkMessageChain(int links) {
  BuiltFile f;
  superblockOf(f.file, 2);
  f.data = emptyGroupHeader(f.file);
  std::vector<std::pair<uint16_t, std::string>> messages = {{6, hardLink("end", f.data)}};
  for (int i = 0; i < links; ++i) {
    messages.push_back({6, softLink("l" + std::to_string(i), chainTarget(i, links))});
  }
  f.root = objectHeaderV2(f.file, messages);
  setRootAddress(f.file, f.root);
  return f;
}
BuiltFile symbolTableChain(int links) {
  BuiltFile f;
  superblockV0(f.file);
  f.data = emptyGroupHeader(f.file);
  std::vector<Member> members = {{"end", f.data, 0}};
  for (int i = 0; i < links; ++i) {
    members.push_back({"l" + std::to_string(i), 0, 2, 0, 0, chainTarget(i, links)});
  }
  std::sort(members.begin(), members.end(),
            [](const Member& a, const Member& b) { return a.name < b.name; });
  Group g = symbolTableGroup(f.file, members);
  f.root = objectHeaderV1(f.file, {{17, symbolTableMessage(g.bTree, g.heap)}});
  setRoot(f.file, f.root, g.bTree, g.heap);
  return f;
}

// ---- The cases over both storages ----

struct ResolveCase {
  std::string path;
  uint64_t BuiltFile::*header;
};
struct ExternalCase {
  std::string path;
  std::string fileName;
  std::string rest;
};
// `error` is testdata::errorText of the resolution; with `prefix`, its
// start.
struct ErrorCase {
  std::string path;
  std::string error;
  bool prefix = false;
};

const char* const kCycle = "soft-link cycle or chain too long: more than 40 soft links followed";

const std::vector<ResolveCase> kResolvedInBoth = {
    {"/", &BuiltFile::root},           {"", &BuiltFile::root},
    {"/entry/data", &BuiltFile::data}, {"entry/data", &BuiltFile::data},
    {"/entry/rel", &BuiltFile::data},  {"/alias/data", &BuiltFile::data},
    {"/alias/rel", &BuiltFile::data},
};
const std::vector<ErrorCase> kRefusedInBoth = {
    {"/nothing", "not found: could not find nothing"},
    {"/ping", kCycle},
    {"/pong/x", kCycle},
    {"/loop", kCycle},
};

struct Storage {
  const char* name;
  BuiltFile (*build)();
  BuiltFile (*chain)(int links);
  std::vector<ResolveCase> resolved;  // beyond kResolvedInBoth
  std::vector<ExternalCase> external;
  std::vector<ErrorCase> refused;  // beyond kRefusedInBoth
};

const std::vector<ExternalCase> kLinkMessageExternals = {
    {"/entry/ext", "data_000001.h5", "/entry/data/data"},
    {"/entry/ext/x/y", "data_000001.h5", "/entry/data/data/x/y"},
    {"/alias/ext/x", "data_000001.h5", "/entry/data/data/x"}};
const std::vector<ErrorCase> kLinkMessageErrors = {
    {"/entry/data/x", "not found: could not find x"},
    {"/dense/x", "not found: could not find x"},
    {"/broken/good", "not found: object pointing to invalid address"},
    {"/odd", "link type 70 not supported."}};
const std::vector<ResolveCase> kSymbolTableResolved = {{"/hdr/hard/inner", &BuiltFile::inner}};
const std::vector<ExternalCase> kSymbolTableExternals = {{"/hdr/ext/a/b", "other.h5", "/x/y/a/b"}};
const std::vector<ErrorCase> kSymbolTableErrors = {
    {"/entry/zzz", "not found: could not find zzz"},
    {"/hdr/hard/none", "not found: could not find none"},
    {"/entry/data/x", "not found: could not find x"},
    {"/hdr/odd", "link type 65 not supported."},
    {"/ghost", "not found: could not find ghost"},
    {"/wild", "damaged data", true}};

const Storage kStorages[] = {
    {"LinkMessages",
     linkMessageFileV2,
     linkMessageChain,
     {},
     kLinkMessageExternals,
     kLinkMessageErrors},
    {"LinkMessagesUnderVersion0Superblock",
     linkMessageFileV0,
     linkMessageChain,
     {},
     kLinkMessageExternals,
     kLinkMessageErrors},
    {"SymbolTables", symbolTableFileV0, symbolTableChain, kSymbolTableResolved,
     kSymbolTableExternals, kSymbolTableErrors},
    {"SymbolTablesUnderVersion2Superblock", symbolTableFileV2, symbolTableChain,
     kSymbolTableResolved, kSymbolTableExternals, kSymbolTableErrors},
};

// Names the storage in failure messages.
void PrintTo(const Storage& storage, std::ostream* out) {
  *out << storage.name;
}

class PathResolution : public testing::TestWithParam<Storage> {};

TEST_P(PathResolution, ResolvesHardAndSoftLinks) {
  const BuiltFile f = GetParam().build();
  std::vector<ResolveCase> cases = kResolvedInBoth;
  cases.insert(cases.end(), GetParam().resolved.begin(), GetParam().resolved.end());
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(c.path);
    ResolvedPath r = f.resolve(c.path);
    EXPECT_EQ(r.objectHeader.offset(), f.*c.header);
    EXPECT_GT(r.objectHeader.numberOfMessages(), 0);
    EXPECT_FALSE(r.externalFile);
    EXPECT_FALSE(r.softLinkPath);
  }
}

TEST_P(PathResolution, ExternalLinkCarriesTheRestOfThePath) {
  const BuiltFile f = GetParam().build();
  for (const ExternalCase& c : GetParam().external) {
    SCOPED_TRACE(c.path);
    ResolvedPath r = f.resolve(c.path);
    ASSERT_TRUE(r.externalFile);
    EXPECT_EQ(r.externalFile->fileName, c.fileName);
    EXPECT_EQ(std::string(r.externalFile->path), c.rest);
    EXPECT_TRUE(r.externalFile->path.isAbsolute());
    EXPECT_EQ(r.objectHeader.memoryBytes(), nullptr);
    EXPECT_EQ(r.objectHeader.numberOfMessages(), 0);
    EXPECT_FALSE(r.softLinkPath);
  }
}

TEST_P(PathResolution, Errors) {
  const BuiltFile f = GetParam().build();
  std::vector<ErrorCase> cases = kRefusedInBoth;
  cases.insert(cases.end(), GetParam().refused.begin(), GetParam().refused.end());
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string error = testdata::errorText([&] { f.resolve(c.path); });
    if (c.prefix) {
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST_P(PathResolution, SoftLinkChainOfFortyIsFollowed) {
  // 40 soft links are followed; one more is refused.
  const BuiltFile followed = GetParam().chain(40);
  EXPECT_EQ(followed.resolve("/l0").objectHeader.offset(), followed.data);
  const BuiltFile refused = GetParam().chain(41);
  EXPECT_EQ(testdata::errorText([&] { refused.resolve("/l0"); }), kCycle);
}

INSTANTIATE_TEST_SUITE_P(Storages, PathResolution, testing::ValuesIn(kStorages),
                         [](const testing::TestParamInfo<Storage>& tested) {
                           return std::string(tested.param.name);
                         });

// ---- The superblock ----

// The version byte says where the root group lies; a version-3 file marked
// as held by a writer (flag bit 0 or 2) is refused unless the writer writes
// in SWMR mode (both bits), and the same flags mean nothing at version 2.
TEST(H5Superblock, VersionAndWriteFlagsChooseOrRefuse) {
  struct Case {
    BuiltFile (*build)();  // none: the link-message file of this version and flags
    uint8_t version;
    uint8_t flags;
    std::string error;  // empty: resolves
  };
  const std::string write = "file opened for write access";
  const Case cases[] = {
      {nullptr, 3, 0x01, write},
      {nullptr, 3, 0x04, write},
      {nullptr, 3, 0x05, ""},
      {nullptr, 3, 0x07, ""},
      {nullptr, 3, 0x03, write},
      {nullptr, 3, 0x02, ""},
      {nullptr, 3, 0x00, ""},
      {nullptr, 2, 0x01, ""},
      {nullptr, 2, 0x05, ""},
      {symbolTableFileV0, 0, 0, ""},
      {symbolTableFileV0, 1, 0, ""},
      {symbolTableFileV0, 4, 0, "superblock version 4 not supported."},
      {symbolTableFileV0, 255, 0, "superblock version 255 not supported."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version) + " flags " + std::to_string(c.flags));
    BuiltFile f = c.build ? c.build() : linkMessageFile(c.version, c.flags);
    f.file.put(8, c.version, 1);
    if (!c.build) sealSuperblockV2(f.file);
    // Version 1 adds the chunk B-tree K and 2 reserved bytes before the
    // addresses: the root entry moves 4 bytes on.
    if (c.build && c.version == 1) f.file.putString(60, f.file.bytesAt(56, 40));
    H5Superblock superblock(f.file.fileBytes());
    EXPECT_EQ(superblock.version(), c.version);
    if (!c.error.empty()) {
      EXPECT_EQ(testdata::errorText([&] { f.resolve("/entry/data"); }), c.error);
      continue;
    }
    EXPECT_EQ(superblock.rootObjectHeaderAddress(), f.root);
    EXPECT_EQ(f.resolve("/entry/data").objectHeader.offset(), f.data);
  }
}

// A version-2/3 superblock is taken only whole: one byte changed under its
// checksum (the flags, the root address) is a mismatch, before the flags
// are looked at.
TEST(H5Superblock, ChecksumIsVerifiedBeforeTheFlags) {
  for (uint64_t position : {11u, 36u, 44u}) {
    SCOPED_TRACE("byte " + std::to_string(position));
    BuiltFile f = linkMessageFile(3, 0x01);
    f.file.put(position, static_cast<unsigned char>(f.file.bytesAt(position, 1)[0]) ^ 0x04u, 1);
    EXPECT_THROW(f.resolve("/entry/data"), ChecksumMismatch);
  }
}

// A version-0 root entry's scratch pad caches the root group's B-tree and
// heap; the root's object header is the truth, so a stale or empty cache
// changes nothing.
TEST(H5Superblock, RootScratchPadIsNotRead) {
  BuiltFile f = symbolTableFileV0();
  for (uint64_t scratch : {uint64_t{0}, kUndefinedAddress, uint64_t{0x7FFFFFF0}}) {
    f.file.put(56 + 24, scratch, 8);
    f.file.put(56 + 32, scratch, 8);
    EXPECT_EQ(f.resolve("/entry/data").objectHeader.offset(), f.data);
  }
}

TEST(H5Superblock, UndefinedRootAddressIsOutOfRange) {
  BuiltFile f = linkMessageFile(3, 0);
  setRootAddress(f.file, kUndefinedAddress);
  EXPECT_THROW(f.resolve("/"), NotFound);
}

// ---- The symbol table B-tree ----

// Root B-tree variants built on one leaf over the group's symbol table node.
struct TreeFile {
  explicit TreeFile(int variant) {
    superblockV0(file);
    member = emptyGroupHeader(file);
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
    rootHeader = objectHeaderV1(file, {{17, symbolTableMessage(root, g.heap)}});
    setRoot(file, rootHeader, root, g.heap);
  }
  ResolvedPath resolve(const std::string& path) const {
    return PathResolver(file.fileBytes()).resolve(H5Path(path));
  }
  Bytes file;
  uint64_t member, rootHeader = 0;
};

// A name is searched down the group's B-tree; a miss at any level is
// NotFound, whether the name sorts inside a node's keys or after all of them.
TEST(SymbolTableLookup, WalksInternalNodes) {
  TreeFile f(0);
  EXPECT_EQ(f.resolve("/data").objectHeader.offset(), f.member);
  EXPECT_EQ(f.resolve("/data_000001").objectHeader.offset(), f.member);
  for (const char* name : {"dat", "data_0", "zzz"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(testdata::errorText([&] { f.resolve(std::string("/") + name); }),
              std::string("not found: could not find ") + name);
  }
}

TEST(SymbolTableLookup, MissAtALeafRootIsNotFound) {
  const BuiltFile f = symbolTableFileV0();
  const H5ObjectHeader root = f.resolve("/").objectHeader;
  const std::optional<GroupMember> entry = GroupMembers::find(root, "entry");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->linkType, 0);
  for (const char* name : {"zzz", "a", "entr", "entryx"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(GroupMembers::find(root, name));
    EXPECT_THROW(f.resolve(std::string("/") + name), NotFound);
  }
}

TEST(SymbolTableLookup, BTreeLevelsMustStepDownByOne) {
  for (int variant : {1, 2, 3}) {
    SCOPED_TRACE(variant);
    TreeFile f(variant);
    const std::string error = testdata::errorText([&] { f.resolve("/data"); });
    EXPECT_EQ(error.rfind("damaged data", 0), 0u) << error;
  }
}

// A group whose header holds a link info message, link messages and a
// symbol table message keeps its links in the link storage, as libhdf5
// reads it: the symbol table's names are not the group's. Without the link
// info message the symbol table is the storage, and the link messages are
// not read.
TEST(MixedGroupStorage, LinkInfoSaysTheLinksAreInTheLinkStorage) {
  for (const bool linkInfo : {true, false}) {
    SCOPED_TRACE(linkInfo ? "with a link info message" : "without a link info message");
    BuiltFile f;
    superblockV0(f.file);
    f.data = emptyGroupHeader(f.file);
    const Group table = symbolTableGroup(f.file, {{"in_table", f.data, 0}});
    std::vector<std::pair<uint16_t, std::string>> messages = {
        {6, hardLink("in_messages", f.data)}, {17, symbolTableMessage(table.bTree, table.heap)}};
    if (linkInfo) {
      // Compact storage: no fractal heap, no name index.
      messages.push_back(
          {2, std::string("\x00\x00", 2) + le(kUndefinedAddress, 8) + le(kUndefinedAddress, 8)});
    }
    f.root = objectHeaderV1(f.file, messages);
    setRoot(f.file, f.root, table.bTree, table.heap);
    const std::string read = linkInfo ? "/in_messages" : "/in_table";
    const std::string unread = linkInfo ? "in_table" : "in_messages";
    EXPECT_EQ(f.resolve(read).objectHeader.offset(), f.data);
    EXPECT_EQ(testdata::errorText([&] { f.resolve("/" + unread); }),
              "not found: could not find " + unread);
    const std::vector<GroupMember> members =
        GroupMembers::list(H5ObjectHeader(f.file.fileBytes(), f.root));
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ("/" + members[0].name, read);
  }
}

}  // namespace
