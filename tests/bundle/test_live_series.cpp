// A series read while it is written: a writer process (the generator's
// swmr_writer.py, libhdf5 through h5py) appends frames to a data file it
// holds in SWMR mode while eight host threads ask for frames in a loop. Every
// frame served is the one written, frames not written yet are refused with
// -2, nothing crashes or hangs, and once the writer has closed the file every
// frame is served. A file held by a writer without SWMR is refused until the
// writer closes it, and a structure whose checksum does not match (as a torn
// read sees it) gives no data.
//
// H5TOXDS_LIVE_FRAMES and H5TOXDS_LIVE_INTERVAL_MS set the live writer's
// frames and pace (default 400 frames, 6 ms apart), for longer runs by hand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TempPath.h"
#include "bundle/BundleHost.h"
#include "bundle/ScratchSeries.h"
#include "bundle/Watched.h"

namespace {

using bundle::Call;
using bundle::Host;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 32, kHeight = 24;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;

std::string writerScript() {
  return std::filesystem::path(H5TOXDS_GENERATOR).parent_path().string() + "/swmr_writer.py";
}

int fromEnvironment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoi(text) : fallback;
}

// The writer process, run with /usr/bin/python3 (H5TOXDS_PYTHON); killed if
// the test ends before it does.
class Writer {
 public:
  explicit Writer(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{H5TOXDS_PYTHON, writerScript()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::fflush(stdout);
    std::fflush(stderr);
    pid = fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  // Waits until `path` exists, at most `seconds`; false if the writer ended
  // first without making it, or the time ran out.
  bool waitFor(const std::string& path, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
      if (std::filesystem::exists(path)) return true;
      if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return std::filesystem::exists(path);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Ends the writer at once with SIGKILL, wherever it is.
  void killNow() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      pid = -1;
    }
  }

  // Waits for the writer's end; true when it exited with status 0.
  bool finished() {
    if (pid > 0) {
      waitpid(pid, &status, 0);
      pid = -1;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid = -1;
  int status = 0;
};

// The frames as the host receives them, from the writer's reference file.
std::vector<std::vector<int>> referenceFrames(const std::string& path) {
  const std::string bytes = bundle::slurp(path);
  std::vector<std::vector<int>> frames(bytes.size() / (4 * kPixels), std::vector<int>(kPixels));
  for (size_t f = 0; f < frames.size(); ++f) {
    std::memcpy(frames[f].data(), bytes.data() + f * 4 * kPixels, 4 * kPixels);
  }
  return frames;
}

// The lines of `text` with their digits taken out, counted by kind.
std::map<std::string, long> lineKinds(const std::string& text) {
  std::map<std::string, long> kinds;
  for (std::string line : bundle::linesOf(text)) {
    line.erase(
        std::remove_if(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; }),
        line.end());
    ++kinds[line.substr(0, 120)];
  }
  return kinds;
}

TEST(LiveSeries, FramesServedWhileASwmrWriterAppends) {
  const int frames = fromEnvironment("H5TOXDS_LIVE_FRAMES", 400);
  const int intervalMs = fromEnvironment("H5TOXDS_LIVE_INTERVAL_MS", 6);
  const int writingSeconds = frames * intervalMs / 1000 + 1;
  testdata::TempDir dir("h5toxds-live-");
  Writer writer({"live", dir.path, "--frames", std::to_string(frames), "--interval-ms",
                 std::to_string(intervalMs)});
  ASSERT_TRUE(writer.waitFor(dir.file("ready"), 60)) << "the writer did not start writing";
  const std::vector<std::vector<int>> reference = referenceFrames(dir.file("live_reference.bin"));
  ASSERT_EQ(reference.size(), static_cast<size_t>(frames));
  const std::string done = dir.file("done");

  std::string report = bundle::runWatched(
      [&] {
        Host& host = Host::get();
        host.close();
        bundle::Report problems;
        std::atomic<long> served{0}, refused{0}, wrong{0}, badFlags{0};
        std::atomic<int> front{1};  // the highest frame served so far
        long finalRefused = 0;
        std::string out, err;
        {
          bundle::Redirected streams;
          int info[1024], flag = 12345;
          host.openFn(dir.file("live_master.h5").c_str(), info, &flag);
          if (flag != 0) return std::string("plugin_open failed");
          int width, height, bpp, count;
          float xps, yps;
          host.headerFn(&width, &height, &bpp, &xps, &yps, &count, info, &flag);
          if (flag != 0) return std::string("plugin_get_header failed");
          if (width != kWidth || height != kHeight || count != frames) {
            return "header " + std::to_string(width) + " x " + std::to_string(height) + ", " +
                   std::to_string(count) + " frames";
          }
          std::atomic<bool> stop{false};
          std::vector<std::thread> readers;
          for (int t = 0; t < 8; ++t) {
            readers.emplace_back([&, t] {
              std::vector<int> pixels(kPixels);
              uint32_t state = 0x9e3779b9u * static_cast<uint32_t>(t + 1);
              while (!stop) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                // Half the calls at the frames being written, half anywhere.
                const int frame = state % 2 == 0 ? front + static_cast<int>(state / 2 % 4)
                                                 : 1 + static_cast<int>(state / 2 % frames);
                if (frame > frames) continue;
                const int got = host.dataQuiet(frame, pixels.data());
                if (got == 0) {
                  ++served;
                  if (pixels != reference[frame - 1]) ++wrong;
                  for (int seen = front;
                       frame > seen && !front.compare_exchange_weak(seen, frame);) {
                  }
                } else if (got == -2) {
                  ++refused;
                } else {
                  ++badFlags;
                }
              }
            });
          }
          // Bounded: the writer's time and a margin.
          const auto deadline = Clock::now() + std::chrono::seconds(2 * writingSeconds + 60);
          while (!std::filesystem::exists(done) && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          stop = true;
          for (auto& reader : readers) reader.join();
          if (!std::filesystem::exists(done)) problems.add("the writer did not finish in time");
          // The file closed: every frame is there.
          std::vector<int> pixels(kPixels);
          for (int frame = 1; frame <= frames; ++frame) {
            const int got = host.dataQuiet(frame, pixels.data());
            if (got != 0) ++finalRefused;
            if (got == 0 && pixels != reference[frame - 1]) ++wrong;
          }
          host.closeFn();
          streams.finish(out, err);
        }
        std::printf(
            "[ live     ] %d frames written %d ms apart; while written: %ld served, %ld "
            "refused; after: %ld of %d refused\n",
            frames, intervalMs, served.load(), refused.load(), finalRefused, frames);
        for (const auto& [kind, count] : lineKinds(err)) {
          std::printf("[ live     ]   %ld x %s\n", count, kind.c_str());
        }
        std::fflush(stdout);
        if (wrong > 0) problems.add(std::to_string(wrong) + " frames served with other pixels");
        if (badFlags > 0) problems.add(std::to_string(badFlags) + " calls with a flag but 0 or -2");
        if (finalRefused > 0)
          problems.add(std::to_string(finalRefused) + " frames refused at the end");
        if (served == 0) problems.add("no frame served while the file was written");
        if (refused > 0 && !bundle::failureLines(err)) {
          problems.add("lines of the refused frames:\n" + err.substr(0, 2000));
        }
        return problems.str();
      },
      2 * writingSeconds + 120);
  EXPECT_EQ(report, "");
  EXPECT_TRUE(writer.finished()) << "the writer failed";
}

// A SWMR writer killed with SIGKILL at a random moment, mid-append or
// mid-flush, while eight threads read: before the kill, after it while the
// file's last change is fresh, and once the file has settled and its
// metadata is kept between calls, every frame served is the one written.
// Frames the writer never finished are refused with -2.
TEST(LiveSeries, ASwmrWriterKilledAtAnyMomentNeverGivesAWrongFrame) {
  constexpr int kFrames = 400, kIntervalMs = 3, kRuns = 3;
  std::random_device seed;
  std::mt19937 random(seed());
  for (int run = 0; run < kRuns; ++run) {
    const int killAfterMs = std::uniform_int_distribution<int>(5, 900)(random);
    SCOPED_TRACE("killed " + std::to_string(killAfterMs) + " ms after the first frame");
    testdata::TempDir dir("h5toxds-killed-");
    Writer writer({"live", dir.path, "--frames", std::to_string(kFrames), "--interval-ms",
                   std::to_string(kIntervalMs), "--seed", std::to_string(31 + run)});
    ASSERT_TRUE(writer.waitFor(dir.file("ready"), 60)) << "the writer did not start writing";
    const std::vector<std::vector<int>> reference = referenceFrames(dir.file("live_reference.bin"));
    ASSERT_EQ(reference.size(), static_cast<size_t>(kFrames));
    std::string report = bundle::runWatched(
        [&] {
          Host& host = Host::get();
          host.close();
          bundle::Report problems;
          std::atomic<long> served{0}, wrong{0}, badFlags{0}, servedSettled{0};
          std::atomic<bool> settled{false};
          std::string out, err;
          {
            bundle::Redirected streams;
            int info[1024], flag = 12345;
            host.openFn(dir.file("live_master.h5").c_str(), info, &flag);
            if (flag != 0) return std::string("plugin_open failed");
            int width, height, bpp, count;
            float xps, yps;
            host.headerFn(&width, &height, &bpp, &xps, &yps, &count, info, &flag);
            if (flag != 0) return std::string("plugin_get_header failed");
            std::atomic<bool> stop{false};
            std::vector<std::thread> readers;
            for (int t = 0; t < 8; ++t) {
              readers.emplace_back([&, t] {
                std::vector<int> pixels(kPixels);
                uint32_t state = 0x9e3779b9u * static_cast<uint32_t>(t + 1);
                while (!stop) {
                  state ^= state << 13;
                  state ^= state >> 17;
                  state ^= state << 5;
                  const int frame = 1 + static_cast<int>(state % kFrames);
                  const bool late = settled;
                  const int got = host.dataQuiet(frame, pixels.data());
                  if (got == 0) {
                    ++served;
                    servedSettled += late;
                    if (pixels != reference[frame - 1]) ++wrong;
                  } else if (got != -2) {
                    ++badFlags;
                  }
                }
              });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));
            writer.killNow();
            // Fresh, then settled: the file does not change any more.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            settled = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop = true;
            for (auto& reader : readers) reader.join();
            host.closeFn();
            streams.finish(out, err);
          }
          if (wrong > 0) problems.add(std::to_string(wrong) + " frames served with other pixels");
          if (badFlags > 0)
            problems.add(std::to_string(badFlags) + " calls with a flag but 0 or -2");
          if (served == 0) problems.add("no frame served");
          if (servedSettled == 0) problems.add("no frame served once the file had settled");
          return problems.str();
        },
        120);
    EXPECT_EQ(report, "");
  }
}

TEST(LiveSeries, FileHeldByAWriterWithoutSwmrIsRefused) {
  testdata::TempDir dir("h5toxds-hold-");
  Writer writer({"hold", dir.path});
  ASSERT_TRUE(writer.waitFor(dir.file("ready"), 60)) << "the writer did not start writing";
  const std::vector<std::vector<int>> reference = referenceFrames(dir.file("hold_reference.bin"));
  ASSERT_EQ(reference.size(), 8u);
  Host& host = Host::get();
  host.close();
  ASSERT_EQ(host.open(dir.file("hold_master.h5")).flag, 0);
  bundle::Header header;
  ASSERT_EQ(host.header(header).flag, 0);
  EXPECT_EQ(header.frameCount, 8);
  std::vector<int> pixels(kPixels);
  // Frames 1 to 4 in the closed first data file, 5 to 8 in the held one.
  for (int frame = 1; frame <= 8; ++frame) {
    const Call call = host.data(frame, pixels);
    if (frame <= 4) {
      EXPECT_EQ(call.flag, 0) << frame;
      EXPECT_EQ(pixels, reference[frame - 1]) << frame;
    } else {
      EXPECT_EQ(call.flag, -2) << frame;
      EXPECT_EQ(call.err,
                "TAMRIX ERROR: DATA FILE hold_data_000002.h5: file opened for write access\n"
                "TAMRIX ERROR: CANNOT OPEN FRAME " +
                    std::to_string(frame) + "\n");
    }
  }
  bundle::writeWhole(dir.file("release"), "");
  ASSERT_TRUE(writer.waitFor(dir.file("done"), 60));
  ASSERT_TRUE(writer.finished());
  for (int frame = 5; frame <= 8; ++frame) {
    EXPECT_EQ(host.data(frame, pixels).flag, 0) << frame;
    EXPECT_EQ(pixels, reference[frame - 1]) << frame;
  }
  host.close();
}

// One byte changed under a checksum of the data file, after the header was
// read: the frames whose read passes through that structure are refused on
// every try (-2, their lines), the others served as written.
TEST(LiveSeries, AStructureThatDoesNotMatchItsChecksumGivesNoData) {
  testdata::TempDir written("h5toxds-torn-");
  Writer writer({"live", written.path, "--frames", "300", "--interval-ms", "0"});
  ASSERT_TRUE(writer.waitFor(written.file("done"), 60));
  ASSERT_TRUE(writer.finished());
  const std::vector<std::vector<int>> reference =
      referenceFrames(written.file("live_reference.bin"));
  const std::string original = bundle::slurp(written.file("live_data_000001.h5"));
  const struct {
    const char* signature;  // the first structure with it; "" for the superblock
    uint64_t offset;        // the byte changed, from the structure's start
    const char* resolveLine;
  } kCases[] = {
      {"", 20,
       "TAMRIX ERROR: DATA FILE live_data_000001.h5: checksum mismatch: superblock at position 0 "},
      {"EAHD", 6, nullptr},
      {"EAIB", 6, nullptr},
      {"EASB", 6, nullptr},
      {"EADB", 6, nullptr},
  };
  Host& host = Host::get();
  for (const auto& c : kCases) {
    SCOPED_TRACE(*c.signature ? c.signature : "superblock");
    testdata::TempDir dir("h5toxds-torn-");
    for (const char* name : {"live_master.h5", "live_data_000001.h5"}) {
      std::filesystem::copy_file(written.file(name), dir.file(name));
    }
    host.close();
    ASSERT_EQ(host.open(dir.file("live_master.h5")).flag, 0);
    bundle::Header header;
    ASSERT_EQ(host.header(header).flag, 0);
    const size_t at = *c.signature ? original.find(c.signature) : 0;
    ASSERT_NE(at, std::string::npos);
    std::string changed = original;
    changed[at + c.offset] = static_cast<char>(changed[at + c.offset] ^ 0x01);
    bundle::writeWhole(dir.file("live_data_000001.h5"), changed);
    std::vector<int> pixels(kPixels);
    int refused = 0;
    for (int frame = 1; frame <= 300; ++frame) {
      const Call call = host.data(frame, pixels);
      if (call.flag == 0) {
        EXPECT_EQ(pixels, reference[frame - 1]) << frame;
        continue;
      }
      ++refused;
      EXPECT_EQ(call.flag, -2) << frame;
      const std::string last = "TAMRIX ERROR: CANNOT OPEN FRAME " + std::to_string(frame) + "\n";
      if (c.resolveLine) {
        EXPECT_EQ(call.err.rfind(c.resolveLine, 0), 0u) << call.err;
        EXPECT_EQ(bundle::linesOf(call.err).size(), 2u) << call.err;
      } else {
        EXPECT_EQ(call.err, last);
      }
      EXPECT_GE(call.err.size(), last.size());
      EXPECT_EQ(call.err.substr(call.err.size() - std::min(call.err.size(), last.size())), last);
    }
    EXPECT_GT(refused, 0) << "every frame served";
    host.close();
  }
}

}  // namespace
