// Series whose files store their groups each way writers do, read through
// the dlopened bundle (group_files.py): link-message groups under a version-0
// superblock, symbol-table groups under a version-2 superblock, both styles
// in one file, external links from one style into the other, and a master
// whose data_NNNNNN links include two names of one hash, counted without
// nimages. Header values and frames are compared pixel for pixel with the
// reference computed from what h5py reads, serially and from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Manifest.h"
#include "bundle/BundleHost.h"
#include "bundle/SeriesCheck.h"

namespace {

using bundle::Call;
using bundle::Header;
using bundle::Host;

constexpr int kThreads = 6;

std::map<std::string, std::vector<testdata::Line>> framesBySeries() {
  std::map<std::string, std::vector<testdata::Line>> frames;
  for (const auto& line : testdata::lines("groupframe")) frames[line["name"]].push_back(line);
  return frames;
}

// The frames of a series' lines read serially; returns the frames served
// with the reference pixels.
int readSerially(Host& host, const testdata::Line& series,
                 const std::vector<testdata::Line>& frames, const Header& h) {
  const std::string master = testdata::file(series["master"]);
  int served = 0;
  for (const auto& frame : frames) {
    SCOPED_TRACE("frame " + frame["number"]);
    std::vector<int> pixels(static_cast<size_t>(h.width) * h.height, 0x5a5a5a5a);
    const Call data = host.data(std::stoi(frame["number"]), pixels);
    if (bundle::checkFrameCall(data, frame, master, pixels)) ++served;
  }
  return served;
}

// Every thread reads every listed frame, each starting at another one, and
// compares flag and pixels with the reference; returns the mismatches.
int readFromThreads(Host& host, const std::vector<testdata::Line>& frames, const Header& h) {
  std::vector<std::vector<int>> reference(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i]["pixels"] != "-") reference[i] = bundle::expectedPixels(frames[i]["pixels"]);
  }
  const size_t count = static_cast<size_t>(h.width) * h.height;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<int> pixels(count);
      for (size_t k = 0; k < frames.size(); ++k) {
        const size_t i = (k + static_cast<size_t>(t)) % frames.size();
        std::fill(pixels.begin(), pixels.end(), -7);
        const int flag = host.dataQuiet(std::stoi(frames[i]["number"]), pixels.data());
        const bool same = flag == std::stoi(frames[i]["flag"]) &&
                          (flag != 0 || reference[i].empty() || pixels == reference[i]);
        if (!same) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  return wrong.load();
}

// The series' header as the manifest line says, then its listed frames
// read serially and from several threads at once.
void checkSeries(Host& host, const testdata::Line& series,
                 const std::vector<testdata::Line>& frames) {
  SCOPED_TRACE("series " + series["name"]);
  ASSERT_FALSE(frames.empty());
  Header h;
  const Call header = bundle::openAndCheckHeader(host, series, testdata::file(series["master"]), h);
  if (header.flag == 0) {  // a failed header is reported by the check above
    EXPECT_GT(readSerially(host, series, frames, h), 0);
    EXPECT_EQ(readFromThreads(host, frames, h), 0);
  }
  host.close();
}

// The master whose data_NNNNNN links include two names of one hash, the
// last of the pair at data_174596: its header surveys every link.
constexpr const char* kCollidingLinks = "groups_colliding_links";

TEST(GroupStylesConcurrency, EveryWaysSeriesReadsAsTheReferenceSaysFromOneAndSeveralThreads) {
  const std::vector<testdata::Line> all = testdata::lines("groupseries");
  ASSERT_GT(all.size(), 1u);
  auto frames = framesBySeries();
  for (const auto& series : all) {
    if (series["name"] != kCollidingLinks) checkSeries(Host::get(), series, frames[series["name"]]);
  }
}

// Both files of the pair serve their frames, and without nimages the frames
// are counted through every link (the manifest's frame count).
TEST(GroupStyles, DataLinksOfOneHashAreAllFoundAndCounted) {
  auto frames = framesBySeries();
  int seen = 0;
  for (const auto& series : testdata::lines("groupseries")) {
    if (series["name"] != kCollidingLinks) continue;
    ++seen;
    checkSeries(Host::get(), series, frames[series["name"]]);
  }
  EXPECT_EQ(seen, 1);
}

}  // namespace
