// A series' manifest line and its frames' lines against what the bundle
// gives: the texts and pixels the lines hold, and the header of the series
// opened afresh.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Manifest.h"
#include "bundle/BundleHost.h"
#include "bundle/ScratchSeries.h"

namespace bundle {

// The manifest writes line ends as the two characters \n and the master
// file's name as {MASTER}.
inline std::string expectedText(const std::string& field, const std::string& master) {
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

// A frame's pixels as the generator wrote them to `bin`.
inline std::vector<int> expectedPixels(const std::string& bin) {
  std::string bytes = testdata::bytes(bin);
  std::vector<int> pixels(bytes.size() / sizeof(int));
  std::memcpy(pixels.data(), bytes.data(), bytes.size());
  return pixels;
}

// Opens `master` afresh and reads its header into `h`: the open succeeds,
// the header call gives the series line's flag and, where the line has one,
// its text, and on success the line's header values. Returns the header
// call.
inline Call openAndCheckHeader(Host& host, const testdata::Line& series, const std::string& master,
                               Header& h) {
  host.close();
  Call open = host.open(master);
  EXPECT_EQ(open.flag, 0) << open.err;
  Call header = host.header(h);
  EXPECT_EQ(header.flag, std::stoi(series["flag"])) << header.err;
  if (series["stderr"] != "-") {
    EXPECT_EQ(header.err, expectedText(series["stderr"], master));
  }
  if (header.flag == 0) {
    EXPECT_EQ(h.width, std::stoi(series["width"]));
    EXPECT_EQ(h.height, std::stoi(series["height"]));
    EXPECT_EQ(h.bytesPerPixel, std::stoi(series["bytes_per_pixel"]));
    EXPECT_FLOAT_EQ(h.xPixelSize, std::stof(series["x_pixel_size"]));
    EXPECT_FLOAT_EQ(h.yPixelSize, std::stof(series["y_pixel_size"]));
    EXPECT_EQ(h.frameCount, std::stoi(series["frames"]));
  }
  return header;
}

// Checks `data`, the call that read the frame of the manifest line `frame`
// into `pixels`: the line's flag, its text where it has one and, where the
// frame is served, its pixels. Returns whether the pixels were compared.
inline bool checkFrameCall(const Call& data, const testdata::Line& frame, const std::string& master,
                           const std::vector<int>& pixels) {
  EXPECT_EQ(data.flag, std::stoi(frame["flag"])) << data.err;
  if (frame["stderr"] != "-") {
    EXPECT_EQ(data.err, expectedText(frame["stderr"], master));
  }
  if (frame["pixels"] == "-" || data.flag != 0) return false;
  EXPECT_EQ(pixels, expectedPixels(frame["pixels"]));
  return true;
}

// `threads` threads read every frame of the series `facts` describes, opened
// in `host` with its header read, and the frame after its last, `rounds`
// times over, each thread from its own start while the others read: counts
// the calls that give other than the facts say (a flag, or pixels of a frame
// served) in `differences` and the frames served as they say in `served`.
inline void readFromThreads(Host& host, const SeriesFacts& facts, int threads, int rounds,
                            int& differences, int& served) {
  const size_t pixelCount = static_cast<size_t>(facts.width) * facts.height;
  std::atomic<int> wrong{0}, right{0};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      std::vector<int> pixels(pixelCount);
      for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i <= facts.frameCount; ++i) {
          const int frame = 1 + (i + t * 3 + round) % (facts.frameCount + 1);
          std::fill(pixels.begin(), pixels.end(), -7);
          const int flag = host.dataQuiet(frame, pixels.data());
          const auto expected = facts.reference.find(frame);
          if (expected == facts.reference.end()) {
            if (flag != facts.flags.at(frame)) ++wrong;
          } else if (flag != 0 || pixels != expected->second) {
            ++wrong;
          } else {
            ++right;
          }
        }
      }
    });
  }
  for (auto& thread : running) thread.join();
  differences = wrong.load();
  served = right.load();
}

}  // namespace bundle
