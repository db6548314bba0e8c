// h5toxds-check: the command-line host. It loads the bundle by path and calls
// its four entry points by their C names, as the host program does, prints
// the series' header, reads every frame (or a range) from several threads
// at once and ends with a summary. With --png it writes one frame as a
// picture, with --plot the per-frame numbers as curves.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "check/FramePicture.h"
#include "check/Options.h"
#include "check/SeriesPlot.h"
#include "check/Tally.h"

namespace {

using OpenFn = void (*)(const char*, int*, int*);
using HeaderFn = void (*)(int*, int*, int*, float*, float*, int*, int*, int*);
using DataFn = void (*)(int*, int*, int*, int*, int*, int*);
using CloseFn = void (*)();

constexpr int kInfoSize = 1024;

// Exit status: everything read; the series has faults; nothing checked.
constexpr int kAllRead = 0, kFaults = 1, kNotChecked = 2;

struct Bundle {
  OpenFn open = nullptr;
  HeaderFn header = nullptr;
  DataFn data = nullptr;
  CloseFn close = nullptr;
};

bool load(const std::string& path, Bundle& bundle) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "h5toxds-check: cannot load the bundle %s: %s\n", path.c_str(), dlerror());
    return false;
  }
  bundle.open = reinterpret_cast<OpenFn>(dlsym(handle, "plugin_open"));
  bundle.header = reinterpret_cast<HeaderFn>(dlsym(handle, "plugin_get_header"));
  bundle.data = reinterpret_cast<DataFn>(dlsym(handle, "plugin_get_data"));
  bundle.close = reinterpret_cast<CloseFn>(dlsym(handle, "plugin_close"));
  if (!bundle.open || !bundle.header || !bundle.data || !bundle.close) {
    std::fprintf(stderr, "h5toxds-check: %s lacks the plug-in entry points\n", path.c_str());
    return false;
  }
  return true;
}

// The bundle named on the command line, or else the one built with the
// tool, or else the one installed beside it.
std::string bundlePath(const check::Options& options) {
  if (!options.bundle.empty()) return options.bundle;
  if (access(H5TOXDS_DEFAULT_BUNDLE, R_OK) == 0) return H5TOXDS_DEFAULT_BUNDLE;
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    std::string exe(self, static_cast<size_t>(length));
    std::string installed = exe.substr(0, exe.rfind('/')) + "/../lib/h5toxds.so";
    if (access(installed.c_str(), R_OK) == 0) return installed;
  }
  return H5TOXDS_DEFAULT_BUNDLE;
}

int readFrame(const Bundle& bundle, int frame, int* pixels) {
  int info[kInfoSize];
  int flag = 0, unused1 = 0, unused2 = 0;
  bundle.data(&frame, &unused1, &unused2, pixels, info, &flag);
  return flag;
}

// A temporary file that has no name (or loses it at once): it goes with its
// descriptor, so that nothing is left behind however the tool ends, also
// when it is interrupted or killed.
int unnamedTempFile() {
  const char* root = std::getenv("TMPDIR");
  const std::string folder = root && *root ? root : "/tmp";
  int fd = -1;
#ifdef O_TMPFILE
  fd = open(folder.c_str(), O_TMPFILE | O_RDWR, 0600);
  if (fd >= 0) return fd;
#endif
  std::string pattern = folder + "/h5toxds-check-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd = mkstemp(name.data());
  if (fd >= 0) unlink(name.data());
  return fd;
}

// Everything written to `fd` from its start.
std::string readFromStart(int fd) {
  std::string text;
  char buffer[65536];
  for (off_t at = 0;;) {
    ssize_t got = pread(fd, buffer, sizeof buffer, at);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
    at += got;
  }
  return text;
}

}  // namespace

namespace {

std::string baseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads frames first..last from `threads` threads; fills `stats` (one entry
// per frame, each written by the thread that read it) and returns the
// merged tally. A progress bar goes to `terminal` when it is one.
check::Tally readFrames(const Bundle& bundle, const check::Options& options, long first, long last,
                        size_t count, unsigned threads, int terminal,
                        std::vector<check::FrameStats>& stats, double& seconds) {
  const long total = last - first + 1;
  stats.assign(static_cast<size_t>(total), check::FrameStats());
  const bool showProgress = options.progress && isatty(terminal);
  std::atomic<long> next(first);
  std::atomic<long> done(0);
  std::vector<check::Tally> tallies(threads, check::Tally(count));
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      std::vector<int> pixels(count);
      for (long f = next++; f <= last; f = next++) {
        check::FrameStats& s = stats[static_cast<size_t>(f - first)];
        s.frame = f;
        s.flag = readFrame(bundle, static_cast<int>(f), pixels.data());
        if (s.flag == 0) tallies[t].add(pixels.data(), count, s);
        ++done;
      }
    });
  }
  std::atomic<bool> finished(false);
  std::thread progress;
  if (showProgress) {
    progress = std::thread([&] {
      while (!finished) {
        long d = done;
        int filled = static_cast<int>(40 * d / total);
        dprintf(terminal, "\r[%-40s] %ld/%ld frames", std::string(filled, '#').c_str(), d, total);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      dprintf(terminal, "\r%*s\r", 70, "");
    });
  }
  for (auto& worker : workers) worker.join();
  finished = true;
  if (progress.joinable()) progress.join();
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  check::Tally all(count);
  for (const check::Tally& tally : tallies) all.merge(tally);
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  check::Options options;
  std::string error;
  if (!check::OptionParser::parse(argc, argv, options, error)) {
    std::fprintf(stderr, "h5toxds-check: %s\n(h5toxds-check --help lists the options)\n",
                 error.c_str());
    return kNotChecked;
  }
  if (options.help) {
    std::fputs(check::OptionParser::usage(), stdout);
    return kAllRead;
  }
  Bundle bundle;
  if (!load(bundlePath(options), bundle)) return kNotChecked;

  std::vector<int> info(kInfoSize, 0);
  int flag = 0;
  bundle.open(options.master.c_str(), info.data(), &flag);
  if (flag != 0) {
    std::fprintf(stderr, "h5toxds-check: plugin_open failed with %d\n", flag);
    return kFaults;
  }
  int width = 0, height = 0, bytes = 0, frames = 0;
  float xSize = 0, ySize = 0;
  bundle.header(&width, &height, &bytes, &xSize, &ySize, &frames, info.data(), &flag);
  if (flag != 0) {
    std::fprintf(stderr, "h5toxds-check: plugin_get_header failed with %d\n", flag);
    bundle.close();
    return kFaults;
  }
  std::printf("master file      %s\n", options.master.c_str());
  std::printf("frame size       %d x %d pixels\n", width, height);
  std::printf("bytes per pixel  %d\n", bytes);
  std::printf("pixel size       %g x %g\n", xSize, ySize);
  std::printf("frames           %d\n", frames);
  std::fflush(stdout);
  const size_t count = static_cast<size_t>(width) * height;
  int status = kAllRead;

  // Frames asked for outside the series: all of them is an error, some of
  // them a fault of the check.
  const std::string series = frames > 0 ? "1-" + std::to_string(frames) : "none";
  long first = options.first;
  long last = options.last < 0 ? frames : options.last;
  auto asked = [&] {
    return options.first == options.last
               ? "frame " + std::to_string(options.first)
               : "frames " + std::to_string(options.first) + "-" + std::to_string(options.last);
  };
  if (options.rangeGiven && !options.headerOnly) {
    if (first > frames) {
      std::fprintf(stderr, "h5toxds-check: %s: outside the series, which holds frames %s\n",
                   asked().c_str(), series.c_str());
      bundle.close();
      return kNotChecked;
    }
    if (last > frames) {
      std::fprintf(stderr,
                   "h5toxds-check: %s reach past the series, which holds frames %s; reading "
                   "frames %ld-%d\n",
                   asked().c_str(), series.c_str(), first, frames);
      last = frames;
      status = kFaults;
    }
  }
  if (options.pngFrame > frames) {
    std::fprintf(stderr,
                 "h5toxds-check: --png frame %ld: outside the series, which holds frames %s\n",
                 options.pngFrame, series.c_str());
    bundle.close();
    return kNotChecked;
  }
  if (!options.headerOnly && frames < 1) {
    std::fprintf(stderr, "h5toxds-check: the series holds no frames\n");
    bundle.close();
    return kFaults;
  }

  if (options.pngFrame != 0) {
    std::vector<int> pixels(count);
    int pngFlag = readFrame(bundle, static_cast<int>(options.pngFrame), pixels.data());
    if (pngFlag != 0) {
      std::fprintf(stderr, "h5toxds-check: frame %ld failed with %d, no picture written\n",
                   options.pngFrame, pngFlag);
      status = kFaults;
    } else if (check::FramePicture::render(pixels, width, height, options.pngFrame)
                   .writePng(options.pngFile, error)) {
      std::printf("picture          frame %ld written to %s\n", options.pngFrame,
                  options.pngFile.c_str());
    } else {
      std::fprintf(stderr, "h5toxds-check: cannot write %s: %s\n", options.pngFile.c_str(),
                   error.c_str());
      status = kFaults;
    }
  }

  if (!options.headerOnly) {
    const long total = last - first + 1;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned threads =
        static_cast<unsigned>(std::min<long>(options.threads ? options.threads : cores, total));

    // The plug-in's failure lines go to a temporary file while the frames
    // are read, so that the summary can list them and the progress bar stays
    // readable.
    std::fflush(stderr);
    int terminal = dup(2);
    int lines = unnamedTempFile();
    if (lines >= 0) dup2(lines, 2);
    std::vector<check::FrameStats> stats;
    double seconds = 0;
    const check::Tally all =
        readFrames(bundle, options, first, last, count, threads, terminal, stats, seconds);
    std::fflush(stderr);
    dup2(terminal, 2);
    close(terminal);
    std::string failureLines;
    if (lines >= 0) {
      failureLines = readFromStart(lines);
      close(lines);
    }

    std::vector<const check::FrameStats*> failures;
    std::vector<uint64_t> totals;
    for (const check::FrameStats& s : stats) {
      if (s.flag != 0) failures.push_back(&s);
      if (s.flag == 0) totals.push_back(s.total);
    }
    const uint64_t masked = all.alwaysNegative();
    const uint64_t saturated = all.negatives() - masked * all.framesRead();

    std::printf("\nsummary\n");
    std::printf("frames read      %llu of %ld, frames %ld-%ld (threads %u)\n",
                static_cast<unsigned long long>(all.framesRead()), total, first, last, threads);
    std::printf("frames failed    %zu\n", failures.size());
    std::printf("frames/second    %.1f\n", seconds > 0 ? all.framesRead() / seconds : 0.0);
    std::printf("masked pixels    %llu per frame\n", static_cast<unsigned long long>(masked));
    std::printf("saturated        %llu pixels in all frames read\n",
                static_cast<unsigned long long>(saturated));
    if (all.anyCounted()) {
      const int64_t median = all.median();
      std::printf("counts           min %lld, max %lld, mean %.3f, median %s%lld\n",
                  static_cast<long long>(all.minimum()), static_cast<long long>(all.maximum()),
                  all.mean(), median > check::Tally::kHistogramTop ? "above " : "",
                  static_cast<long long>(std::min<int64_t>(median, check::Tally::kHistogramTop)));
    }
    if (!totals.empty()) {
      std::sort(totals.begin(), totals.end());
      std::printf("frame totals     min %llu, median %llu, max %llu\n",
                  static_cast<unsigned long long>(totals.front()),
                  static_cast<unsigned long long>(totals[(totals.size() - 1) / 2]),
                  static_cast<unsigned long long>(totals.back()));
    }
    for (const check::FrameStats* failure : failures) {
      std::printf("failed frame     %ld (flag %d)\n", failure->frame, failure->flag);
    }
    if (!failureLines.empty()) std::printf("messages:\n%s", failureLines.c_str());
    if (!failures.empty()) status = kFaults;

    if (!options.plotFile.empty()) {
      const std::string title = baseName(options.master) + "  FRAMES " + std::to_string(first) +
                                "-" + std::to_string(last) + "  FAILED " +
                                std::to_string(failures.size());
      if (check::SeriesPlot::render(stats, title).writePng(options.plotFile, error)) {
        std::printf("plot             written to %s\n", options.plotFile.c_str());
      } else {
        std::fprintf(stderr, "h5toxds-check: cannot write %s: %s\n", options.plotFile.c_str(),
                     error.c_str());
        status = kFaults;
      }
    }
    if (!options.plotTable.empty()) {
      if (check::SeriesPlot::writeTable(options.plotTable, stats, error)) {
        std::printf("plot data        written to %s\n", options.plotTable.c_str());
      } else {
        std::fprintf(stderr, "h5toxds-check: cannot write %s: %s\n", options.plotTable.c_str(),
                     error.c_str());
        status = kFaults;
      }
    }
  }
  bundle.close();
  return status;
}
