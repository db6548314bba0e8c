// The entry points' open-file state, through the dlopened bundle.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "bundle/BundleHost.h"

namespace {

using bundle::Call;
using bundle::Header;
using bundle::Host;

const std::string kBanner = "This is tamrix 1.3.1 (Copyright 2026 the h5toxds developers)\n";

// Bytes that begin as an HDF5 file does: enough to open, not to read.
const std::string kSignatureOnly = std::string("\x89HDF\r\n\x1a\n", 8) + "no superblock";

std::string writeFile(const std::string& name, const std::string& contents) {
  std::string path = std::string("/tmp/h5toxds-test-") + std::to_string(getpid()) + "-" + name;
  std::ofstream(path, std::ios::binary) << contents;
  return path;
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
    std::string path = writeFile("plain", kSignatureOnly);
    ASSERT_EQ(host.open(path).flag, 0);
    host.close();
  }
}

TEST_F(EntryPoints, MissingFileReportsErrorNumberAndLeavesPluginClosed) {
  Call call = host.open("/nonexistent/master.h5");
  EXPECT_EQ(call.flag, -4);
  EXPECT_EQ(call.out, kBanner);
  EXPECT_EQ(call.err,
            "TAMRIX ERROR: OPENING FILE RETURNED ERROR CODE: 2\n"
            "TAMRIX ERROR: CANNOT OPEN /nonexistent/master.h5\n");
  EXPECT_TRUE(bundle::infoIsFixed(call));
  // Nothing stays open: a good file opens next.
  Call again = host.open(writeFile("plain", kSignatureOnly));
  EXPECT_EQ(again.flag, 0);
  EXPECT_EQ(again.err, "");
}

TEST_F(EntryPoints, FilesThatAreNotHdf5AreNamedAsSuch) {
  for (const std::string& contents : {std::string(), std::string("plain text\n")}) {
    std::string path = writeFile("empty", contents);
    Call call = host.open(path);
    EXPECT_EQ(call.flag, -4);
    EXPECT_EQ(call.err, "TAMRIX ERROR: " + path + " IS NOT AN HDF5 FILE\n");
    EXPECT_TRUE(bundle::infoIsFixed(call));
    Header h;
    EXPECT_EQ(host.header(h).err, "TAMRIX ERROR: NO FILE HAS BEEN OPENED YET\n");
  }
}

TEST_F(EntryPoints, SecondOpenIsRefusedAndFirstStaysOpen) {
  std::string path = writeFile("plain", kSignatureOnly);
  Call first = host.open(path);
  EXPECT_EQ(first.flag, 0);
  EXPECT_EQ(first.out, kBanner);
  EXPECT_EQ(first.err, "");
  Call second = host.open(path);
  EXPECT_EQ(second.flag, -4);
  EXPECT_EQ(second.out, kBanner);
  EXPECT_EQ(second.err, "TAMRIX ERROR: CAN ONLY OPEN ONE FILE AT A TIME \n");
  EXPECT_TRUE(bundle::infoIsFixed(second));
  // The first file is still open: the header call gets past the open check
  // and fails on the contents instead.
  Header h;
  Call header = host.header(h);
  EXPECT_NE(header.flag, 0);
  EXPECT_EQ(header.err.find("NO FILE HAS BEEN OPENED YET"), std::string::npos);
}

TEST_F(EntryPoints, CloseTwiceAndOpenCloseOpen) {
  host.close();
  host.close();
  std::string path = writeFile("plain", kSignatureOnly);
  Call first = host.open(path);
  host.close();
  host.close();
  Call second = host.open(path);
  EXPECT_EQ(first.flag, 0);
  EXPECT_EQ(second.flag, 0);
  EXPECT_EQ(first.out + second.out, kBanner + kBanner);
}

}  // namespace
