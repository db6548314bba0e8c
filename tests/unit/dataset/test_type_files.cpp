// Stored forms that few writers use, written by libhdf5: each is read as
// h5py reads it (the dump comparison checks every dataset), or refused with
// a message naming it.
#include <gtest/gtest.h>

#include <string>

#include "ErrorText.h"
#include "Manifest.h"
#include "dataset/Dataset.h"
#include "dataset/H5File.h"

using namespace h5toxds;

TEST(TypeFiles, SuperblocksOfOtherSizesAreRefusedByTheirSizes) {
  const auto lines = testdata::lines("sizesrefused");
  ASSERT_EQ(lines.size(), 8u);
  for (const auto& line : lines) {
    SCOPED_TRACE(line["file"]);
    const H5File file(testdata::file(line["file"]));
    for (const char* path : {"/data/frames", "/data/flat"}) {
      EXPECT_EQ(testdata::errorText([&]() { Dataset dataset(file, path); }),
                "not found: superblock of " + line["offsets"] + "-byte offsets and " +
                    line["lengths"] + "-byte lengths: only 8-byte offsets and lengths are read");
    }
  }
}
