// Frame delivery measured side by side with the decode floor and with a
// general HDF5 reader, on a generated detector series.
//
//   bench_frames [--small] [--dir DIR] [--threads N] [--repeat R] [--regenerate]
//
// The series (see make_series.py) is written into DIR unless it is there
// already. For each variant the program measures, per frame:
//   plugin      plugin_get_data through the dlopened bundle, as the host calls it;
//   floor       the compression library's own decoder on the same stored chunks,
//               read beforehand with libhdf5's direct chunk read and held in
//               memory, into one output buffer made once;
//   reader      the bundle's chunk decoder (bshufUncompressLz4 / lz4Decode) on
//               those in-memory chunks, for reference;
//   libhdf5     H5Dread of the frame through the HDF5 filter plug-ins, then the
//               same mask and saturation conversion in C;
// each with 1 thread and with N threads (libhdf5 with 1 only: the library is
// built without thread safety). Then plugin_get_header against decoding the
// stored pixel mask and one pass over it. Every frame the plug-in delivers is
// compared with the libhdf5 result; a difference fails the run (exit 1).
// Timings never fail it.
#include <dlfcn.h>
#include <fcntl.h>
#include <hdf5.h>
#include <lz4.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dataset/BshufDecode.h"
#include "dataset/Lz4Decode.h"

extern "C" {
int64_t bshuf_decompress_lz4(const void* in, void* out, size_t size, size_t elem_size,
                             size_t block_size);
int64_t bshuf_bitunshuffle(const void* in, void* out, size_t size, size_t elem_size,
                           size_t block_size);
size_t bshuf_default_block_size(size_t elem_size);
}

namespace {

using Clock = std::chrono::steady_clock;
using OpenFn = void (*)(const char*, int*, int*);
using HeaderFn = void (*)(int*, int*, int*, float*, float*, int*, int*, int*);
using DataFn = void (*)(int*, int*, int*, int*, int*, int*);
using CloseFn = void (*)();

struct Options {
  bool small = false;
  bool regenerate = false;
  std::string dir;
  int threads = 0;
  int repeat = 0;
};

struct Series {
  std::string name;
  int width = 0, height = 0, frames = 0, perFile = 0, bytesPerPixel = 0;
  uint64_t pixels() const { return static_cast<uint64_t>(width) * height; }
};

struct Bundle {
  void* handle = nullptr;
  OpenFn open = nullptr;
  HeaderFn header = nullptr;
  DataFn data = nullptr;
  CloseFn close = nullptr;
};

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_frames: %s\n", what.c_str());
  std::exit(2);
}

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// Runs `fn` with the standard output stream sent to /dev/null (the banner).
void quietly(const std::function<void()>& fn) {
  std::fflush(stdout);
  int saved = dup(1);
  int null = ::open("/dev/null", O_WRONLY);
  dup2(null, 1);
  fn();
  std::fflush(stdout);
  dup2(saved, 1);
  ::close(saved);
  ::close(null);
}

Bundle loadBundle(const std::string& path) {
  Bundle b;
  b.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!b.handle) fail(std::string("dlopen: ") + dlerror());
  b.open = reinterpret_cast<OpenFn>(dlsym(b.handle, "plugin_open"));
  b.header = reinterpret_cast<HeaderFn>(dlsym(b.handle, "plugin_get_header"));
  b.data = reinterpret_cast<DataFn>(dlsym(b.handle, "plugin_get_data"));
  b.close = reinterpret_cast<CloseFn>(dlsym(b.handle, "plugin_close"));
  if (!b.open || !b.header || !b.data || !b.close) fail("bundle lacks an entry point");
  return b;
}

// Spreads `total` jobs over `threads` threads; each thread gets its own
// state from `makeState` (made before the clock starts) and runs
// `job(state, index)`. Returns the wall time in milliseconds.
template <typename State, typename Make, typename Job>
double parallel(int threads, int total, Make makeState, Job job) {
  std::vector<State> states;
  for (int t = 0; t < threads; ++t) states.push_back(makeState());
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  Clock::time_point start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int i = next++; i < total; i = next++) job(states[t], i);
    });
  }
  for (auto& thread : pool) thread.join();
  return msSince(start);
}

// --- The stored chunks, through libhdf5's direct chunk read ---------------

struct StoredFrames {
  std::vector<std::vector<char>> chunks;  // one per frame
  std::vector<char> maskChunk;
  uint64_t maskElementSize = 0;
};

std::vector<char> readChunk(hid_t dataset, const std::vector<hsize_t>& offset) {
  hsize_t bytes = 0;
  if (H5Dget_chunk_storage_size(dataset, offset.data(), &bytes) < 0) fail("chunk size");
  std::vector<char> chunk(bytes);
  uint32_t filters = 0;
  if (H5Dread_chunk(dataset, H5P_DEFAULT, offset.data(), &filters, chunk.data()) < 0) {
    fail("direct chunk read");
  }
  return chunk;
}

std::string dataFileName(const Options& o, const Series& s, int number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%06d", number);
  return o.dir + "/" + s.name + "_data_" + digits + ".h5";
}

StoredFrames readStored(const Options& o, const Series& s) {
  StoredFrames stored;
  for (int start = 0, number = 1; start < s.frames; start += s.perFile, ++number) {
    hid_t file = H5Fopen(dataFileName(o, s, number).c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    hid_t dataset = H5Dopen2(file, "/entry/data/data", H5P_DEFAULT);
    if (file < 0 || dataset < 0) fail("cannot open data file " + std::to_string(number));
    for (int i = 0; i < s.perFile && start + i < s.frames; ++i) {
      stored.chunks.push_back(readChunk(dataset, {static_cast<hsize_t>(i), 0, 0}));
    }
    H5Dclose(dataset);
    H5Fclose(file);
  }
  hid_t master =
      H5Fopen((o.dir + "/" + s.name + "_master.h5").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  hid_t mask =
      H5Dopen2(master, "/entry/instrument/detector/detectorSpecific/pixel_mask", H5P_DEFAULT);
  if (master < 0 || mask < 0) fail("cannot open the pixel mask");
  stored.maskChunk = readChunk(mask, {0, 0});
  hid_t type = H5Dget_type(mask);
  stored.maskElementSize = H5Tget_size(type);
  H5Tclose(type);
  H5Dclose(mask);
  H5Fclose(master);
  return stored;
}

uint64_t bigEndian(const char* bytes, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// The library's one-call bitshuffle decoder, given the chunk header's values.
void libraryBitshuffle(const std::vector<char>& chunk, char* out, uint64_t elementSize) {
  uint64_t total = bigEndian(chunk.data(), 8);
  uint64_t blockBytes = bigEndian(chunk.data() + 8, 4);
  if (bshuf_decompress_lz4(chunk.data() + 12, out, total / elementSize, elementSize,
                           blockBytes / elementSize) < 0) {
    fail("bitshuffle decode");
  }
}

// The calls the bundle makes for a bitshuffle chunk, without its checks: per
// block LZ4's block decoder into a scratch buffer made once, then bitshuffle's
// transposition into place; the last (count mod 8) elements are copied.
struct NoAfterBlock {
  void operator()(uint64_t, uint64_t) const {}
};

template <typename AfterBlock = NoAfterBlock>
void floorBitshuffle(const std::vector<char>& chunk, char* out, uint64_t elementSize,
                     std::vector<char>& scratch, AfterBlock after = AfterBlock()) {
  const uint64_t count = bigEndian(chunk.data(), 8) / elementSize;
  uint64_t blockCount = bigEndian(chunk.data() + 8, 4) / elementSize;
  if (blockCount == 0) blockCount = bshuf_default_block_size(elementSize);
  if (scratch.size() < blockCount * elementSize) scratch.resize(blockCount * elementSize);
  const char* in = chunk.data() + 12;
  uint64_t done = 0;
  while (count - done >= 8) {
    const uint64_t n = std::min(blockCount, (count - done) / 8 * 8);
    const uint64_t stored = bigEndian(in, 4);
    in += 4;
    const int length = static_cast<int>(n * elementSize);
    if (LZ4_decompress_safe(in, scratch.data(), static_cast<int>(stored), length) != length ||
        bshuf_bitunshuffle(scratch.data(), out + done * elementSize, n, elementSize, n) < 0) {
      fail("bitshuffle block decode");
    }
    in += stored;
    after(done, n);
    done += n;
  }
  std::memcpy(out + done * elementSize, in, (count - done) * elementSize);
  after(done, count - done);
}

// A sketch of frame delivery with the conversion done block by block right
// after each block is decoded, while it is in the cache: 32-bit pixels in
// place, with a one-byte mask.
void convertInPlace(int* __restrict p, const int8_t* __restrict m, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    const int v = p[i];
    p[i] = m[i] != 0 ? m[i] : (v | (v >> 31));
  }
}

void fusedBitshuffle(const std::vector<char>& chunk, int* pixels, const int8_t* mask,
                     std::vector<char>& scratch) {
  floorBitshuffle(
      chunk, reinterpret_cast<char*>(pixels), 4, scratch,
      [&](uint64_t begin, uint64_t n) { convertInPlace(pixels + begin, mask + begin, n); });
}

// LZ4's block decoder on each block of an HDF5 LZ4 filter chunk.
void libraryLz4(const std::vector<char>& chunk, char* out) {
  const uint64_t total = bigEndian(chunk.data(), 8);
  const uint64_t blockSize = bigEndian(chunk.data() + 8, 4);
  const char* in = chunk.data() + 12;
  for (uint64_t written = 0; written < total;) {
    const uint64_t length = std::min(blockSize, total - written);
    const uint64_t stored = bigEndian(in, 4);
    in += 4;
    if (stored == length) {
      std::memcpy(out + written, in, length);
    } else if (LZ4_decompress_safe(in, out + written, static_cast<int>(stored),
                                   static_cast<int>(length)) != static_cast<int>(length)) {
      fail("LZ4 decode");
    }
    in += stored;
    written += length;
  }
}

void floorDecode(const Series& s, const std::vector<char>& chunk, char* out,
                 std::vector<char>& scratch) {
  if (s.bytesPerPixel == 4) {
    floorBitshuffle(chunk, out, 4, scratch);
  } else {
    libraryLz4(chunk, out);
  }
}

void readerDecode(const Series& s, const std::vector<char>& chunk, char* out, uint64_t capacity) {
  if (s.bytesPerPixel == 4) {
    bshufUncompressLz4(chunk.data(), chunk.size(), out, capacity, 4);
  } else {
    lz4Decode(chunk.data(), chunk.size(), out, capacity);
  }
}

int maskValue(uint32_t v) {
  return (v & 1) ? -1 : (v & 0x1e) ? -2 : 0;
}

// --- The general reader: libhdf5 ------------------------------------------

struct Hdf5Reader {
  hid_t master = -1;
  std::vector<hid_t> datasets;  // one per data file, opened through the links
  std::vector<int> mask;
  hid_t memType = -1;

  Hdf5Reader(const Options& o, const Series& s) {
    master = H5Fopen((o.dir + "/" + s.name + "_master.h5").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (master < 0) fail("libhdf5 cannot open the master file");
    memType = s.bytesPerPixel == 4 ? H5T_NATIVE_UINT32 : H5T_NATIVE_UINT16;
    for (int number = 1; (number - 1) * s.perFile < s.frames; ++number) {
      char path[64];
      std::snprintf(path, sizeof path, "/entry/data/data_%06d", number);
      hid_t dataset = H5Dopen2(master, path, H5P_DEFAULT);
      if (dataset < 0) fail(std::string("libhdf5 cannot open ") + path);
      datasets.push_back(dataset);
    }
    hid_t maskSet =
        H5Dopen2(master, "/entry/instrument/detector/detectorSpecific/pixel_mask", H5P_DEFAULT);
    std::vector<uint32_t> raw(s.pixels());
    if (maskSet < 0 ||
        H5Dread(maskSet, H5T_NATIVE_UINT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, raw.data()) < 0) {
      fail("libhdf5 cannot read the pixel mask");
    }
    H5Dclose(maskSet);
    mask.resize(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) mask[i] = maskValue(raw[i]);
  }
  ~Hdf5Reader() {
    for (hid_t d : datasets) H5Dclose(d);
    H5Fclose(master);
  }

  // Frame f (from 1) into `stored` (bytes of one frame), converted into `out`.
  void frame(const Series& s, int f, std::vector<char>& stored, int* out) const {
    const int k = f - 1;
    hid_t dataset = datasets[k / s.perFile];
    hsize_t start[3] = {static_cast<hsize_t>(k % s.perFile), 0, 0};
    hsize_t count[3] = {1, static_cast<hsize_t>(s.height), static_cast<hsize_t>(s.width)};
    hid_t fileSpace = H5Dget_space(dataset);
    H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start, nullptr, count, nullptr);
    hid_t memSpace = H5Screate_simple(3, count, nullptr);
    herr_t status = H5Dread(dataset, memType, memSpace, fileSpace, H5P_DEFAULT, stored.data());
    H5Sclose(memSpace);
    H5Sclose(fileSpace);
    if (status < 0) fail("libhdf5 cannot read frame " + std::to_string(f));
    const uint64_t n = s.pixels();
    const int* m = mask.data();
    if (s.bytesPerPixel == 4) {
      const uint32_t* v = reinterpret_cast<const uint32_t*>(stored.data());
      for (uint64_t i = 0; i < n; ++i) {
        out[i] = m[i] != 0 ? m[i] : v[i] > static_cast<uint32_t>(INT_MAX) ? -1 : int(v[i]);
      }
    } else {
      const uint16_t* v = reinterpret_cast<const uint16_t*>(stored.data());
      for (uint64_t i = 0; i < n; ++i) out[i] = m[i] != 0 ? m[i] : v[i] == 65535 ? -1 : v[i];
    }
  }
};

// --- Measurements ---------------------------------------------------------

// Median and best of a series of timings, in ms.
struct Stat {
  double median = 0, best = 0;
};

struct Figures {
  Stat plugin1, floor1, reader1, oneCall1, fused1, hdf5;  // per frame
  double pluginN = 0, floorN = 0, readerN = 0;            // ms of wall time per frame
  Stat header, headerFloor;                               // per call
  long rssBefore = 0, rssAfter = 0;                       // KiB, around a pass of the plug-in alone
  int mismatches = 0;
};

void runPlugin(const Bundle& b, int f, int* pixels) {
  int info[8];
  int flag = 1;
  b.data(&f, nullptr, nullptr, pixels, info, &flag);
  if (flag != 0) fail("plugin_get_data failed for frame " + std::to_string(f));
}

// Median time of `runs` calls of `fn(i)`.
template <typename F>
Stat medianTime(int runs, F fn) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    Clock::time_point start = Clock::now();
    fn(i);
    times.push_back(msSince(start));
  }
  return Stat{median(times), *std::min_element(times.begin(), times.end())};
}

struct DecodeState {
  std::vector<char> out, scratch;
};

Figures measure(const Options& o, const Series& s, const Bundle& b) {
  Figures fig;
  const uint64_t n = s.pixels();
  const uint64_t frameBytes = n * s.bytesPerPixel;
  const int total = s.frames * o.repeat;
  StoredFrames stored = readStored(o, s);
  if (static_cast<int>(stored.chunks.size()) != s.frames) fail("missing chunks");
  auto chunk = [&](int i) -> const std::vector<char>& { return stored.chunks[i % s.frames]; };

  const std::string master = o.dir + "/" + s.name + "_master.h5";
  int info[8], flag = 1;
  quietly([&] { b.open(master.c_str(), info, &flag); });
  if (flag != 0) fail("plugin_open failed on " + master);
  int width, height, bpp, frames;
  float xSize, ySize;
  b.header(&width, &height, &bpp, &xSize, &ySize, &frames, info, &flag);
  if (flag != 0 || width != s.width || height != s.height || bpp != s.bytesPerPixel ||
      frames != s.frames) {
    fail("plugin_get_header gave an unexpected header for " + s.name);
  }

  // Correctness first, and a warm page cache: every frame both ways.
  {
    Hdf5Reader hdf5(o, s);
    std::vector<char> scratch(frameBytes);
    std::vector<int> expected(n), got(n);
    for (int f = 1; f <= s.frames; ++f) {
      hdf5.frame(s, f, scratch, expected.data());
      runPlugin(b, f, got.data());
      if (got != expected) ++fig.mismatches;
    }
  }

  // One thread, into buffers made once.
  std::vector<int> pixels(n);
  DecodeState state{std::vector<char>(frameBytes), {}};
  // The ways of getting a frame take turns frame by frame, so that a change
  // in the machine's load during the run touches them alike.
  std::vector<int8_t> sketchMask(n);
  for (uint64_t p = 0; p < n; p += 97) sketchMask[p] = -2;
  Hdf5Reader hdf5(o, s);
  std::vector<char> hdf5Stored(frameBytes);
  std::vector<std::vector<double>> times(6);
  auto timed = [&](int which, const std::function<void()>& fn) {
    Clock::time_point start = Clock::now();
    fn();
    times[which].push_back(msSince(start));
  };
  // Memory: a pass over the frames through the plug-in alone must leave the
  // resident size as it found it.
  fig.rssBefore = residentKiB();
  for (int f = 1; f <= s.frames; ++f) runPlugin(b, f, pixels.data());
  fig.rssAfter = residentKiB();
  for (int i = 0; i < total; ++i) {
    const int f = i % s.frames + 1;
    timed(0, [&] { runPlugin(b, f, pixels.data()); });
    timed(1, [&] { floorDecode(s, chunk(i), state.out.data(), state.scratch); });
    timed(2, [&] { readerDecode(s, chunk(i), state.out.data(), state.out.size()); });
    timed(3, [&] { hdf5.frame(s, f, hdf5Stored, pixels.data()); });
    if (s.bytesPerPixel == 4) {
      timed(4, [&] { fusedBitshuffle(chunk(i), pixels.data(), sketchMask.data(), state.scratch); });
      timed(5, [&] { libraryBitshuffle(chunk(i), state.out.data(), 4); });
    }
  }
  auto stat = [](const std::vector<double>& t) {
    return t.empty() ? Stat{} : Stat{median(t), *std::min_element(t.begin(), t.end())};
  };
  fig.plugin1 = stat(times[0]);
  fig.floor1 = stat(times[1]);
  fig.reader1 = stat(times[2]);
  fig.hdf5 = stat(times[3]);
  fig.fused1 = stat(times[4]);
  fig.oneCall1 = stat(times[5]);

  // N threads, each with its own buffers made before the clock starts.
  const int N = o.threads;
  auto makeDecodeState = [&] { return DecodeState{std::vector<char>(frameBytes), {}}; };
  fig.pluginN =
      parallel<std::vector<int>>(
          N, total, [&] { return std::vector<int>(n); },
          [&](std::vector<int>& buf, int i) { runPlugin(b, i % s.frames + 1, buf.data()); }) /
      total;
  fig.floorN = parallel<DecodeState>(N, total, makeDecodeState,
                                     [&](DecodeState& st, int i) {
                                       floorDecode(s, chunk(i), st.out.data(), st.scratch);
                                     }) /
               total;
  fig.readerN = parallel<DecodeState>(N, total, makeDecodeState,
                                      [&](DecodeState& st, int i) {
                                        readerDecode(s, chunk(i), st.out.data(), st.out.size());
                                      }) /
                total;

  // The header with its pixel mask, against decoding the stored mask with the
  // same calls and one pass over it, into buffers made once.
  const int headerRuns = std::max(3, o.repeat * 2);
  fig.header = medianTime(headerRuns, [&](int) {
    b.header(&width, &height, &bpp, &xSize, &ySize, &frames, info, &flag);
    if (flag != 0) fail("plugin_get_header failed");
  });
  if (stored.maskElementSize != 4) fail("the benchmark's mask is stored in 32 bits");
  std::vector<char> maskStored(n * 4), scratch;
  std::vector<int> maskOut(n);
  fig.headerFloor = medianTime(headerRuns, [&](int) {
    floorBitshuffle(stored.maskChunk, maskStored.data(), 4, scratch);
    const uint32_t* v = reinterpret_cast<const uint32_t*>(maskStored.data());
    for (uint64_t p = 0; p < n; ++p) maskOut[p] = maskValue(v[p]);
  });
  b.close();
  return fig;
}

Series parseSeries(const std::string& line) {
  std::istringstream in(line);
  Series s;
  in >> s.name >> s.width >> s.height >> s.frames >> s.perFile >> s.bytesPerPixel;
  if (!in || s.perFile <= 0) fail("bad line in series.txt: " + line);
  return s;
}

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(a + " needs a value");
      return argv[++i];
    };
    if (a == "--small") {
      o.small = true;
    } else if (a == "--regenerate") {
      o.regenerate = true;
    } else if (a == "--dir") {
      o.dir = value();
    } else if (a == "--threads") {
      o.threads = std::atoi(value().c_str());
    } else if (a == "--repeat") {
      o.repeat = std::atoi(value().c_str());
    } else {
      std::fprintf(stderr,
                   "usage: %s [--small] [--dir DIR] [--threads N] [--repeat R] [--regenerate]\n",
                   argv[0]);
      std::exit(2);
    }
  }
  if (o.dir.empty()) o.dir = std::string(H5TOXDS_BENCH_DATA) + (o.small ? "-small" : "");
  if (o.threads <= 0) {
    o.threads = static_cast<int>(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
  }
  if (o.repeat <= 0) o.repeat = o.small ? 2 : 5;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parseOptions(argc, argv);
  if (o.regenerate || !std::ifstream(o.dir + "/series.txt")) {
    std::string command = std::string("'") + H5TOXDS_PYTHON + "' '" + H5TOXDS_BENCH_SCRIPT + "' '" +
                          o.dir + "'" + (o.small ? " --small" : "");
    std::printf("generating the series: %s\n", command.c_str());
    std::fflush(stdout);
    if (std::system(command.c_str()) != 0) fail("the series generator failed");
  }
  H5PLappend(H5TOXDS_HDF5_PLUGINS);
  Bundle bundle = loadBundle(H5TOXDS_BUNDLE_PATH);

  std::ifstream listing(o.dir + "/series.txt");
  std::string line;
  int mismatches = 0;
  std::printf("series in %s; %u cores, N = %d threads, %d passes over the frames\n", o.dir.c_str(),
              std::thread::hardware_concurrency(), o.threads, o.repeat);
  while (std::getline(listing, line)) {
    if (line.empty()) continue;
    Series s = parseSeries(line);
    Figures f = measure(o, s, bundle);
    mismatches += f.mismatches;
    const double N = o.threads;
    std::printf("\n%s: %d x %d pixels, %d-byte, %d frames in %d-frame files%s\n", s.name.c_str(),
                s.width, s.height, s.bytesPerPixel, s.frames, s.perFile,
                f.mismatches ? "  FRAMES DIFFER FROM libhdf5" : "");
    std::printf("  ms per frame, median (best)   1 thread         %d threads (wall / frames)\n",
                o.threads);
    auto row = [](const char* what, Stat one, double many) {
      std::printf("  %-26s %8.3f (%7.3f)", what, one.median, one.best);
      if (many > 0) std::printf("   %8.3f", many);
      std::printf("\n");
    };
    row("plugin_get_data", f.plugin1, f.pluginN);
    row("floor (decode calls)", f.floor1, f.floorN);
    row("reader decoder", f.reader1, f.readerN);
    if (f.oneCall1.median > 0) {
      row("bitshuffle one-call", f.oneCall1, 0);
      row("sketch: fused convert", f.fused1, 0);
    }
    row("libhdf5 H5Dread+convert", f.hdf5, 0);
    std::printf("  plugin / floor, 1 thread                    %.3f (best %.3f)\n",
                f.plugin1.median / f.floor1.median, f.plugin1.best / f.floor1.best);
    std::printf("  plugin / floor throughput, %d threads        %.3f\n", o.threads,
                f.floorN / f.pluginN);
    std::printf("  libhdf5 / plugin, 1 thread                  %.3f\n",
                f.hdf5.median / f.plugin1.median);
    std::printf("  plugin scaling, %d threads                   %.2f x\n", o.threads,
                f.plugin1.median / f.pluginN);
    std::printf("  floor %d-thread throughput / (N x libhdf5)   %.3f\n", o.threads,
                (1.0 / f.floorN) / (N / f.hdf5.median));
    std::printf(
        "  plugin_get_header %.3f ms (best %.3f); mask decode + one pass %.3f ms (best %.3f)\n",
        f.header.median, f.header.best, f.headerFloor.median, f.headerFloor.best);
    std::printf("  header ratio %.3f (best %.3f)\n", f.header.median / f.headerFloor.median,
                f.header.best / f.headerFloor.best);
    std::printf("  resident memory around a pass of plugin_get_data: %ld -> %ld KiB\n", f.rssBefore,
                f.rssAfter);
  }
  if (mismatches) {
    std::printf("\n%d frames differ between plugin_get_data and libhdf5\n", mismatches);
    return 1;
  }
  std::printf("\nall frames identical to libhdf5's\n");
  return 0;
}
