// Series of every stored number type, read through the dlopened bundle:
// frames of integers and floats of each size and byte order, pixel masks,
// counts and pixel sizes read by value, each compared with the reference the
// generator computed with numpy from what h5py reads (typed_series.py).
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Manifest.h"
#include "bundle/BundleHost.h"
#include "bundle/SeriesCheck.h"

namespace {

using bundle::Call;
using bundle::Header;
using bundle::Host;

// The frames of one series that match their manifest lines (flag, pixels,
// error text) and those that do not; `report` adds a failure for each
// mismatch.
struct FrameTally {
  int matched = 0;
  int differed = 0;
};

FrameTally checkSeries(const testdata::Line& series, const std::vector<testdata::Line>& frames,
                       bool report) {
  const std::string master = testdata::file(series["master"]);
  Host& host = Host::get();
  Header h;
  Call header = bundle::openAndCheckHeader(host, series, master, h);
  FrameTally tally;
  if (header.flag != 0) {
    host.close();
    return tally;
  }
  const size_t count = static_cast<size_t>(h.width) * h.height;
  for (const auto& frame : frames) {
    SCOPED_TRACE("frame " + frame["number"]);
    std::vector<int> pixels(count, 0x5a5a5a5a);
    Call data = host.data(std::stoi(frame["number"]), pixels);
    bool same =
        data.flag == std::stoi(frame["flag"]) &&
        (frame["stderr"] == "-" || data.err == bundle::expectedText(frame["stderr"], master)) &&
        (frame["pixels"] == "-" || data.flag != 0 ||
         pixels == bundle::expectedPixels(frame["pixels"]));
    if (same) {
      ++tally.matched;
      continue;
    }
    ++tally.differed;
    if (!report) continue;
    EXPECT_EQ(data.flag, std::stoi(frame["flag"])) << data.err;
    if (frame["stderr"] != "-") {
      EXPECT_EQ(data.err, bundle::expectedText(frame["stderr"], master));
    }
    if (frame["pixels"] != "-" && data.flag == 0) {
      const std::vector<int> want = bundle::expectedPixels(frame["pixels"]);
      int shown = 0;
      for (size_t i = 0; i < count && shown < 5; ++i) {
        if (pixels[i] != want[i]) {
          ++shown;
          ADD_FAILURE() << "pixel " << i << ": " << pixels[i] << ", expected " << want[i];
        }
      }
    }
  }
  host.close();
  return tally;
}

}  // namespace

TEST(StoredTypes, EveryTypedSeriesReadsAsTheReferenceSays) {
  const auto series = testdata::lines("typedseries");
  ASSERT_GT(series.size(), 50u);
  std::map<std::string, std::vector<testdata::Line>> frames;
  for (const auto& line : testdata::lines("typedframe")) frames[line["name"]].push_back(line);
  std::set<std::string> named;
  int compared = 0;
  for (const auto& line : series) {
    SCOPED_TRACE("series " + line["name"]);
    named.insert(line["name"]);
    const FrameTally tally = checkSeries(line, frames[line["name"]], true);
    compared += tally.matched;
  }
  EXPECT_GT(compared, 200);
}

// Frames, masks, image counts and image numbers stored as integers of
// reduced precision at bit offsets (type_files.py): each series read first
// frame by frame, then from four threads at once, as the reference says.
TEST(StoredTypes, ReducedIntegerSeriesReadAsTheReferenceSays) {
  const auto series = testdata::lines("typesseries");
  ASSERT_EQ(series.size(), 5u);
  std::map<std::string, std::vector<testdata::Line>> frames;
  for (const auto& line : testdata::lines("typesframe")) frames[line["name"]].push_back(line);
  for (const auto& line : series) {
    SCOPED_TRACE("series " + line["name"]);
    ASSERT_FALSE(frames[line["name"]].empty());
    const FrameTally tally = checkSeries(line, frames[line["name"]], true);
    EXPECT_EQ(tally.differed, 0);

    Host& host = Host::get();
    Header h;
    ASSERT_EQ(bundle::openAndCheckHeader(host, line, testdata::file(line["master"]), h).flag, 0);
    std::vector<std::pair<int, std::vector<int>>> served;
    for (const auto& frame : frames[line["name"]]) {
      if (frame["flag"] == "0" && frame["pixels"] != "-") {
        served.emplace_back(std::stoi(frame["number"]), bundle::expectedPixels(frame["pixels"]));
      }
    }
    ASSERT_FALSE(served.empty());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t]() {
        std::vector<int> pixels(static_cast<size_t>(h.width) * h.height);
        for (size_t i = 0; i < 8 * served.size(); ++i) {
          const auto& frame = served[(i + static_cast<size_t>(t)) % served.size()];
          if (host.dataQuiet(frame.first, pixels.data()) != 0 || pixels != frame.second) ++wrong;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    host.close();
  }
}

// A pixel mask or a data file's frames in a dataset of a null dataspace (no
// elements): the header, or that file's frames, refused with a line; the
// other files' frames served.
TEST(StoredTypes, NullDataspacesAreRefusedWithALine) {
  const auto lines = testdata::lines("typesnull");
  ASSERT_EQ(lines.size(), 4u);
  Host& host = Host::get();
  std::string open;
  for (const auto& line : lines) {
    SCOPED_TRACE(line["name"] + " step " + line["frame"]);
    const std::string master = testdata::file(line["master"]);
    const int step = std::stoi(line["frame"]);
    Call call;
    if (step == 0) {
      host.close();
      ASSERT_EQ(host.open(master).flag, 0);
      Header h;
      call = host.header(h);
      open = line["name"];
    } else {
      ASSERT_EQ(open, line["name"]);
      std::vector<int> pixels(20 * 14);
      call = host.data(step, pixels);
    }
    EXPECT_EQ(call.flag, std::stoi(line["flag"])) << call.err;
    EXPECT_EQ(call.err, bundle::expectedText(line["stderr"], master));
  }
  host.close();
}
