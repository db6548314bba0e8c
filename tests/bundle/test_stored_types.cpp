// Series of every stored number type, read through the dlopened bundle:
// frames of integers and floats of each size and byte order, pixel masks,
// counts and pixel sizes read by value, each compared with the reference the
// generator computed with numpy from what h5py reads (typed_series.py).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Manifest.h"
#include "bundle/BundleHost.h"

namespace {

using bundle::Call;
using bundle::Header;
using bundle::Host;

std::string expectedText(const std::string& field, const std::string& master) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field.compare(i, 2, "\\n") == 0) {
      text += '\n';
      ++i;
    } else if (field.compare(i, 8, "{MASTER}") == 0) {
      text += master;
      i += 7;
    } else {
      text += field[i];
    }
  }
  return text;
}

std::vector<int> expectedPixels(const std::string& bin) {
  std::string bytes = testdata::bytes(bin);
  std::vector<int> pixels(bytes.size() / sizeof(int));
  std::memcpy(pixels.data(), bytes.data(), bytes.size());
  return pixels;
}

// The frames of one series that match their manifest lines (flag, pixels,
// error text) and those that do not; `report` adds a failure for each
// mismatch.
struct FrameTally {
  int matched = 0;
  int differed = 0;
};

FrameTally checkSeries(const testdata::Line& series, const std::vector<testdata::Line>& frames,
                       bool report) {
  const std::string master = testdata::file(series[2]);
  Host& host = Host::get();
  host.close();
  Call open = host.open(master);
  EXPECT_EQ(open.flag, 0) << open.err;
  Header h;
  Call header = host.header(h);
  EXPECT_EQ(header.flag, std::stoi(series[3])) << header.err;
  if (series[10] != "-") {
    EXPECT_EQ(header.err, expectedText(series[10], master));
  }
  FrameTally tally;
  if (header.flag != 0) {
    host.close();
    return tally;
  }
  EXPECT_EQ(h.width, std::stoi(series[4]));
  EXPECT_EQ(h.height, std::stoi(series[5]));
  EXPECT_EQ(h.bytesPerPixel, std::stoi(series[6]));
  EXPECT_FLOAT_EQ(h.xPixelSize, std::stof(series[7]));
  EXPECT_FLOAT_EQ(h.yPixelSize, std::stof(series[8]));
  EXPECT_EQ(h.frameCount, std::stoi(series[9]));
  const size_t count = static_cast<size_t>(h.width) * h.height;
  for (const auto& frame : frames) {
    SCOPED_TRACE("frame " + frame[2]);
    std::vector<int> pixels(count, 0x5a5a5a5a);
    Call data = host.data(std::stoi(frame[2]), pixels);
    bool same = data.flag == std::stoi(frame[3]) &&
                (frame[5] == "-" || data.err == expectedText(frame[5], master)) &&
                (frame[4] == "-" || data.flag != 0 || pixels == expectedPixels(frame[4]));
    if (same) {
      ++tally.matched;
      continue;
    }
    ++tally.differed;
    if (!report) continue;
    EXPECT_EQ(data.flag, std::stoi(frame[3])) << data.err;
    if (frame[5] != "-") {
      EXPECT_EQ(data.err, expectedText(frame[5], master));
    }
    if (frame[4] != "-" && data.flag == 0) {
      const std::vector<int> want = expectedPixels(frame[4]);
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
  for (const auto& line : testdata::lines("typedframe")) frames[line[1]].push_back(line);
  std::set<std::string> named;
  int compared = 0;
  for (const auto& line : series) {
    SCOPED_TRACE("series " + line[1]);
    named.insert(line[1]);
    const FrameTally tally = checkSeries(line, frames[line[1]], true);
    compared += tally.matched;
  }
  EXPECT_GT(compared, 200);
}
