/*
 * Checks how path text is cut into components and put back into a string, and how a resolution
 * result changes hands. Each text goes through both the H5Path constructor and the static
 * splitter, so the two must agree. The later tests cover joining, the path left over from an
 * iterator onwards, and moving a ResolvedPath with its two optional parts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/groups/H5Path.h"
#include "reader/groups/ResolvedPath.h"

using namespace h5toxds;

namespace {

using Components = std::vector<std::string>;

Components components(const H5Path& path) {
  return Components(path.begin(), path.end());
}

TEST(H5Path, SplitsAtSlashesAndDropsEmptyPieces) {
  struct Case {
    std::string text;
    Components parts;
    bool absolute;
    std::string form;
  };
  // Empty pieces vanish, so the doubled and the trailing slash of the first case leave no trace in
  // its string form. "." and ".." are ordinary names and spaces are kept. "" and "/" both have no
  // components, and only the absolute flag tells them apart.
  const std::vector<Case> cases = {
      {"/entry//instrument/detector/",
       {"entry", "instrument", "detector"},
       true,
       "/entry/instrument/detector"},
      {"entry/data", {"entry", "data"}, false, "entry/data"},
      {"", {}, false, ""},
      {"/", {}, true, "/"},
      {"///", {}, true, "/"},
      {"./../a b/ c ", {".", "..", "a b", " c "}, false, "./../a b/ c "},
      {"data_000001", {"data_000001"}, false, "data_000001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("path \"" + c.text + "\"");
    H5Path path(c.text);
    EXPECT_EQ(components(path), c.parts);
    EXPECT_EQ(H5Path::splitPathStringIntoComponents(c.text), c.parts);
    EXPECT_EQ(path.isAbsolute(), c.absolute);
    EXPECT_EQ(std::string(path), c.form);
  }
}

// The right side's leading slash does not restart the path at the root: "a/b" + "/c" stays
// relative.
TEST(H5Path, JoiningKeepsTheLeftFlag) {
  H5Path joined = H5Path("a/b") + H5Path("/c");
  EXPECT_FALSE(joined.isAbsolute());
  EXPECT_EQ(std::string(joined), "a/b/c");
  joined = H5Path("/a") + H5Path("b/c");
  EXPECT_TRUE(joined.isAbsolute());
  EXPECT_EQ(std::string(joined), "/a/b/c");
  EXPECT_EQ(std::string(H5Path("/") + H5Path("")), "/");
}

// Even a rest taken from begin() loses the absolute flag.
TEST(H5Path, RestPathIsRelative) {
  H5Path path("/entry/data/data_000001");
  H5Path all(path, path.begin());
  EXPECT_FALSE(all.isAbsolute());
  EXPECT_EQ(std::string(all), "entry/data/data_000001");
  EXPECT_EQ(std::string(H5Path(path, path.begin() + 2)), "data_000001");
  EXPECT_TRUE(H5Path(path, path.end()).empty());
}

TEST(ResolvedPath, MoveTransfersOwnershipAndEmptiesTheSource) {
  ResolvedPath source;
  source.externalFile.reset(new ResolvedPath::ExternalFile{"a.h5", H5Path("/x")});
  source.softLinkPath.reset(new H5Path("y"));
  ResolvedPath target;
  // The target already owns a file, so the assignment has to replace it, not just fill an empty
  // pointer.
  target.externalFile.reset(new ResolvedPath::ExternalFile{"b.h5", H5Path("/z")});
  target = std::move(source);
  ASSERT_TRUE(target.externalFile);
  EXPECT_EQ(target.externalFile->fileName, "a.h5");
  EXPECT_EQ(std::string(target.externalFile->path), "/x");
  ASSERT_TRUE(target.softLinkPath);
  EXPECT_EQ(std::string(*target.softLinkPath), "y");
  EXPECT_FALSE(source.externalFile);
  EXPECT_FALSE(source.softLinkPath);
  EXPECT_EQ(source.objectHeader.numberOfMessages(), 0);

  ResolvedPath constructed(std::move(target));
  ASSERT_TRUE(constructed.externalFile);
  EXPECT_EQ(constructed.externalFile->fileName, "a.h5");
  EXPECT_FALSE(target.externalFile);
}

}  // namespace
