// Series whose master and data files keep their messages once for many
// objects (committed datatypes, shared-message heaps behind list and B-tree
// indexes, under superblocks 2 and 3): the header, the mask and every frame
// read through the bundle from many threads at once, each frame pixel for
// pixel as the generator's reference from h5py.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Manifest.h"
#include "bundle/BundleHost.h"
#include "bundle/ScratchSeries.h"
#include "bundle/SeriesCheck.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 3;

TEST(SharedMessagesConcurrency, EverySharedSeriesReadsExactlyFromManyThreads) {
  int series = 0;
  for (const auto& line : testdata::lines("series")) {
    if (line["name"].rfind("shared_", 0) != 0) continue;
    ++series;
    SCOPED_TRACE("series " + line["name"]);
    const bundle::SeriesFacts facts = bundle::loadSeries(line["name"]);
    bundle::Host& host = bundle::Host::get();
    bundle::Header h;
    const std::string master = testdata::file(line["master"]);
    ASSERT_EQ(bundle::openAndCheckHeader(host, line, master, h).flag, 0);
    ASSERT_FALSE(facts.reference.empty());
    const size_t pixelCount = static_cast<size_t>(h.width) * h.height;
    std::atomic<int> differences{0};
    std::atomic<int> served{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::vector<int> pixels(pixelCount);
        for (int round = 0; round < kRounds; ++round) {
          // Each thread walks the frames from its own starting frame.
          const int count = static_cast<int>(facts.flags.size());
          for (int i = 0; i < count; ++i) {
            auto it = facts.flags.begin();
            std::advance(it, (i + t * 3 + round) % count);
            const int frame = it->first;
            std::fill(pixels.begin(), pixels.end(), -7);
            const int flag = host.dataQuiet(frame, pixels.data());
            if (flag != it->second) {
              ++differences;
            } else if (flag == 0) {
              if (pixels != facts.reference.at(frame)) ++differences;
              ++served;
            }
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    host.close();
    EXPECT_EQ(differences.load(), 0);
    EXPECT_EQ(served.load(), kThreads * kRounds * static_cast<int>(facts.reference.size()));
  }
  EXPECT_GT(series, 0);
}

}  // namespace
