// plugin_get_header called from several threads at once, while other
// threads read frames: every header is the series' own, every frame served
// is the stored one with the mask applied, whichever header's mask the frame
// call holds, and a header's mask is never written while a frame still
// reads it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Manifest.h"
#include "bundle/BundleHost.h"
#include "bundle/ScratchSeries.h"

namespace {

using bundle::Host;

// A dense mask (half its pixels masked, in blocks of every kind): a frame
// read with another mask, or a mask half written, differs from the
// reference.
TEST(ConcurrencyHeaders, HeadersFromSeveralThreadsWhileFramesAreRead) {
  const bundle::SeriesFacts facts = bundle::loadSeries("new_mask_dense_bshuf_u4be_default");
  ASSERT_FALSE(facts.reference.empty());
  const size_t pixelCount = static_cast<size_t>(facts.width) * facts.height;
  Host& host = Host::get();
  host.close();
  ASSERT_EQ(host.open(testdata::file(facts.masterRelative)).flag, 0);
  bundle::Header first;
  ASSERT_EQ(host.header(first).flag, 0);

  std::atomic<long> headers{0}, badHeaders{0}, served{0}, wrong{0}, badFlags{0};
  std::atomic<int> headerThreadsLeft{4};
  std::string out, err;
  {
    bundle::Redirected streams;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int call = 0; call < 25; ++call) {
          int info[1024], flag = 12345, width = 0, height = 0, bpp = 0, frames = 0;
          float xps = 0, yps = 0;
          host.headerFn(&width, &height, &bpp, &xps, &yps, &frames, info, &flag);
          ++headers;
          if (flag != 0 || width != facts.width || height != facts.height ||
              frames != facts.frameCount) {
            ++badHeaders;
          }
        }
        --headerThreadsLeft;
      });
    }
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        std::vector<int> pixels(pixelCount);
        uint32_t state = 0x2545f491u * static_cast<uint32_t>(t + 1);
        while (headerThreadsLeft > 0) {
          state ^= state << 13;
          state ^= state >> 17;
          state ^= state << 5;
          const int frame = 1 + static_cast<int>(state % facts.frameCount);
          if (host.dataQuiet(frame, pixels.data()) != 0) {
            ++badFlags;
          } else {
            ++served;
            if (pixels != facts.reference.at(frame)) ++wrong;
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    streams.finish(out, err);
  }
  host.close();
  EXPECT_EQ(headers.load(), 100);
  EXPECT_EQ(badHeaders.load(), 0);
  EXPECT_EQ(badFlags.load(), 0) << err;
  EXPECT_EQ(wrong.load(), 0) << "frames served with other pixels";
  EXPECT_GT(served.load(), 0);
}

}  // namespace
