// h5toxds-check: the command-line host. It loads the bundle by path and calls
// its four entry points by their C names, as the host program does, prints
// the series' header, reads every frame (or a range) from several threads
// at once and ends with a summary. With --png it writes one frame as a
// picture.
#include <dlfcn.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using OpenFn = void (*)(const char*, int*, int*);
using HeaderFn = void (*)(int*, int*, int*, float*, float*, int*, int*, int*);
using DataFn = void (*)(int*, int*, int*, int*, int*, int*);
using CloseFn = void (*)();

constexpr int kInfoSize = 1024;

void usage(FILE* out) {
  std::fprintf(out,
               "usage: h5toxds-check [options] MASTER\n"
               "\n"
               "Reads a series through the h5toxds bundle exactly as the host program does:\n"
               "prints the header, reads the frames from several threads at once and prints\n"
               "a summary. Exit status 0 when the header and every frame read, 1 otherwise.\n"
               "\n"
               "options:\n"
               "  --bundle PATH      the bundle to load (default: the one built with this tool)\n"
               "  --threads N        reading threads (default: the number of cores)\n"
               "  --frames FIRST-LAST  read only these frames (numbers start at 1)\n"
               "  --header-only      print the header and stop\n"
               "  --png FRAME FILE   write frame FRAME as a PNG picture (log grey scale of the\n"
               "                     counts; pixels -1 red, -2 blue)\n"
               "  --no-progress      no progress bar, also on a terminal\n"
               "  -h, --help         this text\n");
}

struct Options {
  std::string bundle = H5TOXDS_DEFAULT_BUNDLE;
  std::string master;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  long first = 1;
  long last = -1;
  bool headerOnly = false;
  long pngFrame = 0;
  std::string pngFile;
  bool progress = true;
};

bool parseNumber(const char* text, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return end != text && *end == '\0';
}

// 0 when parsed, otherwise the exit status to return.
int parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](int count) { return i + count < argc; };
    long number = 0;
    if (arg == "-h" || arg == "--help") {
      usage(stdout);
      return -1;
    } else if (arg == "--bundle" && value(1)) {
      options.bundle = argv[++i];
    } else if (arg == "--threads" && value(1) && parseNumber(argv[i + 1], number) && number > 0) {
      options.threads = static_cast<unsigned>(number);
      ++i;
    } else if (arg == "--frames" && value(1)) {
      std::string range = argv[++i];
      size_t dash = range.find('-');
      long a = 0, b = 0;
      if (dash == std::string::npos || !parseNumber(range.substr(0, dash).c_str(), a) ||
          !parseNumber(range.substr(dash + 1).c_str(), b) || a < 1 || b < a) {
        std::fprintf(stderr, "h5toxds-check: --frames wants FIRST-LAST, e.g. 1-100\n");
        return 2;
      }
      options.first = a;
      options.last = b;
    } else if (arg == "--header-only") {
      options.headerOnly = true;
    } else if (arg == "--png" && value(2) && parseNumber(argv[i + 1], number)) {
      options.pngFrame = number;
      options.pngFile = argv[i + 2];
      i += 2;
    } else if (arg == "--no-progress") {
      options.progress = false;
    } else if (!arg.empty() && arg[0] != '-' && options.master.empty()) {
      options.master = arg;
    } else {
      std::fprintf(stderr, "h5toxds-check: unexpected argument %s\n", arg.c_str());
      usage(stderr);
      return 2;
    }
  }
  if (options.master.empty()) {
    usage(stderr);
    return 2;
  }
  return 0;
}

struct Bundle {
  OpenFn open = nullptr;
  HeaderFn header = nullptr;
  DataFn data = nullptr;
  CloseFn close = nullptr;
};

bool load(const std::string& path, Bundle& bundle) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "h5toxds-check: cannot load %s: %s\n", path.c_str(), dlerror());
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

// Per-thread tallies, merged at the end.
struct Tally {
  explicit Tally(size_t pixels) : alwaysNegative(pixels, 1) {}
  std::vector<uint8_t> alwaysNegative;
  uint64_t framesRead = 0;
  uint64_t negatives = 0;
  int64_t minimum = std::numeric_limits<int64_t>::max();
  int64_t maximum = std::numeric_limits<int64_t>::min();
  double sum = 0;
  uint64_t counted = 0;
  std::vector<std::pair<int, int>> failures;  // frame, flag

  void add(const int* pixels, size_t count) {
    ++framesRead;
    int frameMin = std::numeric_limits<int>::max(), frameMax = -1;
    uint64_t frameNegatives = 0, frameCounted = 0;
    double frameSum = 0;
    for (size_t i = 0; i < count; ++i) {
      int v = pixels[i];
      uint8_t negative = v < 0;
      alwaysNegative[i] &= negative;
      frameNegatives += negative;
      if (!negative) {
        frameMin = std::min(frameMin, v);
        frameMax = std::max(frameMax, v);
        frameSum += v;
        ++frameCounted;
      }
    }
    negatives += frameNegatives;
    if (frameCounted > 0) {
      minimum = std::min<int64_t>(minimum, frameMin);
      maximum = std::max<int64_t>(maximum, frameMax);
    }
    sum += frameSum;
    counted += frameCounted;
  }
};

// The frame as RGB: a logarithmic grey scale of the counts up to the 99.9th
// percentile (so that a few hot pixels do not leave the rest black), pixels
// at -1 red and at -2 blue.
std::vector<png_byte> render(const std::vector<int>& pixels) {
  std::vector<int> counts;
  for (int v : pixels) {
    if (v >= 0) counts.push_back(v);
  }
  int maximum = 0;
  if (!counts.empty()) {
    size_t at = std::min(counts.size() - 1, counts.size() * 999 / 1000);
    std::nth_element(counts.begin(), counts.begin() + at, counts.end());
    maximum = counts[at];
  }
  double scale = maximum > 0 ? 255.0 / std::log1p(static_cast<double>(maximum)) : 0;
  std::vector<png_byte> rgb(3 * pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i) {
    int v = pixels[i];
    png_byte* p = &rgb[3 * i];
    if (v == -1) {
      p[0] = 220, p[1] = 30, p[2] = 30;  // masked (bit 0) or saturated
    } else if (v < 0) {
      p[0] = 40, p[1] = 80, p[2] = 220;  // masked (bits 1 to 4)
    } else {
      double level = std::min(255.0, scale * std::log1p(std::min(v, maximum)));
      p[0] = p[1] = p[2] = static_cast<png_byte>(std::lround(level));
    }
  }
  return rgb;
}

bool writePng(const std::string& file, const std::vector<int>& pixels, int width, int height) {
  const std::vector<png_byte> rgb = render(pixels);
  FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) {
    std::fprintf(stderr, "h5toxds-check: cannot write %s: %s\n", file.c_str(),
                 std::strerror(errno));
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
    std::fprintf(stderr, "h5toxds-check: cannot encode %s\n", file.c_str());
    return false;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, &rgb[3 * static_cast<size_t>(y) * width]);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(out);
  return true;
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

int main(int argc, char** argv) {
  Options options;
  int parsed = parse(argc, argv, options);
  if (parsed != 0) return parsed < 0 ? 0 : parsed;
  // An installed tool finds the bundle installed beside it.
  if (access(options.bundle.c_str(), R_OK) != 0) {
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
      std::string exe(self, static_cast<size_t>(length));
      std::string installed = exe.substr(0, exe.rfind('/')) + "/../lib/h5toxds.so";
      if (access(installed.c_str(), R_OK) == 0) options.bundle = installed;
    }
  }
  Bundle bundle;
  if (!load(options.bundle, bundle)) return 2;

  std::vector<int> info(kInfoSize, 0);
  int flag = 0;
  bundle.open(options.master.c_str(), info.data(), &flag);
  if (flag != 0) {
    std::fprintf(stderr, "h5toxds-check: plugin_open failed with %d\n", flag);
    return 1;
  }
  int width = 0, height = 0, bytes = 0, frames = 0;
  float xSize = 0, ySize = 0;
  bundle.header(&width, &height, &bytes, &xSize, &ySize, &frames, info.data(), &flag);
  if (flag != 0) {
    std::fprintf(stderr, "h5toxds-check: plugin_get_header failed with %d\n", flag);
    bundle.close();
    return 1;
  }
  std::printf("master file      %s\n", options.master.c_str());
  std::printf("frame size       %d x %d pixels\n", width, height);
  std::printf("bytes per pixel  %d\n", bytes);
  std::printf("pixel size       %g x %g\n", xSize, ySize);
  std::printf("frames           %d\n", frames);
  std::fflush(stdout);
  const size_t count = static_cast<size_t>(width) * height;
  int status = 0;

  if (options.pngFrame != 0) {
    std::vector<int> pixels(count);
    int pngFlag = readFrame(bundle, static_cast<int>(options.pngFrame), pixels.data());
    if (pngFlag != 0) {
      std::fprintf(stderr, "h5toxds-check: frame %ld failed with %d, no picture written\n",
                   options.pngFrame, pngFlag);
      status = 1;
    } else if (writePng(options.pngFile, pixels, width, height)) {
      std::printf("picture          frame %ld written to %s\n", options.pngFrame,
                  options.pngFile.c_str());
    } else {
      status = 1;
    }
  }

  if (!options.headerOnly) {
    long first = options.first;
    long last = options.last < 0 ? frames : std::min<long>(options.last, frames);
    long total = std::max(0L, last - first + 1);
    unsigned threads = static_cast<unsigned>(std::min<long>(options.threads, std::max(1L, total)));

    // The plug-in's failure lines go to a temporary file while the frames
    // are read, so that the summary can list them and the progress bar stays
    // readable.
    int terminal = dup(2);
    bool showProgress = options.progress && isatty(terminal);
    int lines = unnamedTempFile();
    if (lines >= 0) dup2(lines, 2);

    std::atomic<long> next(first);
    std::atomic<long> done(0);
    std::vector<Tally> tallies(threads, Tally(count));
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        std::vector<int> pixels(count);
        Tally& tally = tallies[t];
        for (long f = next++; f <= last; f = next++) {
          int frameFlag = readFrame(bundle, static_cast<int>(f), pixels.data());
          if (frameFlag == 0) {
            tally.add(pixels.data(), count);
          } else {
            tally.failures.emplace_back(static_cast<int>(f), frameFlag);
          }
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
          int filled = total > 0 ? static_cast<int>(40 * d / total) : 40;
          dprintf(terminal, "\r[%-40s] %ld/%ld frames", std::string(filled, '#').c_str(), d, total);
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        dprintf(terminal, "\r%*s\r", 70, "");
      });
    }
    for (auto& worker : workers) worker.join();
    finished = true;
    if (progress.joinable()) progress.join();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fflush(stderr);
    dup2(terminal, 2);
    close(terminal);
    std::string failureLines;
    if (lines >= 0) {
      failureLines = readFromStart(lines);
      close(lines);
    }

    Tally all(count);
    std::vector<std::pair<int, int>> failures;
    for (const Tally& tally : tallies) {
      all.framesRead += tally.framesRead;
      all.negatives += tally.negatives;
      all.minimum = std::min(all.minimum, tally.minimum);
      all.maximum = std::max(all.maximum, tally.maximum);
      all.sum += tally.sum;
      all.counted += tally.counted;
      for (size_t i = 0; i < count; ++i) all.alwaysNegative[i] &= tally.alwaysNegative[i];
      failures.insert(failures.end(), tally.failures.begin(), tally.failures.end());
    }
    std::sort(failures.begin(), failures.end());
    uint64_t masked = 0;
    if (all.framesRead > 0) {
      for (uint8_t negative : all.alwaysNegative) masked += negative;
    }
    uint64_t saturated = all.negatives - masked * all.framesRead;

    std::printf("\nsummary\n");
    std::printf("frames read      %llu of %ld (threads %u)\n",
                static_cast<unsigned long long>(all.framesRead), total, threads);
    std::printf("frames failed    %zu\n", failures.size());
    std::printf("frames/second    %.1f\n", seconds > 0 ? all.framesRead / seconds : 0.0);
    std::printf("masked pixels    %llu per frame\n", static_cast<unsigned long long>(masked));
    std::printf("saturated        %llu pixels in all frames read\n",
                static_cast<unsigned long long>(saturated));
    if (all.counted > 0) {
      std::printf("counts           min %lld, max %lld, mean %.3f\n",
                  static_cast<long long>(all.minimum), static_cast<long long>(all.maximum),
                  all.sum / static_cast<double>(all.counted));
    }
    for (const auto& failure : failures) {
      std::printf("failed frame     %d (flag %d)\n", failure.first, failure.second);
    }
    if (!failureLines.empty()) std::printf("messages:\n%s", failureLines.c_str());
    if (!failures.empty()) status = 1;
  }
  bundle.close();
  return status;
}
