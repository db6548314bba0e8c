// The one walk along external links: a chain of as many links as a path may
// follow resolves where libhdf5 resolves it, one link more is refused, and a
// failure on the way reaches the caller's hook.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Manifest.h"
#include "dataset/ExternalLinks.h"
#include "reader/bytes/ReaderError.h"

using namespace h5toxds;

namespace {

TEST(ExternalLinks, ChainsAsLongAsAllowedResolveLongerOnesAreRefused) {
  const auto lines = testdata::lines("linkchain");
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    SCOPED_TRACE(line["file"] + " " + line["links"]);
    H5File file(testdata::file(line["file"]));
    std::string first, last;
    auto tooMany = [&](const std::string& name) {
      first = name;
      return Unsupported(tooManyExternalLinks());
    };
    auto failed = [](const std::string&, const std::string&, const std::exception&) {};
    if (line["address"] == "refused") {
      EXPECT_THROW(resolveThroughLinks(file, line["path"], tooMany, failed, &last), Unsupported);
      EXPECT_EQ(first, "too_long_01.h5");
    } else {
      const H5ObjectHeader header = resolveThroughLinks(file, line["path"], tooMany, failed, &last);
      EXPECT_EQ(std::to_string(header.offset()), line["address"]);
      EXPECT_EQ(file.fileName(), testdata::file("chains/longest_16.h5"));
      EXPECT_EQ(last, "longest_16.h5");
      EXPECT_EQ(std::stoi(line["links"]), kMaxExternalLinks);
    }
  }
}

TEST(ExternalLinks, AFailureOnTheWayReachesTheHook) {
  H5File file(testdata::file("chains/longest_00.h5"));
  // The chain's last file holds /next as a dataset, with nothing below it.
  std::string linked;
  auto tooMany = [](const std::string&) { return Unsupported(tooManyExternalLinks()); };
  auto failed = [&](const std::string& name, const std::string& rest, const std::exception&) {
    linked = name + " " + rest;
  };
  EXPECT_THROW(resolveThroughLinks(file, "/next/missing", tooMany, failed), NotFound);
  EXPECT_EQ(linked, "longest_16.h5 /next/missing");
}

}  // namespace
