// A dataset that cannot be opened is NotFound for the caller, whatever the
// reason; the reason keeps its own kind, nested inside. The open writes
// nothing: the plug-in says the failure from its fields.
#include <gtest/gtest.h>
#include <unistd.h>

#include <exception>
#include <fstream>
#include <string>

#include "ErrorText.h"
#include "dataset/Dataset.h"
#include "dataset/DatasetErrors.h"
#include "dataset/H5File.h"
#include "plugin/OpenFailureLines.h"
#include "reader/bytes/ReaderError.h"

using namespace h5toxds;

namespace {

// The kind and message of the failure nested in `error`.
std::string nestedError(const std::exception& error) {
  return testdata::errorOfKind<Unsupported>([&] { std::rethrow_if_nested(error); });
}

}  // namespace

TEST(DatasetErrors, FailuresOfPathResolutionAreNotFoundWithTheirKindNested) {
  // A superblock of version 4, which the reader does not read.
  std::string path = "/tmp/h5toxds-dataset-errors-" + std::to_string(getpid());
  std::string bytes(96, '\0');
  bytes.replace(0, 8, "\x89HDF\r\n\x1a\n", 8);
  bytes[8] = 4;
  std::ofstream(path, std::ios::binary) << bytes;
  H5File file(path);
  unlink(path.c_str());

  testing::internal::CaptureStderr();
  try {
    Dataset(file, "/entry/data");
    ADD_FAILURE() << "opened";
  } catch (const UnresolvedPath& error) {
    EXPECT_STREQ(error.what(), "superblock version 4 not supported.");
    EXPECT_EQ(error.path(), "/entry/data");
    EXPECT_FALSE(error.nameMissing());
    EXPECT_EQ(nestedError(error), "superblock version 4 not supported.");
    // The plug-in's line names the path whose resolution met the failure.
    EXPECT_EQ(openFailureLine(error),
              "exception during path resolve: /entry/data: superblock version 4 not supported.");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
