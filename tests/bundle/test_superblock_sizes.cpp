// Series in files of 2-, 4- and 8-byte offsets and lengths, each pair under
// both libver bounds (size_files.py), read through the dlopened bundle: the
// header values and every frame compared with the reference the generator
// computed from what h5py reads, for a detector-layout master (groups of
// either style, dense links, external links, data files of every chunk
// index libhdf5 writes there, contiguous and compact frames, dense
// attributes) and an NXmx master over the same files (a variable-length
// string, a chunked mask, a virtual dataset), also from several threads at
// once; and the XDS.INP writer's values of each master.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Manifest.h"
#include "bundle/BundleHost.h"
#include "bundle/SeriesCheck.h"
#include "bundle/ToolRun.h"

namespace {

using bundle::Call;
using bundle::Header;
using bundle::Host;

}  // namespace

TEST(SuperblockSizes, EverySeriesReadsAsTheReferenceSays) {
  const auto series = testdata::lines("sizesseries");
  std::map<std::string, std::vector<testdata::Line>> frames;
  for (const auto& line : testdata::lines("sizesframe")) frames[line["name"]].push_back(line);
  // Six pairs of sizes, two libver bounds, two masters each.
  ASSERT_EQ(series.size(), 24u);
  Host& host = Host::get();
  for (const auto& line : series) {
    SCOPED_TRACE("series " + line["name"]);
    const std::string master = testdata::file(line["master"]);
    Header h;
    ASSERT_EQ(bundle::openAndCheckHeader(host, line, master, h).flag, 0);
    ASSERT_FALSE(frames[line["name"]].empty());
    const size_t count = static_cast<size_t>(h.width) * h.height;
    for (const auto& frame : frames[line["name"]]) {
      SCOPED_TRACE("frame " + frame["number"]);
      std::vector<int> pixels(count, 0x5a5a5a5a);
      const Call data = host.data(std::stoi(frame["number"]), pixels);
      EXPECT_EQ(data.flag, std::stoi(frame["flag"])) << data.err;
      if (frame["stderr"] != "-") {
        EXPECT_EQ(data.err, bundle::expectedText(frame["stderr"], master));
      }
      if (frame["pixels"] != "-" && data.flag == 0) {
        EXPECT_EQ(pixels, bundle::expectedPixels(frame["pixels"]));
      }
    }
    host.close();
  }
}

// The XDS.INP writer reads the same files through the reader: the frame
// shape and count, the pixel sizes size_files.py writes (mm) and the first
// word of the detector's description, a variable-length string.
TEST(SuperblockSizes, TheInpToolReadsEveryMastersValues) {
  for (const auto& line : testdata::lines("sizesseries")) {
    SCOPED_TRACE("series " + line["name"]);
    const bool nxmx =
        line["name"].size() > 5 && line["name"].compare(line["name"].size() - 5, 5, "_nxmx") == 0;
    const bundle::ToolRun run =
        bundle::runProgram(H5TOXDS_INP_TOOL, {testdata::file(line["master"])});
    ASSERT_NE(run.status, -1) << run.err;
    for (const std::string& want :
         {"\nNX=" + line["width"] + "\n", "\nNY=" + line["height"] + "\n",
          "\nDATA_RANGE=1 " + line["frames"] + "\n",
          std::string(nxmx ? "\nQX=0.172\nQY=0.075\n" : "\nQX=0.075\nQY=0.15\n"),
          std::string("\nDETECTOR=TESSERA ")}) {
      EXPECT_NE(run.out.find(want), std::string::npos) << want << run.err;
    }
  }
}

// Every series read from four threads at once through one bundle, each
// thread from its own start, every frame and the one after the last:
// every call gives the reference's flag and pixels (the data files' kept
// datasets, the thread's last chunk and the virtual dataset's sources
// shared between threads at every size of offsets and lengths).
TEST(SuperblockSizesConcurrency, FourThreadsReadEverySeries) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 4;
  const auto series = testdata::lines("sizesseries");
  ASSERT_EQ(series.size(), 24u);
  Host& host = Host::get();
  for (const auto& line : series) {
    SCOPED_TRACE("series " + line["name"]);
    const bundle::SeriesFacts facts = bundle::loadSeries(line["name"], "sizes");
    host.close();
    ASSERT_EQ(host.open(testdata::file(facts.masterRelative)).flag, 0);
    Header h;
    ASSERT_EQ(host.header(h).flag, 0);
    ASSERT_EQ(h.frameCount, facts.frameCount);
    ASSERT_FALSE(facts.reference.empty());
    int differences = 0, served = 0;
    bundle::readFromThreads(host, facts, kThreads, kRounds, differences, served);
    EXPECT_EQ(differences, 0);
    EXPECT_EQ(served, kThreads * kRounds * static_cast<int>(facts.reference.size()));
    host.close();
  }
}
