// plugin_get_data from many host threads at once, checked frame by frame
// against a serial read of the same series done first: several threads on
// one frame, on frames of one data file, and on different data files.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "bundle/BundleHost.h"
#include "bundle/ScratchSeries.h"

namespace {

using bundle::Host;

constexpr int kThreads = 24;

// Threads wait here until all have arrived, so that the calls of a round
// overlap.
class Barrier {
 public:
  explicit Barrier(int count) : count(count) {}
  void arriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex);
    const int round = generation;
    if (++arrived == count) {
      arrived = 0;
      ++generation;
      condition.notify_all();
      return;
    }
    condition.wait(lock, [&] { return generation != round; });
  }

 private:
  std::mutex mutex;
  std::condition_variable condition;
  const int count;
  int arrived = 0;
  int generation = 0;
};

// What a serial read gave for one frame.
struct Served {
  int flag = 12345;
  std::vector<int> pixels;
};

// A series opened through the bundle, its header read, and every frame
// (and the first beyond) read once from one thread.
class OpenSeries {
 public:
  OpenSeries(const std::string& name, int framesPerFile)
      : facts(bundle::loadSeries(name)), framesPerFile(framesPerFile) {
    host.close();
    EXPECT_EQ(host.open(testdata::file(facts.masterRelative)).flag, 0);
    bundle::Header h;
    EXPECT_EQ(host.header(h).flag, 0);
    EXPECT_EQ(h.width, facts.width);
    EXPECT_EQ(h.height, facts.height);
    pixelCount = static_cast<size_t>(h.width) * h.height;
    lastFrame = facts.frameCount + 1;
    for (int frame = 1; frame <= lastFrame; ++frame) {
      Served& served = serial[frame];
      served.pixels.assign(pixelCount, -7);
      served.flag = host.dataQuiet(frame, served.pixels.data());
      if (facts.reference.count(frame)) {
        EXPECT_EQ(served.flag, 0) << name << " frame " << frame;
        EXPECT_EQ(served.pixels, facts.reference.at(frame)) << name << " frame " << frame;
      } else {
        EXPECT_NE(served.flag, 0) << name << " frame " << frame;
      }
    }
  }
  ~OpenSeries() { host.close(); }

  // Reads `frame` and compares it with the serial read; false on a difference.
  bool readAndCompare(int frame, std::vector<int>& pixels) {
    const Served& expected = serial.at(frame);
    std::fill(pixels.begin(), pixels.end(), -7);
    int flag = host.dataQuiet(frame, pixels.data());
    if (flag != expected.flag) return false;
    return flag != 0 || pixels == expected.pixels;
  }

  int dataFiles() const { return (facts.frameCount + framesPerFile - 1) / framesPerFile; }

  Host& host = Host::get();
  bundle::SeriesFacts facts;
  int framesPerFile;
  size_t pixelCount = 0;
  int lastFrame = 0;
  std::map<int, Served> serial;
};

struct Case {
  const char* name;
  int framesPerFile;
};

// Old- and new-style files, bitshuffle and LZ4, 12 data files of 2 frames
// and 3 data files of 8.
const Case kCases[] = {
    {"new_many_files", 2}, {"old_many_files", 2}, {"old_u4_bshuf", 8}, {"new_u2_lz4", 8}};

// In each round a third of the threads read one frame, a third read the
// frames of that frame's data file, a third frames of the other data files;
// a barrier starts each round.
TEST(Concurrency, LockstepRoundsOnOneFrameOneFileAndOtherFiles) {
  for (const Case& c : kCases) {
    OpenSeries series(c.name, c.framesPerFile);
    const int frames = series.facts.frameCount;
    const int rounds = 10 * frames;
    Barrier barrier(kThreads);
    std::atomic<int> differences{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::vector<int> pixels(series.pixelCount);
        for (int round = 0; round < rounds; ++round) {
          const int shared = 1 + round % frames;
          const int file = (shared - 1) / c.framesPerFile;
          int frame;
          if (t < kThreads / 3) {
            frame = shared;
          } else if (t < 2 * kThreads / 3) {
            frame = 1 + file * c.framesPerFile + t % c.framesPerFile;
          } else {
            int otherFile = (file + 1 + t % (series.dataFiles() - 1)) % series.dataFiles();
            frame = 1 + otherFile * c.framesPerFile + round % c.framesPerFile;
          }
          frame = std::min(frame, frames);
          barrier.arriveAndWait();
          if (!series.readAndCompare(frame, pixels)) ++differences;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(differences.load(), 0)
        << c.name << ": " << kThreads << " threads, " << rounds << " rounds";
  }
}

// Free-running threads on frames in a fixed pseudo-random order, among them
// a few that fail (frame 0, the frame after the series' last): each call gives
// what the serial read gave.
TEST(Concurrency, FreeRunningThreadsOnAllFramesAndFailingOnes) {
  for (const Case& c : kCases) {
    OpenSeries series(c.name, c.framesPerFile);
    constexpr int kThreadsHere = 32;
    constexpr int kReads = 150;
    std::atomic<int> differences{0};
    std::atomic<int> served{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreadsHere; ++t) {
      threads.emplace_back([&, t] {
        std::vector<int> pixels(series.pixelCount);
        uint32_t state = 2463534242u + 977u * static_cast<uint32_t>(t);
        for (int i = 0; i < kReads; ++i) {
          state ^= state << 13;
          state ^= state >> 17;
          state ^= state << 5;
          int frame = 1 + static_cast<int>(state % static_cast<uint32_t>(series.lastFrame - 1));
          if (i == kReads / 3) frame = series.lastFrame;
          if (i == kReads / 2) frame = 0;
          if (frame == 0) {
            std::vector<int> untouched(series.pixelCount, -7);
            if (series.host.dataQuiet(0, untouched.data()) != -2) ++differences;
            continue;
          }
          if (!series.readAndCompare(frame, pixels)) ++differences;
          if (series.serial.at(frame).flag == 0) ++served;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(differences.load(), 0) << c.name;
    EXPECT_GT(served.load(), kThreadsHere * kReads / 2) << c.name;
  }
}

}  // namespace
