// Whole series as a detector writes them, read through the dlopened bundle:
// header values and every frame compared pixel for pixel with the reference
// the generator computed from what h5py reads, with the lines and flags of
// every failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Manifest.h"
#include "TempPath.h"
#include "bundle/BundleHost.h"
#include "bundle/SeriesCheck.h"

namespace {

using bundle::Call;
using bundle::Header;
using bundle::Host;

std::map<std::string, std::vector<testdata::Line>> framesBySeries() {
  std::map<std::string, std::vector<testdata::Line>> frames;
  for (const auto& line : testdata::lines("frame")) frames[line["name"]].push_back(line);
  return frames;
}

// Opens `master`, reads the header and the listed frames, and checks each
// against its manifest line. `between` runs after the header call.
int checkSeries(
    const testdata::Line& series, const std::string& master,
    const std::vector<testdata::Line>& frames, const std::function<void()>& between = [] {}) {
  Host& host = Host::get();
  int compared = 0;
  Header h;
  Call header = bundle::openAndCheckHeader(host, series, master, h);
  EXPECT_TRUE(bundle::infoIsFixed(header));
  if (header.flag != 0) {
    EXPECT_EQ(h.width, -7) << "outputs are written only on success";
  }
  between();
  size_t count = header.flag == 0 ? static_cast<size_t>(h.width) * h.height : 16;
  for (const auto& frame : frames) {
    SCOPED_TRACE("frame " + frame["number"]);
    std::vector<int> pixels(count, 0x5a5a5a5a);
    Call data = host.data(std::stoi(frame["number"]), pixels);
    EXPECT_TRUE(bundle::infoIsFixed(data));
    if (bundle::checkFrameCall(data, frame, master, pixels)) ++compared;
    if (data.flag != 0) {
      EXPECT_FALSE(data.err.empty());
    }
  }
  host.close();
  return compared;
}

}  // namespace

TEST(Series, EveryGeneratedSeriesReadsAsTheReferenceSays) {
  auto series = testdata::lines("series");
  ASSERT_GT(series.size(), 30u);
  std::map<std::string, bool> deleted;
  for (const auto& line : testdata::lines("delete")) deleted[line["name"]] = true;
  auto frames = framesBySeries();
  int compared = 0;
  for (const auto& line : series) {
    if (deleted.count(line["name"])) continue;
    SCOPED_TRACE("series " + line["name"]);
    compared += checkSeries(line, testdata::file(line["master"]), frames[line["name"]]);
  }
  EXPECT_GT(compared, 500);
}

// Frames of chunks that hold several frames, read in an order that goes back
// and forth between chunks and files: each is the frame asked for, whichever
// chunk the thread decoded last.
TEST(Series, FramesOfChunksOfSeveralFramesInAnyOrder) {
  auto frames = framesBySeries();
  int compared = 0;
  for (const auto& line : testdata::lines("series")) {
    if (line["name"].find("frames_per_chunk") == std::string::npos) continue;
    SCOPED_TRACE("series " + line["name"]);
    std::vector<testdata::Line> served;
    for (const auto& frame : frames[line["name"]]) {
      if (frame["flag"] == "0" && frame["pixels"] != "-") served.push_back(frame);
    }
    ASSERT_GT(served.size(), 8u);
    // Last to first, then the two halves interleaved.
    std::vector<testdata::Line> order(served.rbegin(), served.rend());
    const size_t half = served.size() / 2;
    for (size_t i = 0; i < half; ++i) {
      order.push_back(served[i]);
      order.push_back(served[half + i]);
    }
    Host& host = Host::get();
    Header h;
    ASSERT_EQ(bundle::openAndCheckHeader(host, line, testdata::file(line["master"]), h).flag, 0);
    std::vector<int> pixels(static_cast<size_t>(h.width) * h.height);
    for (const auto& frame : order) {
      Call data = host.data(std::stoi(frame["number"]), pixels);
      ASSERT_EQ(data.flag, 0) << "frame " << frame["number"] << ": " << data.err;
      EXPECT_EQ(pixels, bundle::expectedPixels(frame["pixels"])) << "frame " << frame["number"];
      ++compared;
    }
    host.close();
  }
  EXPECT_GT(compared, 100);
}

// A data file deleted after the header: its frames fail with the system's
// error number, the frames of the other data files are still served.
TEST(Series, DataFileDeletedAfterTheHeader) {
  auto deletes = testdata::lines("delete");
  ASSERT_FALSE(deletes.empty());
  auto frames = framesBySeries();
  for (const auto& del : deletes) {
    SCOPED_TRACE("series " + del["name"]);
    const testdata::Line* series = nullptr;
    auto all = testdata::lines("series");
    for (const auto& line : all) {
      if (line["name"] == del["name"]) series = &line;
    }
    ASSERT_NE(series, nullptr);
    namespace fs = std::filesystem;
    testdata::TempDir dir("h5toxds-series-");
    fs::path source = fs::path(testdata::file((*series)["master"])).parent_path();
    fs::copy(source, dir.path, fs::copy_options::recursive);
    fs::path master = fs::path(dir.path) / fs::path((*series)["master"]).filename();
    fs::path victim = fs::path(dir.path) / fs::path(del["file"]).filename();
    EXPECT_GT(
        checkSeries(*series, master.string(), frames[del["name"]], [&] { fs::remove(victim); }), 0);
  }
}

TEST(Series, FrameBeforeHeaderAndFrameNumbersBelowOne) {
  auto series = testdata::lines("series");
  ASSERT_FALSE(series.empty());
  Host& host = Host::get();
  host.close();
  ASSERT_EQ(host.open(testdata::file(series[0]["master"])).flag, 0);
  std::vector<int> pixels(16, 7);
  Call early = host.data(1, pixels);
  EXPECT_EQ(early.flag, -2);
  EXPECT_EQ(early.err, "TAMRIX ERROR: NO HEADER READ YET, plugin_get_header MUST SUCCEED FIRST\n");
  EXPECT_EQ(pixels[0], 7);
  Header h;
  ASSERT_EQ(host.header(h).flag, 0);
  pixels.assign(static_cast<size_t>(h.width) * h.height, 7);
  for (int f : {0, -3}) {
    Call call = host.data(f, pixels);
    EXPECT_EQ(call.flag, -2);
    EXPECT_EQ(call.err, "TAMRIX ERROR: Framenumbers start from 1\n");
  }
  EXPECT_EQ(pixels[0], 7);
  // A second header call gives the same values.
  Header again;
  ASSERT_EQ(host.header(again).flag, 0);
  EXPECT_EQ(again.width, h.width);
  EXPECT_EQ(again.frameCount, h.frameCount);
  host.close();
}

// nimages x ntrigger past what the host's 32-bit frame count holds: the
// header is refused with one line naming both numbers, not served with a
// count cut to 32 bits.
TEST(Series, FrameCountPast32BitsIsRefused) {
  const struct {
    const char* series;
    std::vector<std::string> numbers;
  } kCounts[] = {
      {"new_frame_count_past_32_bits", {"3000000000"}},
      {"old_frame_count_product_past_32_bits", {"100000", "30000"}},
  };
  Host& host = Host::get();
  for (const auto& count : kCounts) {
    SCOPED_TRACE(count.series);
    host.close();
    std::string master;
    for (const auto& line : testdata::lines("series")) {
      if (line["name"] == count.series) master = testdata::file(line["master"]);
    }
    ASSERT_FALSE(master.empty());
    ASSERT_EQ(host.open(master).flag, 0);
    Header h;
    Call header = host.header(h);
    EXPECT_EQ(header.flag, -4);
    EXPECT_EQ(h.frameCount, -7);
    EXPECT_TRUE(!header.err.empty() && header.err.back() == '\n' &&
                header.err.find('\n') == header.err.size() - 1)
        << "not one line: " << header.err;
    EXPECT_EQ(header.err.rfind("TAMRIX ERROR: ", 0), 0u) << header.err;
    EXPECT_NE(header.err.find("DOES NOT FIT"), std::string::npos) << header.err;
    for (const auto& number : count.numbers) {
      EXPECT_NE(header.err.find(number), std::string::npos) << number << ": " << header.err;
    }
    host.close();
  }
}
