// Virtual datasets read as libhdf5 reads them (vds_reads.py): source names
// as patterns, unmapped parts, sources of another numeric type, unlimited
// selections over unlimited sources. Each series' header and frames, read
// one by one, are checked with every other series in test_series.cpp; here
// they are read from many threads at once, and the masters libhdf5 refuses
// are refused by the header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Manifest.h"
#include "bundle/BundleHost.h"
#include "bundle/ScratchSeries.h"
#include "bundle/SeriesCheck.h"

namespace {

using bundle::Call;
using bundle::Header;
using bundle::Host;

}  // namespace

// Eight threads read every frame of each series, each from its own start and
// over and over: each frame as h5py reads it through the virtual dataset.
TEST(VdsReads, EightThreadsReadEachSeriesAsTheReferenceSays) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 4;
  const auto lines = testdata::lines("vdsthreads");
  ASSERT_FALSE(lines.empty());
  Host& host = Host::get();
  for (const auto& line : lines) {
    SCOPED_TRACE(line["name"]);
    const bundle::SeriesFacts facts = bundle::loadSeries(line["name"]);
    ASSERT_GT(facts.frameCount, 0);
    host.close();
    ASSERT_EQ(host.open(testdata::file(facts.masterRelative)).flag, 0);
    Header h;
    ASSERT_EQ(host.header(h).flag, 0);
    ASSERT_EQ(h.frameCount, facts.frameCount);
    int differences = 0, served = 0;
    bundle::readFromThreads(host, facts, kThreads, kRounds, differences, served);
    EXPECT_EQ(differences, 0);
    EXPECT_EQ(served, kThreads * kRounds * static_cast<int>(facts.reference.size()));
    host.close();
  }
}

// Masters whose virtual dataset libhdf5 refuses to open: the header fails
// with one line that names what is refused, never a frame served.
TEST(VdsReads, MastersLibhdf5RefusesAreRefusedByTheHeader) {
  const auto lines = testdata::lines("vdsrefused");
  ASSERT_FALSE(lines.empty());
  Host& host = Host::get();
  for (const auto& line : lines) {
    SCOPED_TRACE(line["name"]);
    host.close();
    ASSERT_EQ(host.open(testdata::file(line["master"])).flag, 0);
    Header h;
    const Call header = host.header(h);
    EXPECT_EQ(header.flag, -4);
    EXPECT_NE(header.err.find(line["message"]), std::string::npos) << header.err;
    EXPECT_EQ(std::count(header.err.begin(), header.err.end(), '\n'), 1) << header.err;
    std::vector<int> pixels(16, 7);
    EXPECT_EQ(host.data(1, pixels).flag, -2);
    host.close();
  }
}

// An unlimited selection over an unlimited source: a frame its source does
// not hold yet is refused as a live series' frame is, and served once the
// source has grown (the file replaced by a longer one), without a new
// header.
TEST(VdsReads, UnlimitedSourceGrowsUnderTheOpenSeries) {
  const auto lines = testdata::lines("vdsgrown");
  ASSERT_FALSE(lines.empty());
  Host& host = Host::get();
  for (const auto& line : lines) {
    SCOPED_TRACE(line["name"]);
    const bundle::SeriesFacts facts = bundle::loadSeries(line["name"]);
    const bundle::ScratchSeries scratch(facts);
    host.close();
    ASSERT_EQ(host.open(scratch.master).flag, 0);
    Header h;
    ASSERT_EQ(host.header(h).flag, 0);
    const int frame = std::stoi(line["frame"]);
    std::vector<int> pixels(static_cast<size_t>(h.width) * h.height);
    const Call before = host.data(frame, pixels);
    EXPECT_EQ(before.flag, -2);
    EXPECT_EQ(before.err, "TAMRIX ERROR: CANNOT OPEN FRAME " + line["frame"] + "\n");
    ASSERT_EQ(
        std::rename(scratch.path(line["grown"]).c_str(), scratch.path(line["source"]).c_str()), 0);
    const Call after = host.data(frame, pixels);
    EXPECT_EQ(after.flag, 0) << after.err;
    EXPECT_EQ(pixels, bundle::expectedPixels(line["pixels"]));
    // The frames served before are served as before.
    for (const auto& [number, reference] : facts.reference) {
      ASSERT_EQ(host.data(number, pixels).flag, 0);
      EXPECT_EQ(pixels, reference) << "frame " << number;
    }
    host.close();
  }
}
