// h5toxds-check: the command-line host. It loads the bundle by path and calls
// its four entry points by their C names, as the host program does, prints
// the series' header, reads every frame (or a range) from several threads
// at once and ends with a summary, the failed frames by range and cause.
// With --png it writes one frame as a picture, with --plot the per-frame
// numbers as curves. The series is named by its master file, the host's
// frame name template or the host's input file.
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

#include "check/FailureSummary.h"
#include "check/FramePicture.h"
#include "check/MasterFacts.h"
#include "check/Options.h"
#include "check/SeriesInput.h"
#include "check/SeriesPlot.h"
#include "check/Tally.h"
#include "common/InstalledBundle.h"
#include "plugin/HostLines.h"

using namespace h5toxds;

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
                        size_t count, const std::vector<int8_t>& mask, unsigned threads,
                        int terminal, std::vector<check::FrameStats>& stats, double& seconds) {
  const long total = last - first + 1;
  stats.assign(static_cast<size_t>(total), check::FrameStats());
  const bool showProgress = options.progress && isatty(terminal);
  std::atomic<long> next(first);
  std::atomic<long> done(0);
  std::vector<check::Tally> tallies(threads, check::Tally(mask));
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
  check::Tally all(mask);
  for (const check::Tally& tally : tallies) all.merge(tally);
  return all;
}

}  // namespace

namespace {

// The standard error stream sent to a temporary file for a while, so that
// the plug-in's lines can be told apart from the terminal's progress bar.
class LinesAside {
 public:
  LinesAside() {
    std::fflush(stderr);
    terminal = dup(2);
    lines = unnamedTempFile();
    if (lines >= 0) dup2(lines, 2);
  }
  ~LinesAside() {
    std::fflush(stderr);
    dup2(terminal, 2);
    close(terminal);
    if (lines >= 0) close(lines);
  }
  LinesAside(const LinesAside&) = delete;
  LinesAside& operator=(const LinesAside&) = delete;

  // Where the terminal's output goes meanwhile.
  int terminalStream() const { return terminal; }

  // The lines written since the last take, and the file emptied.
  std::vector<std::string> take() {
    std::vector<std::string> taken;
    if (lines < 0) return taken;
    std::fflush(stderr);
    const std::string text = readFromStart(lines);
    if (ftruncate(lines, 0) == 0) lseek(lines, 0, SEEK_SET);
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      if (end > at) taken.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return taken;
  }

 private:
  int terminal = -1;
  int lines = -1;
};

// The series' header as the bundle reports it.
struct Header {
  int width = 0, height = 0, bytes = 0, frames = 0;
  float xSize = 0, ySize = 0;
  size_t pixels() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
};

// Why the master file cannot be opened, in a user's words: the system's
// reason where the tool can see it, else what the plug-in's lines say.
std::string whyNotOpened(const std::string& master, const std::vector<std::string>& lines) {
  if (access(master.c_str(), F_OK) != 0 || access(master.c_str(), R_OK) != 0) {
    return std::strerror(errno);
  }
  for (const std::string& line : lines) {
    if (line.find(hostline::kIsNotAnHdf5File) != std::string::npos) {
      return "it is not an HDF5 file (no HDF5 signature at 0, 512, 1024, ...)";
    }
  }
  return "the plug-in's lines above say why";
}

// Opens the master and reads its header; kAllRead, or the status to end with
// (the bundle closed again).
int openSeries(const Bundle& bundle, const check::SeriesInput& input, Header& header) {
  std::vector<int> info(kInfoSize, 0);
  int flag = 0;
  std::vector<std::string> lines;
  {
    LinesAside aside;
    bundle.open(input.master.c_str(), info.data(), &flag);
    lines = aside.take();
  }
  for (const std::string& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
  if (flag != 0) {
    std::fprintf(stderr, "h5toxds-check: cannot open the master file %s%s: %s\n",
                 input.master.c_str(),
                 input.nameTemplate.empty() ? "" : (" of " + input.nameTemplate).c_str(),
                 whyNotOpened(input.master, lines).c_str());
    return kFaults;
  }
  bundle.header(&header.width, &header.height, &header.bytes, &header.xSize, &header.ySize,
                &header.frames, info.data(), &flag);
  if (flag != 0) {
    std::fprintf(stderr,
                 "h5toxds-check: the plug-in refused the header of %s (flag %d): its lines above "
                 "say why\n",
                 input.master.c_str(), flag);
    bundle.close();
    return kFaults;
  }
  return kAllRead;
}

void printHeader(const check::SeriesInput& input, const std::string& bundlePath,
                 const Header& header, const check::MasterFacts& facts) {
  if (!input.inputFile.empty()) std::printf("input file       %s\n", input.inputFile.c_str());
  if (!input.nameTemplate.empty()) {
    std::printf("template         %s\n", input.nameTemplate.c_str());
  }
  std::printf("bundle           %s\n", bundlePath.c_str());
  std::printf("master file      %s\n", input.master.c_str());
  std::printf("frame size       %d x %d pixels\n", header.width, header.height);
  std::printf("bytes per pixel  %d\n", header.bytes);
  std::printf(
      "pixel size       %g x %g %s\n", header.xSize, header.ySize,
      facts.pixelSizeUnits.empty() ? "(the master stores no unit)" : facts.pixelSizeUnits.c_str());
  std::printf("frames           %d\n", header.frames);
  std::fflush(stdout);
}

// The frames to read, checked against the series: kAllRead to go on, with
// `status` kFaults when only part of them lies in it; any other value is
// the status to end with.
int framesToRead(const check::Options& options, const Header& header, long& first, long& last,
                 int& status) {
  const std::string series = header.frames > 0 ? "1-" + std::to_string(header.frames) : "none";
  first = options.first;
  last = options.last < 0 ? header.frames : options.last;
  const std::string asked = check::FailureSummary::framesText(options.first, options.last);
  if (options.rangeGiven && !options.headerOnly) {
    if (first > header.frames) {
      std::fprintf(stderr, "h5toxds-check: %s: outside the series, which holds frames %s\n",
                   asked.c_str(), series.c_str());
      return kNotChecked;
    }
    if (last > header.frames) {
      std::fprintf(stderr,
                   "h5toxds-check: %s reach past the series, which holds frames %s; reading "
                   "frames %ld-%d\n",
                   asked.c_str(), series.c_str(), first, header.frames);
      last = header.frames;
      status = kFaults;
    }
  }
  if (options.pngFrame > header.frames) {
    std::fprintf(stderr,
                 "h5toxds-check: --png frame %ld: outside the series, which holds frames %s\n",
                 options.pngFrame, series.c_str());
    return kNotChecked;
  }
  if (!options.headerOnly && header.frames < 1) {
    std::fprintf(stderr, "h5toxds-check: the series holds no frames\n");
    return kFaults;
  }
  return kAllRead;
}

// Writes the --png frame; false when it failed or could not be written.
// Two decimals at most, without trailing zeros: 268.4, 291.75, 512.
std::string coordinate(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string shown = text;
  while (shown.back() == '0') shown.pop_back();
  if (shown.back() == '.') shown.pop_back();
  return shown;
}

// What the picture of a frame marks: the mask, and a cross at the host
// input's ORGX/ORGY or else at the master's beam centre. ORGX/ORGY count
// pixels as the master's beam centre does (h5toxds-inp writes ORGX =
// beam_center_x for a detector facing the beam), so both are drawn by the
// same pixel coordinates and agree where they should.
check::PictureMarks marksOf(const check::Options& options, const check::SeriesInput& input,
                            const check::MasterFacts& facts) {
  check::PictureMarks marks;
  marks.fileName = baseName(input.master);
  marks.frame = options.pngFrame;
  marks.mask = facts.mask;
  marks.width = options.pngWidth;
  if (input.orgx && input.orgy) {
    marks.crossX = *input.orgx;
    marks.crossY = *input.orgy;
    marks.crossText = "ORGX " + coordinate(*input.orgx) + ", ORGY " + coordinate(*input.orgy) +
                      " (" + baseName(input.inputFile) + ")";
  } else if (facts.beamX && facts.beamY) {
    marks.crossX = *facts.beamX;
    marks.crossY = *facts.beamY;
    marks.crossText = "beam centre " + coordinate(*facts.beamX) + ", " + coordinate(*facts.beamY) +
                      " pixels (master file)";
  }
  return marks;
}

bool writePicture(const Bundle& bundle, const check::Options& options, const Header& header,
                  const check::PictureMarks& marks) {
  std::vector<int> pixels(header.pixels());
  const int flag = readFrame(bundle, static_cast<int>(options.pngFrame), pixels.data());
  if (flag != 0) {
    std::fprintf(stderr, "h5toxds-check: frame %ld failed with %d, no picture written\n",
                 options.pngFrame, flag);
    return false;
  }
  std::string error;
  if (!check::FramePicture::render(pixels, header.width, header.height, marks)
           .writePng(options.pngFile, error)) {
    std::fprintf(stderr, "h5toxds-check: cannot write %s: %s\n", options.pngFile.c_str(),
                 error.c_str());
    return false;
  }
  std::printf("picture          frame %ld written to %s\n", options.pngFrame,
              options.pngFile.c_str());
  return true;
}

// Each failed frame read once more on its own, so that the plug-in's lines
// for it are known.
std::vector<check::FailedFrame> failedFrames(const Bundle& bundle,
                                             const std::vector<check::FrameStats>& stats,
                                             size_t pixels, LinesAside& aside) {
  std::vector<check::FailedFrame> failed;
  std::vector<int> buffer(pixels);
  for (const check::FrameStats& s : stats) {
    if (s.flag == 0) continue;
    check::FailedFrame frame;
    frame.frame = s.frame;
    frame.flag = s.flag;
    const int again = readFrame(bundle, static_cast<int>(s.frame), buffer.data());
    frame.lines = aside.take();
    if (again == 0) frame.lines = {"(read on a second try)"};
    failed.push_back(frame);
  }
  return failed;
}

// A per-frame figure over the frames read: "2 per frame" when every frame
// has it, else its range and mean; "-" when no frame told it.
std::string perFrame(const std::vector<check::FrameStats>& stats,
                     uint64_t check::FrameStats::*figure) {
  uint64_t low = UINT64_MAX, high = 0;
  double sum = 0;
  size_t frames = 0;
  for (const check::FrameStats& s : stats) {
    if (s.flag != 0 || !s.pixelsTold) continue;
    low = std::min(low, s.*figure);
    high = std::max(high, s.*figure);
    sum += static_cast<double>(s.*figure);
    ++frames;
  }
  if (frames == 0) return "-";
  char text[128];
  if (low == high) {
    std::snprintf(text, sizeof text, "%llu pixels per frame", static_cast<unsigned long long>(low));
  } else {
    std::snprintf(text, sizeof text, "%llu to %llu pixels per frame, %.2f on average",
                  static_cast<unsigned long long>(low), static_cast<unsigned long long>(high),
                  sum / static_cast<double>(frames));
  }
  return text;
}

void printSummary(const check::Tally& all, const std::vector<check::FrameStats>& stats, long first,
                  long last, unsigned threads, double seconds, size_t failures) {
  std::vector<uint64_t> totals;
  for (const check::FrameStats& s : stats) {
    if (s.flag == 0) totals.push_back(s.total);
  }
  std::printf("\nsummary\n");
  std::printf("frames read      %llu of %ld, frames %ld-%ld (threads %u)\n",
              static_cast<unsigned long long>(all.framesRead()), last - first + 1, first, last,
              threads);
  std::printf("frames failed    %zu\n", failures);
  if (all.framesRead() > 0 && seconds > 0) {
    std::printf("frames/second    %.1f\n", static_cast<double>(all.framesRead()) / seconds);
  } else {
    std::printf("frames/second    -\n");
  }
  const std::string masked = perFrame(stats, &check::FrameStats::masked);
  const std::string overloaded = perFrame(stats, &check::FrameStats::overloaded);
  std::printf("masked pixels    %s%s\n", masked.c_str(),
              masked == "-" ? "" : " (below 0 in the pixel mask)");
  std::printf("overloaded       %s%s\n", overloaded.c_str(),
              overloaded == "-" ? "" : " (at -1 outside the pixel mask)");
  if (all.anyCounted()) {
    const int64_t median = all.median();
    std::printf("counts           min %lld, max %lld, mean %.3f, median %s%lld counts per pixel\n",
                static_cast<long long>(all.minimum()), static_cast<long long>(all.maximum()),
                all.mean(), median > check::Tally::kHistogramTop ? "above " : "",
                static_cast<long long>(std::min<int64_t>(median, check::Tally::kHistogramTop)));
  } else {
    std::printf("counts           -\n");
  }
  if (!totals.empty()) {
    std::sort(totals.begin(), totals.end());
    std::printf("frame totals     min %llu, median %llu, max %llu counts per frame\n",
                static_cast<unsigned long long>(totals.front()),
                static_cast<unsigned long long>(totals[(totals.size() - 1) / 2]),
                static_cast<unsigned long long>(totals.back()));
  } else {
    std::printf("frame totals     -\n");
  }
}

void printFailures(const std::vector<check::FailedFrame>& failed,
                   const std::vector<std::string>& strayLines) {
  if (!failed.empty()) {
    std::printf("\nfailed frames by range, with the plug-in's lines\n");
    for (const check::FailureRange& range : check::FailureSummary::group(failed)) {
      for (const std::string& line : check::FailureSummary::describe(range)) {
        std::printf("%s\n", line.c_str());
      }
    }
  } else if (!strayLines.empty()) {
    std::printf("messages:\n");
    for (const std::string& line : strayLines) std::printf("%s\n", line.c_str());
  }
}

// Writes the --plot picture and the --plot-data table; false when one could
// not be written.
bool writePlots(const check::Options& options, const std::vector<check::FrameStats>& stats,
                const std::string& master, long first, long last, size_t failures) {
  bool written = true;
  std::string error;
  if (!options.plotFile.empty()) {
    const std::string title = baseName(master) + "  frames " + std::to_string(first) + "-" +
                              std::to_string(last) + ", " + std::to_string(failures) + " failed";
    if (check::SeriesPlot::render(stats, title).writePng(options.plotFile, error)) {
      std::printf("plot             written to %s\n", options.plotFile.c_str());
    } else {
      std::fprintf(stderr, "h5toxds-check: cannot write %s: %s\n", options.plotFile.c_str(),
                   error.c_str());
      written = false;
    }
  }
  if (!options.plotTable.empty()) {
    if (check::SeriesPlot::writeTable(options.plotTable, stats, error)) {
      std::printf("plot data        written to %s\n", options.plotTable.c_str());
    } else {
      std::fprintf(stderr, "h5toxds-check: cannot write %s: %s\n", options.plotTable.c_str(),
                   error.c_str());
      written = false;
    }
  }
  return written;
}

// Reads frames first..last, prints the summary and the failures and writes
// the plots; kAllRead or kFaults.
int checkFrames(const Bundle& bundle, const check::Options& options, const std::string& master,
                const Header& header, const check::MasterFacts& facts, long first, long last) {
  const long total = last - first + 1;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned threads =
      static_cast<unsigned>(std::min<long>(options.threads ? options.threads : cores, total));
  const size_t count = header.pixels();
  std::vector<check::FrameStats> stats;
  double seconds = 0;
  std::vector<check::FailedFrame> failed;
  std::vector<std::string> strayLines;
  check::Tally all(facts.mask);
  {
    LinesAside aside;
    all = readFrames(bundle, options, first, last, count, facts.mask, threads,
                     aside.terminalStream(), stats, seconds);
    strayLines = aside.take();
    failed = failedFrames(bundle, stats, count, aside);
  }
  printSummary(all, stats, first, last, threads, seconds, failed.size());
  printFailures(failed, strayLines);
  const bool plotted = writePlots(options, stats, master, first, last, failed.size());
  return failed.empty() && plotted ? kAllRead : kFaults;
}

// The bundle to load: --bundle, else the input file's LIB=, else the one
// installed with the tool (or built with it).
std::string bundleFor(const check::Options& options, const check::SeriesInput& input) {
  if (!options.bundle.empty()) return options.bundle;
  if (!input.bundle.empty()) return input.bundle;
  return tools::installedBundle();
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
  if (options.version) {
    std::printf("h5toxds-check %s\n", H5TOXDS_VERSION);
    return kAllRead;
  }
  check::SeriesInput input;
  if (!check::SeriesInput::resolve(options.master, input, error)) {
    std::fprintf(stderr, "h5toxds-check: %s\n", error.c_str());
    return input.notAFile ? kFaults : kNotChecked;
  }
  const std::string bundlePath = bundleFor(options, input);
  Bundle bundle;
  if (!load(bundlePath, bundle)) return kNotChecked;

  Header header;
  if (const int opened = openSeries(bundle, input, header); opened != kAllRead) {
    return opened;
  }
  const check::MasterFacts facts =
      check::MasterFacts::read(input.master, header.width, header.height);
  printHeader(input, bundlePath, header, facts);
  int status = kAllRead;
  long first = 0, last = 0;
  if (const int asked = framesToRead(options, header, first, last, status); asked != kAllRead) {
    bundle.close();
    return asked;
  }
  if (options.pngFrame != 0 &&
      !writePicture(bundle, options, header, marksOf(options, input, facts))) {
    status = kFaults;
  }
  if (!options.headerOnly &&
      checkFrames(bundle, options, input.master, header, facts, first, last) != kAllRead) {
    status = kFaults;
  }
  bundle.close();
  return status;
}
