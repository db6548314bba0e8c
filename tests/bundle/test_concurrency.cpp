// plugin_get_data from many host threads at once, checked frame by frame
// against a serial read of the same series done first: several threads on
// one frame, on frames of one data file, and on different data files; the
// lines of failing frames from many threads; and plugin_close (and a new
// plugin_open) while threads are inside plugin_get_data.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "bundle/BundleHost.h"
#include "bundle/ScratchSeries.h"
#include "bundle/Watched.h"

namespace {

using bundle::Host;

constexpr int kThreads = 24;

// Threads wait here until all have arrived, so that the calls of a round
// overlap.
class Barrier {
 public:
  explicit Barrier(int parties) : count(parties) {}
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
  OpenSeries(const std::string& name, int perFile)
      : facts(bundle::loadSeries(name)), framesPerFile(perFile) {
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
// and 3 data files of 8; deflate, alone and after shuffle, whose threads
// decode through one dataset's decoders, each with a context of its own.
const Case kCases[] = {{"new_many_files", 2},     {"old_many_files", 2},
                       {"old_u4_bshuf", 8},       {"new_u2_lz4", 8},
                       {"new_deflate_frames", 8}, {"new_u4_shuffle_deflate_frames", 4}};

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

// Sixteen threads ask at once for frames that fail: frame 0, frames of a
// data file that is not there, the frame after the series. Each line the
// bundle writes reaches the stream whole: the stream holds exactly the
// lines that the same calls give one by one, as often as they were made.
TEST(Concurrency, FailureLinesFromManyThreadsStayWhole) {
  const bundle::SeriesFacts facts = bundle::loadSeries("old_u4_bshuf");
  bundle::ScratchSeries scratch(facts);
  std::filesystem::remove(scratch.path(facts.dataFileName(2)));
  Host& host = Host::get();
  host.close();
  ASSERT_EQ(host.open(scratch.master).flag, 0);
  bundle::Header header;
  ASSERT_EQ(host.header(header).flag, 0);
  const std::vector<int> failing = {0, 9, 12, 16, 21, -1};
  std::vector<int> pixels(static_cast<size_t>(header.width) * header.height);
  std::map<int, std::vector<std::string>> linesOfFrame;
  for (int frame : failing) {
    bundle::Call call = host.data(frame, pixels);
    ASSERT_LT(call.flag, 0) << frame;
    linesOfFrame[frame] = bundle::linesOf(call.err);
    ASSERT_FALSE(linesOfFrame[frame].empty()) << frame;
  }

  constexpr int kCallers = 16, kCalls = 200;
  std::map<std::string, long> expected;
  for (int t = 0; t < kCallers; ++t) {
    for (int i = 0; i < kCalls; ++i) {
      for (const auto& line : linesOfFrame[failing[(t + i) % failing.size()]]) ++expected[line];
    }
  }
  std::string out, err;
  std::atomic<int> served{0};
  {
    bundle::Redirected streams;
    Barrier start(kCallers);
    std::vector<std::thread> threads;
    for (int t = 0; t < kCallers; ++t) {
      threads.emplace_back([&, t] {
        std::vector<int> own(pixels.size());
        start.arriveAndWait();
        for (int i = 0; i < kCalls; ++i) {
          if (host.dataQuiet(failing[(t + i) % failing.size()], own.data()) == 0) ++served;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    streams.finish(out, err);
  }
  host.close();
  EXPECT_EQ(served.load(), 0);
  std::map<std::string, long> got;
  for (const auto& line : bundle::linesOf(err)) ++got[line];
  EXPECT_TRUE(!err.empty() && err.back() == '\n');
  std::string differences;
  int listed = 0;
  for (const auto& [line, count] : got) {
    auto it = expected.find(line);
    long want = it == expected.end() ? 0 : it->second;
    if (count != want && ++listed <= 20) {
      differences +=
          std::to_string(count) + " x (expected " + std::to_string(want) + ") \"" + line + "\"\n";
    }
  }
  for (const auto& [line, count] : expected) {
    if (!got.count(line)) differences += "missing: \"" + line + "\"\n";
  }
  EXPECT_EQ(differences, "");
}

// plugin_close while eight threads are inside plugin_get_data, fifty times,
// every other time followed by a new plugin_open and plugin_get_header
// while the threads still read. Each call serves the right frame or says
// that no file (or no header) is there; nothing crashes.
TEST(ConcurrencyClose, CloseAndOpenAgainWhileThreadsReadFrames) {
  const bundle::SeriesFacts facts = bundle::loadSeries("old_u4_bshuf");
  const std::string master = testdata::file(facts.masterRelative);
  const size_t pixelCount = static_cast<size_t>(facts.width) * facts.height;
  Host& host = Host::get();
  host.close();
  std::atomic<long> served{0}, wrong{0}, closedAnswers{0}, otherFlags{0};
  std::string out, err, setup;
  {
    bundle::Redirected streams;
    auto openAndHeader = [&] {
      int info[1024], flag = 12345;
      host.openFn(master.c_str(), info, &flag);
      if (flag != 0) setup += "plugin_open flag " + std::to_string(flag) + "\n";
      int width, height, bpp, frames;
      float xps, yps;
      host.headerFn(&width, &height, &bpp, &xps, &yps, &frames, info, &flag);
      if (flag != 0) setup += "plugin_get_header flag " + std::to_string(flag) + "\n";
    };
    for (int round = 0; round < 50; ++round) {
      openAndHeader();
      std::atomic<bool> stop{false};
      std::vector<std::thread> readers;
      for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&, t] {
          std::vector<int> pixels(pixelCount);
          uint32_t state = 2463534242u + 7919u * static_cast<uint32_t>(t + 8 * round);
          while (!stop) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const int frame = 1 + static_cast<int>(state % facts.frameCount);
            const int flag = host.dataQuiet(frame, pixels.data());
            if (flag == 0) {
              ++served;
              if (pixels != facts.reference.at(frame)) ++wrong;
            } else if (flag == -2) {
              ++closedAnswers;
            } else {
              ++otherFlags;
            }
          }
        });
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1 + round % 4));
      host.closeFn();
      if (round % 2 == 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        openAndHeader();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        host.closeFn();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      stop = true;
      for (auto& reader : readers) reader.join();
    }
    streams.finish(out, err);
  }
  EXPECT_EQ(setup, "");
  EXPECT_EQ(wrong.load(), 0) << "frames served with other pixels";
  EXPECT_EQ(otherFlags.load(), 0) << "calls with a flag other than 0 and -2";
  EXPECT_GT(served.load(), 0);
  EXPECT_GT(closedAnswers.load(), 0);
  const auto lines = bundle::linesOf(err);
  EXPECT_EQ(static_cast<long>(lines.size()), closedAnswers.load());
  size_t unexpected = 0;
  std::string examples;
  for (const auto& line : lines) {
    if (line == "TAMRIX ERROR: NO FILE HAS BEEN OPENED YET" ||
        line.rfind("TAMRIX ERROR: NO HEADER READ YET", 0) == 0) {
      continue;
    }
    if (++unexpected <= 10) examples += line + "\n";
  }
  EXPECT_EQ(unexpected, 0u) << examples;
  for (const auto& line : bundle::linesOf(out)) {
    EXPECT_EQ(line.rfind("This is tamrix ", 0), 0u) << line;
  }
}

}  // namespace

namespace {

// Eight threads on more data files than the series keeps open (the
// descriptor limit of a worker process lowered so that it keeps 10 of 12),
// while another thread rewrites one data file after the other in place with
// the bytes it holds: kept datasets are replaced, closed as the least
// recently used and retired while other threads read them. Every frame
// served is the one stored; a frame caught in a rewrite may be refused.
TEST(ConcurrencyKept, ThreadsOverMoreFilesThanAreKeptWhileFilesAreRewritten) {
  const bundle::SeriesFacts facts = bundle::loadSeries("new_many_files");
  bundle::ScratchSeries scratch(facts);
  const size_t pixelCount = static_cast<size_t>(facts.width) * facts.height;
  std::vector<std::string> dataFiles, contents;
  for (int number = 1; std::filesystem::exists(scratch.path(facts.dataFileName(number)));
       ++number) {
    dataFiles.push_back(scratch.path(facts.dataFileName(number)));
    contents.push_back(bundle::slurp(dataFiles.back()));
  }
  ASSERT_GE(dataFiles.size(), 12u);
  // Settled files are kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const std::string report = bundle::runWatched(
      [&] {
        const struct rlimit limit = {40, 40};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("setrlimit failed");
        Host& host = Host::get();
        host.close();
        bundle::Report problems;
        std::atomic<long> served{0}, wrong{0}, otherFlags{0};
        std::string out, err;
        {
          bundle::Redirected streams;
          bundle::Header header;
          const std::string opened = bundle::openWithHeader(host, scratch.master, header);
          if (!opened.empty()) return opened;
          std::atomic<bool> stop{false};
          std::vector<std::thread> readers;
          for (int t = 0; t < 8; ++t) {
            readers.emplace_back([&, t] {
              std::vector<int> pixels(pixelCount);
              uint32_t state = 0x2545f491u * static_cast<uint32_t>(t + 1);
              while (!stop) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                const int frame = 1 + static_cast<int>(state % facts.frameCount);
                const int flag = host.dataQuiet(frame, pixels.data());
                if (flag == 0) {
                  ++served;
                  if (pixels != facts.reference.at(frame)) ++wrong;
                } else if (flag != -2) {
                  ++otherFlags;
                }
              }
            });
          }
          for (int round = 0; round < 60; ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const size_t which = static_cast<size_t>(round) % dataFiles.size();
            try {
              bundle::writeWhole(dataFiles[which], contents[which]);
            } catch (const std::exception&) {
              problems.add("cannot rewrite " + dataFiles[which]);
            }
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          stop = true;
          for (auto& reader : readers) reader.join();
          host.closeFn();
          streams.finish(out, err);
        }
        if (wrong > 0) problems.add(std::to_string(wrong) + " frames served with other pixels");
        if (otherFlags > 0) problems.add(std::to_string(otherFlags) + " flags but 0 or -2");
        if (served == 0) problems.add("no frame served");
        return problems.str();
      },
      120);
  EXPECT_EQ(report, "");
}

}  // namespace
