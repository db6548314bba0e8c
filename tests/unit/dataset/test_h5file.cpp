#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "dataset/H5File.h"

TEST(H5File, DirectoryOfAName) {
  const std::pair<const char*, const char*> cases[] = {{"/data/run1/master.h5", "/data/run1"},
                                                       {"master.h5", "."},
                                                       {"/master.h5", "."},
                                                       {"sub/master.h5", "sub"},
                                                       {"a/b/master.h5", "a/b"},
                                                       {"//x.h5", "/"}};
  for (const auto& [name, dir] : cases) EXPECT_EQ(H5File::directoryOf(name), dir) << name;
}

TEST(H5File, MissingFileIsOutOfRange) {
  testing::internal::CaptureStderr();
  EXPECT_THROW(H5File("/nonexistent/file.h5"), std::out_of_range);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "TAMRIX ERROR: OPENING FILE RETURNED ERROR CODE: 2\n");
}

TEST(H5File, CopiesShareOneMappingUntilTheLastGoes) {
  std::string path = "/tmp/h5toxds-h5file-" + std::to_string(getpid());
  std::ofstream(path) << "0123456789";
  std::optional<H5File> first(std::in_place, path);
  H5File second = *first;
  const char* address = first->fileAddress();
  EXPECT_EQ(second.fileAddress(), address);
  EXPECT_EQ(second.fileSize(), 10u);
  EXPECT_EQ(second.fileDir(), "/tmp");
  first.reset();
  EXPECT_EQ(std::memcmp(second.fileAddress(), "0123456789", 10), 0);
  unlink(path.c_str());
}
