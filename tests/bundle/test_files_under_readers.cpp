// Files that change while the host reads: data files cut, rewritten,
// replaced and deleted while eight threads read frames, and the master file
// cut after the header. Whatever the files hold at the moment of a call,
// the call serves the right frame with flag 0 or refuses it with a negative
// flag and a line; the process is never taken down (each case runs in a
// watched worker, where a signal shows as the case's failure), and once the
// files are back every frame reads again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bundle/BundleHost.h"
#include "bundle/ScratchSeries.h"
#include "bundle/Watched.h"

namespace {

using bundle::Call;
using bundle::Host;

constexpr int kSeconds = 60;  // for the worker, far above what a case takes

// `bytes` written over `path` the way cp does: open with O_TRUNC, then
// write, here in two parts with a pause between, so that readers see the
// file half written.
void rewriteInPlace(const std::string& path, const std::string& bytes,
                    std::chrono::microseconds pause) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  const size_t half = bytes.size() / 2;
  ssize_t ignored = write(fd, bytes.data(), half);
  std::this_thread::sleep_for(pause);
  ignored = write(fd, bytes.data() + half, bytes.size() - half);
  (void)ignored;
  close(fd);
}

// Every frame of the series read once from one thread: "" when each gives
// flag 0 and its reference pixels.
std::string everyFrameReads(Host& host, const bundle::SeriesFacts& facts, size_t pixelCount) {
  bundle::Report problems;
  std::vector<int> pixels(pixelCount);
  for (const auto& [frame, reference] : facts.reference) {
    int flag = host.dataQuiet(frame, pixels.data());
    if (flag != 0 || pixels != reference) {
      problems.add("frame " + std::to_string(frame) + " flag " + std::to_string(flag) +
                   (flag == 0 ? " with other pixels" : ""));
    }
  }
  return problems.str();
}

struct Stressed {
  const char* series;
  int framesPerFile;
};

void PrintTo(const Stressed& stressed, std::ostream* out) {
  *out << stressed.series;
}

class FilesUnderReaders : public ::testing::TestWithParam<Stressed> {};

// Eight threads read frames in a loop for a second and a half; another
// thread meanwhile goes round the data files, each time doing one of: cut
// it to 0, 4096 or 1,000,000 bytes (longer than these files: zeros after
// their end) and put it back; rewrite it in place with the same bytes;
// replace it by renaming a copy over it; delete it and write it again.
TEST_P(FilesUnderReaders, DataFilesCutRewrittenReplacedAndDeleted) {
  const Stressed& stressed = GetParam();
  const bundle::SeriesFacts facts = bundle::loadSeries(stressed.series);
  bundle::ScratchSeries scratch(facts);
  std::string report = bundle::runWatched(
      [&] {
        Host& host = Host::get();
        host.close();
        bundle::Report problems;
        std::string out, err;
        std::atomic<long> served{0}, refused{0}, wrong{0}, badFlags{0};
        long changes[6] = {};
        {
          bundle::Redirected streams;
          int info[1024], flag = 12345;
          host.openFn(scratch.master.c_str(), info, &flag);
          if (flag != 0) return std::string("plugin_open failed");
          int width, height, bpp, frames;
          float xps, yps;
          host.headerFn(&width, &height, &bpp, &xps, &yps, &frames, info, &flag);
          if (flag != 0) return std::string("plugin_get_header failed");
          const size_t pixelCount = static_cast<size_t>(width) * height;

          std::vector<std::string> paths, originals;
          const int dataFiles =
              (facts.frameCount + stressed.framesPerFile - 1) / stressed.framesPerFile;
          for (int number = 1; number <= dataFiles; ++number) {
            paths.push_back(scratch.path(facts.dataFileName(number)));
            originals.push_back(bundle::slurp(paths.back()));
          }

          std::atomic<bool> stop{false};
          std::vector<std::thread> readers;
          for (int t = 0; t < 8; ++t) {
            readers.emplace_back([&, t] {
              std::vector<int> pixels(pixelCount);
              uint32_t state = 0x9e3779b9u * static_cast<uint32_t>(t + 1);
              while (!stop) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                const int frame = 1 + static_cast<int>(state % facts.frameCount);
                const int got = host.dataQuiet(frame, pixels.data());
                if (got == 0) {
                  ++served;
                  if (pixels != facts.reference.at(frame)) ++wrong;
                } else if (got < 0) {
                  ++refused;
                } else {
                  ++badFlags;
                }
              }
            });
          }
          const auto pause = std::chrono::microseconds(300);
          const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
          for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
            const size_t file = static_cast<size_t>(round) % paths.size();
            const std::string& path = paths[file];
            const std::string& original = originals[file];
            const size_t change = static_cast<size_t>(round) / paths.size() % 6;
            ++changes[change];
            switch (change) {
              case 0:
              case 1:
              case 2: {
                const off_t lengths[] = {0, 4096, 1000000};
                if (truncate(path.c_str(), lengths[change]) != 0) {
                  problems.add("cannot cut " + path);
                }
                std::this_thread::sleep_for(pause);
                rewriteInPlace(path, original, std::chrono::microseconds(0));
                break;
              }
              case 3:
                rewriteInPlace(path, original, pause);
                break;
              case 4:
                bundle::writeWhole(path + ".copy", original);
                std::filesystem::rename(path + ".copy", path);
                break;
              default:
                std::filesystem::remove(path);
                std::this_thread::sleep_for(pause);
                bundle::writeWhole(path, original);
                break;
            }
            std::this_thread::sleep_for(pause);
          }
          stop = true;
          for (auto& reader : readers) reader.join();
          // The files are as they were: every frame reads again.
          const std::string after = everyFrameReads(host, facts, pixelCount);
          if (!after.empty()) problems.add("after the files were put back:\n" + after);
          host.closeFn();
          streams.finish(out, err);
        }
        // What the case went through, for the record.
        std::printf(
            "[ stress   ] %s: %ld frames served, %ld refused; cut to 0/4096/1000000 bytes "
            "%ld/%ld/%ld times, rewritten in place %ld, replaced %ld, deleted %ld\n",
            stressed.series, served.load(), refused.load(), changes[0], changes[1], changes[2],
            changes[3], changes[4], changes[5]);
        std::fflush(stdout);
        if (wrong > 0) problems.add(std::to_string(wrong) + " frames served with other pixels");
        if (badFlags > 0) problems.add(std::to_string(badFlags) + " calls with a flag above 0");
        if (served == 0) problems.add("no frame served while the files changed");
        if (refused > 0 && !bundle::failureLines(err)) {
          problems.add("lines of the refused frames:\n" + err.substr(0, 2000));
        }
        if (static_cast<long>(bundle::linesOf(err).size()) < refused) {
          problems.add(std::to_string(refused) + " frames refused but only " +
                       std::to_string(bundle::linesOf(err).size()) + " lines");
        }
        return problems.str();
      },
      kSeconds);
  EXPECT_EQ(report, "") << stressed.series;
}

const Stressed kStressed[] = {{"new_many_files", 2}, {"old_u4_bshuf", 8}};

INSTANTIATE_TEST_SUITE_P(Series, FilesUnderReaders, ::testing::ValuesIn(kStressed),
                         [](const ::testing::TestParamInfo<Stressed>& tested) {
                           return std::string(tested.param.series);
                         });

// The master file cut short after the header: the frames are refused with
// a line (or, where what they need was read before the cut, served as
// before), nothing crashes, and with the master file back a new open reads
// the series again.
TEST(MasterUnderReaders, MasterCutAfterTheHeader) {
  const struct {
    const char* series;
    int eighths;  // the length kept, in eighths of the file
  } kCuts[] = {
      {"new_u4_bshuf", 0}, {"new_u4_bshuf", 4},      {"old_u2_lz4", 0},
      {"old_u2_lz4", 4},   {"new_all_in_master", 0}, {"new_all_in_master", 4},
  };
  for (const auto& cut : kCuts) {
    const bundle::SeriesFacts facts = bundle::loadSeries(cut.series);
    bundle::ScratchSeries scratch(facts);
    const std::string original = bundle::slurp(scratch.master);
    std::string report = bundle::runWatched(
        [&] {
          Host& host = Host::get();
          bundle::Header header;
          const std::string opened = bundle::openWithHeader(host, scratch.master, header);
          if (!opened.empty()) return opened;
          bundle::Report problems;
          if (truncate(scratch.master.c_str(),
                       static_cast<off_t>(original.size()) * cut.eighths / 8) != 0) {
            return std::string("cannot cut the master file");
          }
          const size_t pixelCount = static_cast<size_t>(header.width) * header.height;
          std::vector<int> pixels(pixelCount);
          size_t refused = 0;
          for (const auto& [frame, reference] : facts.reference) {
            std::fill(pixels.begin(), pixels.end(), -7);
            Call call = host.data(frame, pixels);
            const std::string where = "frame " + std::to_string(frame) + ": ";
            if (call.flag == 0) {
              if (pixels != reference) problems.add(where + "served with other pixels");
              continue;
            }
            ++refused;
            if (call.flag != -2) problems.add(where + "flag " + std::to_string(call.flag));
            if (!bundle::failureLines(call.err)) problems.add(where + "lines:\n" + call.err);
          }
          // Frames stored in the master file itself cannot come from an
          // empty file.
          if (cut.eighths == 0 && std::string(cut.series) == "new_all_in_master") {
            if (refused != facts.reference.size()) problems.add("frames served from an empty file");
          }
          bundle::writeWhole(scratch.master, original);
          host.close();
          if (host.open(scratch.master).flag != 0) {
            problems.add("plugin_open of the master file put back failed");
          } else if (host.header(header).flag != 0) {
            problems.add("plugin_get_header of the master file put back failed");
          } else {
            const std::string again = everyFrameReads(host, facts, pixelCount);
            if (!again.empty()) problems.add("with the master file back:\n" + again);
          }
          host.close();
          return problems.str();
        },
        kSeconds);
    EXPECT_EQ(report, "") << cut.series << " cut to " << cut.eighths << "/8";
  }
}

}  // namespace
