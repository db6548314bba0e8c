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

// libhdf5 writes files of 16-byte offsets or lengths (and cannot read them
// back); the format's structures are read at 2, 4 and 8 bytes alone.
TEST(TypeFiles, SuperblocksOfSixteenByteSizesAreRefusedByTheirSizes) {
  const auto lines = testdata::lines("sizesrefused");
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) {
    SCOPED_TRACE(line["file"]);
    const H5File file(testdata::file(line["file"]));
    EXPECT_EQ(testdata::errorText([&]() { Dataset dataset(file, "/data/frames"); }),
              "not found: superblock of " + line["offsets"] + "-byte offsets and " +
                  line["lengths"] +
                  "-byte lengths: only 2-, 4- and 8-byte offsets and lengths are read");
  }
}
