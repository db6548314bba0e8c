// The entry points' open-file state, through the dlopened bundle.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildCommand.h"
#include "TempPath.h"
#include "bundle/BundleHost.h"
#include "bundle/ScratchSeries.h"
#include "bundle/Watched.h"

namespace {

using bundle::Call;
using bundle::Header;
using bundle::Host;

const std::string kBanner =
    "This is tamrix " H5TOXDS_VERSION " (Copyright 2026 the h5toxds developers)\n";
const std::string kNoFile = "TAMRIX ERROR: NO FILE HAS BEEN OPENED YET\n";

// A master file that opens and whose header reads.
std::string goodMaster() {
  return testdata::file(bundle::loadSeries("new_u4_bshuf").masterRelative);
}

class EntryPoints : public ::testing::Test {
 protected:
  void SetUp() override { host.close(); }
  void TearDown() override { host.close(); }
  Host& host = Host::get();
};

TEST_F(EntryPoints, HeaderAndDataWithoutOpenFileAnswerMinusTwo) {
  std::vector<int> pixels(4, 77);
  for (int round = 0; round < 2; ++round) {
    Header h;
    Call header = host.header(h);
    EXPECT_EQ(header.flag, -2);
    EXPECT_EQ(header.err, "TAMRIX ERROR: NO FILE HAS BEEN OPENED YET\n");
    EXPECT_EQ(header.out, "");
    EXPECT_TRUE(bundle::infoIsFixed(header));
    EXPECT_EQ(h.width, -7);
    Call data = host.data(1, pixels);
    EXPECT_EQ(data.flag, -2);
    EXPECT_EQ(data.err, "TAMRIX ERROR: NO FILE HAS BEEN OPENED YET\n");
    EXPECT_TRUE(bundle::infoIsFixed(data));
    EXPECT_EQ(pixels[0], 77);
    // After an open and a close the plug-in is closed again.
    ASSERT_EQ(host.open(goodMaster()).flag, 0);
    host.close();
  }
}

TEST_F(EntryPoints, MissingFileReportsTheSystemsMessageAndLeavesPluginClosed) {
  Call call = host.open("/nonexistent/master.h5");
  EXPECT_EQ(call.flag, -4);
  EXPECT_EQ(call.out, kBanner);
  EXPECT_EQ(call.err,
            "TAMRIX ERROR: /nonexistent/master.h5: No such file or directory\n"
            "TAMRIX ERROR: CANNOT OPEN /nonexistent/master.h5\n");
  EXPECT_TRUE(bundle::infoIsFixed(call));
  // Nothing stays open: a good file opens next.
  Call again = host.open(goodMaster());
  EXPECT_EQ(again.flag, 0);
  EXPECT_EQ(again.err, "");
}

// A master file that is not HDF5 at all is refused at once, with one line
// that says so, and leaves the plug-in closed.
TEST_F(EntryPoints, MasterThatIsNotHdf5IsRefusedAtOpen) {
  const struct {
    const char* what;
    std::string contents;
  } kFiles[] = {
      {"text", "not an hdf5 file\n"},
      {"empty", ""},
      {"zeros past every superblock place", std::string(5000, '\0')},
  };
  for (const auto& file : kFiles) {
    SCOPED_TRACE(file.what);
    testdata::TempFile master("master.h5", file.contents);
    Call call = host.open(master.path);
    EXPECT_EQ(call.flag, -4);
    EXPECT_EQ(call.out, kBanner);
    const std::string line = "TAMRIX ERROR: " + master.path + " IS NOT AN HDF5 FILE\n";
    EXPECT_NE(call.err.find(line), std::string::npos) << call.err;
    EXPECT_EQ(bundle::occurrences(call.err, "IS NOT AN HDF5 FILE"), 1u) << call.err;
    EXPECT_TRUE(bundle::failureLines(call.err)) << call.err;
    EXPECT_TRUE(bundle::infoIsFixed(call));
    Header h;
    Call header = host.header(h);
    EXPECT_EQ(header.flag, -2);
    EXPECT_EQ(header.err, kNoFile);
    EXPECT_EQ(h.width, -7);
    // Nothing stays open: a good file opens next.
    EXPECT_EQ(host.open(goodMaster()).flag, 0);
    host.close();
  }
}

TEST_F(EntryPoints, SecondOpenIsRefusedAndFirstStaysOpen) {
  const std::string path = goodMaster();
  testdata::TempFile other("other_master.h5", "not an hdf5 file");
  Call first = host.open(path);
  EXPECT_EQ(first.flag, 0);
  EXPECT_EQ(first.out, kBanner);
  EXPECT_EQ(first.err, "");
  for (const std::string& again : {path, other.path}) {
    Call second = host.open(again);
    EXPECT_EQ(second.flag, -4);
    EXPECT_EQ(second.out, kBanner);
    EXPECT_EQ(second.err, "TAMRIX ERROR: CAN ONLY OPEN ONE FILE AT A TIME \n");
    EXPECT_TRUE(bundle::infoIsFixed(second));
  }
  // The first file is still open: its header reads.
  Header h;
  Call header = host.header(h);
  EXPECT_EQ(header.flag, 0) << header.err;
  EXPECT_EQ(h.width, bundle::loadSeries("new_u4_bshuf").width);
}

TEST_F(EntryPoints, CloseTwiceAndOpenCloseOpen) {
  host.close();
  host.close();
  const std::string path = goodMaster();
  Call first = host.open(path);
  host.close();
  host.close();
  Call second = host.open(path);
  EXPECT_EQ(first.flag, 0);
  EXPECT_EQ(second.flag, 0);
  EXPECT_EQ(first.out + second.out, kBanner + kBanner);
}

// The tests that make temporary files, run again with $TMPDIR pointed at a
// folder of their own: when they are done, that folder is empty.
TEST(TempNames, TestsLeaveNothingInTheTemporaryFolder) {
  testdata::TempDir root("h5toxds-tmpdir-");
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("TMPDIR", root.path.c_str(), 1);
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    dup2(devNull, 2);
    testdata::execCommand(testdata::childCommand(H5TOXDS_BUNDLE_TESTS,
                                                 {"--gtest_filter=EntryPoints.*:ChangingFilesLater."
                                                  "*:Series.DataFileDeletedAfterTheHeader"}));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Whether those tests pass is theirs to say; they must end normally.
  ASSERT_TRUE(WIFEXITED(status)) << "the tests ended by a signal";
  ASSERT_NE(WEXITSTATUS(status), 127) << "cannot run the tests again";
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(root.path)) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_TRUE(left.empty()) << "left behind: " << ::testing::PrintToString(left);
}

}  // namespace
