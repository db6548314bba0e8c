/*
 * Resolves paths through H5Superblock in a hand-built file whose groups hold their links as object
 * header messages. LinkFile writes the superblock, then the headers from the leaves up to the
 * root, and finally enters the root address. The tests look up paths in that file and compare
 * header addresses, external targets or error texts, and then vary the superblock's version, flags
 * and root address.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ErrorText.h"
#include "GroupFixtures.h"
#include "reader/groups/H5Superblock.h"

namespace {

using namespace groupfixtures;

// A file with a version-2 or version-3 superblock:
//   /entry/data    dataset (hard link)
//   /entry/ext     external link to data_000001.h5:/entry/data/data
//   /entry/rel     soft link to "data" (relative)
//   /abs           soft link to /entry
//   /a, /b         soft links to /b and to "a": a cycle
//   /odd           link of stored type 70
//   /dense         group whose link info message has no name index
//   /broken        group holding a hard link to the undefined address, then "good"
struct LinkFile {
  // A hard link stores the address of its target, so each header must be written before the group
  // that links to it. The root comes last, and only then can its address go into the superblock.
  explicit LinkFile(uint8_t version = 2, uint8_t flags = 0) {
    superblockV2(file, version, flags);
    dataHeader = objectHeaderV2(file, {{1, zeros(8)}});
    uint64_t entry =
        objectHeaderV2(file, {{6, hardLink("data", dataHeader)},
                              {6, externalLink("ext", "data_000001.h5", "/entry/data/data")},
                              {6, softLink("rel", "data")}});
    // The heap address 0x40 sits at byte 2 of the message body and the undefined name index
    // address at byte 10. With no index to search, a lookup in this group ends as "could not
    // find".
    uint64_t dense = objectHeaderV1(
        file, {{2, std::string("\x00\x00", 2) + le(0x40, 8) + le(kUndefinedAddress, 8)}});
    uint64_t good = emptyGroupHeader(file);
    // The order matters: the search for "good" meets "bad" first and fails on its address, as the
    // Errors test expects.
    uint64_t broken = objectHeaderV2(
        file, {{6, hardLink("bad", kUndefinedAddress)}, {6, hardLink("good", good)}});
    rootHeader = objectHeaderV2(file, {{6, hardLink("entry", entry)},
                                       {6, softLink("abs", "/entry")},
                                       {6, softLink("a", "/b")},
                                       {6, softLink("b", "a")},
                                       {6, typedLink("odd", 70)},
                                       {6, hardLink("dense", dense)},
                                       {6, hardLink("broken", broken)}});
    setRootAddress(file, rootHeader);
  }
  ResolvedPath resolve(const std::string& path) const {
    return H5Superblock(file.mapping()).resolve(H5Path(path));
  }
  Bytes file;
  uint64_t dataHeader, rootHeader;
};

// Error appears in no parameter, so each call has to name the exception type it expects.
template <typename Error>
std::string errorOf(const LinkFile& f, const std::string& path) {
  return testdata::errorOfKind<Error>([&] { f.resolve(path); });
}

TEST(PathResolverV2, ResolvesHardAndSoftLinks) {
  LinkFile f;
  struct Case {
    std::string path;
    uint64_t header;
  };
  // An empty path and a path without a leading slash both start at the root. A relative link value
  // starts at the group holding the link, so "/abs/rel" goes to /entry by the first soft link and
  // from there to /entry/data by the second.
  for (const Case& c :
       {Case{"/", f.rootHeader}, Case{"", f.rootHeader}, Case{"/entry/data", f.dataHeader},
        Case{"entry/data", f.dataHeader}, Case{"/entry/rel", f.dataHeader},
        Case{"/abs/data", f.dataHeader}, Case{"/abs/rel", f.dataHeader}}) {
    SCOPED_TRACE(c.path);
    ResolvedPath r = f.resolve(c.path);
    EXPECT_EQ(r.objectHeader.getOffset(), c.header);
    EXPECT_GT(r.objectHeader.numberOfMessages(), 0);
    EXPECT_FALSE(r.externalFile);
    EXPECT_FALSE(r.softLinkPath);
  }
}

TEST(PathResolverV2, ExternalLinks) {
  LinkFile f;
  struct Case {
    std::string path;
    std::string rest;
  };
  // Resolution stops at the external link and appends the unused components to the link's own
  // path: "/entry/ext/x/y" leaves "x/y", which gives "/entry/data/data/x/y".
  for (const Case& c :
       {Case{"/entry/ext", "/entry/data/data"}, Case{"/entry/ext/x/y", "/entry/data/data/x/y"},
        Case{"/abs/ext/x", "/entry/data/data/x"}}) {
    SCOPED_TRACE(c.path);
    ResolvedPath r = f.resolve(c.path);
    ASSERT_TRUE(r.externalFile);
    EXPECT_EQ(r.externalFile->fileName, "data_000001.h5");
    EXPECT_EQ(std::string(r.externalFile->path), c.rest);
    EXPECT_TRUE(r.externalFile->path.isAbsolute());
    // The target lies in another file, so the result holds no object header of this one.
    EXPECT_EQ(r.objectHeader.getFileAddress(), nullptr);
    EXPECT_FALSE(r.softLinkPath);
  }
}

TEST(PathResolverV2, Errors) {
  LinkFile f;
  EXPECT_EQ(errorOf<std::out_of_range>(f, "/nothing"), "could not find nothing");
  // A dataset has no links, so a name below it is simply not found.
  EXPECT_EQ(errorOf<std::out_of_range>(f, "/entry/data/x"), "could not find x");
  EXPECT_EQ(errorOf<std::out_of_range>(f, "/dense/x"), "could not find x");
  EXPECT_EQ(errorOf<std::out_of_range>(f, "/broken/good"), "object pointing to invalid address");
  EXPECT_EQ(errorOf<std::runtime_error>(f, "/odd"), "unknown link type 70");
  // "/a" leads to "/b" and that back to "a", so each step uses up one more soft link until the
  // limit of 40 is passed. "/b/x" ends the same way, because "x" is never reached.
  EXPECT_EQ(errorOf<std::runtime_error>(f, "/a"),
            "soft-link cycle or chain too long: more than 40 soft links followed");
  EXPECT_EQ(errorOf<std::runtime_error>(f, "/b/x"),
            "soft-link cycle or chain too long: more than 40 soft links followed");
}

TEST(H5Superblock, WriteAccessFlags) {
  struct Case {
    uint8_t version;
    uint8_t flags;
    bool refused;
  };
  for (const Case& c :
       {Case{3, 0x01, true}, Case{3, 0x04, true}, Case{3, 0x05, true}, Case{3, 0x02, false},
        Case{3, 0x00, false}, Case{2, 0x01, false}, Case{2, 0x05, false}}) {
    SCOPED_TRACE("version " + std::to_string(c.version) + " flags " + std::to_string(c.flags));
    LinkFile f(c.version, c.flags);
    // Construction and version() have to work for a refused file too, since the flags are judged
    // only in resolve.
    H5Superblock superblock(f.file.mapping());
    EXPECT_EQ(superblock.version(), c.version);
    if (c.refused) {
      try {
        superblock.resolve(H5Path("/entry/data"));
        // Reached only if resolve returns; without this line a missing refusal would pass
        // unnoticed.
        ADD_FAILURE() << "accepted";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "file opened for write access");
      }
    } else {
      EXPECT_EQ(superblock.resolve(H5Path("/entry/data")).objectHeader.getOffset(), f.dataHeader);
      EXPECT_EQ(superblock.resolveV2(H5Path("/")).objectHeader.getOffset(), f.rootHeader);
    }
  }
}

TEST(H5Superblock, UndefinedRootAddressIsOutOfRange) {
  LinkFile f(3, 0);
  // Overwrites the root address that the LinkFile constructor entered, leaving the rest of the
  // file intact.
  setRootAddress(f.file, kUndefinedAddress);
  EXPECT_THROW(H5Superblock(f.file.mapping()).resolve(H5Path("/")), std::out_of_range);
}

}  // namespace
