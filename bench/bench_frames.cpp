// Frame delivery measured side by side with the installed libraries' decode
// floors and with a general HDF5 reader, on a generated detector series.
//
//   bench_frames [--small] [--sizes 1M,4M,16M] [--dir DIR] [--threads N]
//                [--repeat R] [--regenerate] [--bundle PATH] [--only NAMES]
//                [--versus PATH]
//
// The series (see make_series.py) is written into DIR unless it is there
// already. --sizes picks the frame sizes of the 32-bit bitshuffle-LZ4 series
// (all three by default); the 16-bit LZ4 series and the 32-bit shuffle-deflate
// and zstd series are 4M-class. For each series the program measures, per
// frame:
//   plugin      plugin_get_data through the dlopened bundle, as the host calls it;
//   fair limit  what delivery cannot do without: the chunk read with one pread
//               from its data file into a buffer made once, the same library
//               decode calls, our own bit or byte unshuffle (bitUnshuffle,
//               ShuffleFilter::unshuffle), a 16-bit frame widened in one plain
//               loop; no saturation, no mask. Plug-in / limit at 1, 4 and N
//               threads (at 1 thread the limit reads the frame half a series
//               on from the plug-in's, so that neither finds its chunk in the
//               processor's caches; whole passes, at least 3 s of them),
//               and a thread's first frame against its next ones
//               (in fresh processes, run with --first-frame: after a pass in
//               the main thread, 4 threads started together read 6 frames
//               each; medians over every thread of every process);
//   floor       the compression libraries' own calls on the same stored chunks,
//               read beforehand with libhdf5's direct chunk read and held in
//               memory, into one output buffer made once: for bitshuffle per
//               block LZ4_decompress_safe and bshuf_bitunshuffle, for LZ4 the
//               block decoder alone, for shuffle-deflate
//               libdeflate_zlib_decompress into a buffer made once and a
//               plain byte unshuffle loop, for zstd ZSTD_decompressDCtx;
//   library floor (bitshuffle) the floor's calls with each block converted to
//               int32 with the pixel mask right after it is decoded, the
//               conversion the bundle makes (mask values of one byte, read only
//               in 64-pixel groups with a masked pixel); also the same with the
//               conversion as a second pass over the frame. The faster of the
//               two is the fastest correct path through the installed libraries;
//   LZ4 + widening (16-bit) LZ4 per block into a buffer made once, then one
//               plain widening loop uint16 -> int32 into the output;
//   library floor (shuffle-deflate) the inflate, then the unshuffle and the
//               conversion in one loop over the frame; also the unshuffle and
//               the conversion as two passes. The faster of the two counts;
//   library floor (zstd) the decode into the output, then the conversion;
//   reader      the bundle's chunk decoders (the bitshuffle, LZ4, deflate,
//               shuffle and zstd filters) on those in-memory
//               chunks, for reference;
//   libhdf5     H5Dread of the frame through the HDF5 filters, then the same
//               mask and saturation conversion in C. libhdf5 has deflate and
//               shuffle built in and takes the others from the installed
//               plug-ins; no installed plug-in reads zstd, so the program
//               registers a zstd filter with libhdf5 that decodes as a zstd
//               filter plug-in does: one ZSTD_decompress into a buffer of the
//               frame's size;
// each with 1 thread and with N threads (libhdf5 with 1 only: the library is
// built without thread safety). Then plugin_get_header against decoding the
// stored pixel mask and one pass over it: later calls in the benchmark's own
// process, and the first call of a fresh process (the benchmark run anew
// with --first-header), with the page faults of its first two calls. A
// final block "targets" sets the ratios against their goals. Every frame the
// plug-in delivers is compared with the libhdf5 result; a difference fails
// the run (exit 1). Timings never fail it.
//
// A series with a second, NXmx master (a virtual dataset over the same data
// files, see make_series.py) has plugin_get_data timed through both masters on
// 1 and N threads, the two taking turns pass by pass, and every frame through
// the virtual dataset compared with the same frame through the plain master;
// a difference fails the run.
//
// --versus PATH loads a second bundle (another build's, from a file of its
// own) into the same process and times it side by side with --bundle's on
// every series of one frame per chunk, the two taking turns round by round:
// a pass over the frames on 1 thread, then frames on N threads; each round
// gives one ratio, printed as the median and quartiles of the rounds. Every
// frame of the two is compared first; a difference fails the run.
#include <dlfcn.h>
#include <fcntl.h>
#include <hdf5.h>
#include <libdeflate.h>
#include <lz4.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zstd.h>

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
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dataset/VectorClones.h"
#include "dataset/filters/BitUnshuffle.h"
#include "dataset/filters/BitshuffleFilter.h"
#include "dataset/filters/DeflateFilter.h"
#include "dataset/filters/Lz4Filter.h"
#include "dataset/filters/ShuffleFilter.h"
#include "dataset/filters/ZstdFilter.h"

using namespace h5toxds;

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
  std::set<std::string> sizes{"1M", "4M", "16M"};  // of the bitshuffle-LZ4 series
  std::string dir;
  int threads = 0;
  int repeat = 0;
  // --syscall-probe MASTER READS: read every frame once, then READS frames
  // more, and end (run under strace by the benchmark itself).
  std::string probeMaster;
  int probeReads = 0;
  // --first-header MASTER: open the series, time its first two
  // plugin_get_header calls and print them with their page faults, and end
  // (run in a fresh process by the benchmark itself).
  std::string firstHeaderMaster;
  // --first-frame MASTER: open the series, read its header, time a new
  // thread's first plugin_get_data and its next ones, and end (run in a
  // fresh process by the benchmark itself).
  std::string firstFrameMaster;
  // --bundle PATH: the bundle measured (by default the one built with the
  // benchmark), so that another build's bundle is measured against the same
  // limits.
  std::string bundle = H5TOXDS_BUNDLE_PATH;
  // --only NAMES: the series measured, by name (all by default).
  std::set<std::string> only;
  // --versus PATH: another build's bundle (another file), timed in the same
  // process as --bundle's, the two taking turns, and compared frame by frame.
  std::string versus;
};

// How a series' chunks are stored, the first part of its name.
enum class Codec { kBitshuffleLz4, kLz4, kShuffleDeflate, kZstd };

struct Series {
  std::string name;
  int width = 0, height = 0, frames = 0, perFile = 0, bytesPerPixel = 0;
  // Frames in each chunk: the number after "x" in the codec part of the name.
  int perChunk = 1;
  Codec codec = Codec::kBitshuffleLz4;
  std::string vdsMaster;  // the NXmx master's file name, or empty
  uint64_t pixels() const { return static_cast<uint64_t>(width) * height; }
  uint64_t frameBytes() const { return pixels() * bytesPerPixel; }
  // The size class, the name's last part: "1M", "4M" or "16M".
  std::string sizeClass() const { return name.substr(name.rfind('_') + 1); }
  bool bitshuffle() const { return codec == Codec::kBitshuffleLz4; }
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
  std::vector<haddr_t> addresses;         // of each frame's chunk in its data file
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
      const std::vector<hsize_t> offset{static_cast<hsize_t>(i), 0, 0};
      stored.chunks.push_back(readChunk(dataset, offset));
      unsigned filters = 0;
      haddr_t address = HADDR_UNDEF;
      hsize_t size = 0;
      if (H5Dget_chunk_info_by_coord(dataset, offset.data(), &filters, &address, &size) < 0) {
        fail("chunk address");
      }
      stored.addresses.push_back(address);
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

int maskValue(uint32_t v) {
  return (v & 1) ? -1 : (v & 0x1e) ? -2 : 0;
}

// The pixel mask as frame delivery uses it: one byte per pixel (0, -1 or -2)
// and, per group of 64 pixels, whether any of them is masked.
constexpr uint64_t kGroup = 64;

struct FloorMask {
  std::vector<int8_t> values;
  std::vector<uint8_t> maskedGroups;

  explicit FloorMask(const std::vector<int>& mask)
      : values(mask.begin(), mask.end()), maskedGroups((mask.size() + kGroup - 1) / kGroup) {
    for (size_t i = 0; i < mask.size(); ++i) maskedGroups[i / kGroup] |= mask[i] != 0;
  }
};

// The conversion of 32-bit pixels [begin, end) in place: a masked pixel takes
// its mask value, every other value above INT_MAX becomes -1. Runs of groups
// without a masked pixel never read the mask. Built for the baseline and for
// AVX2, as the bundle's: each body marked BENCH_VECTOR_CLONES is inlined into
// its clones (VectorClones.h), and the function of its name calls the clone
// the processor runs.
#define BENCH_VECTOR_CLONES __attribute__((always_inline)) inline

BENCH_VECTOR_CLONES void convertWideBody(int* __restrict p, const FloorMask& mask, uint64_t begin,
                                         uint64_t end) {
  const int8_t* __restrict m = mask.values.data();
  const uint8_t* groups = mask.maskedGroups.data();
  for (uint64_t i = begin; i < end;) {
    const bool masked = groups[i / kGroup] != 0;
    uint64_t stop = std::min(end, (i / kGroup + 1) * kGroup);
    while (stop < end && (groups[stop / kGroup] != 0) == masked) {
      stop = std::min(end, stop + kGroup);
    }
    if (masked) {
      for (uint64_t k = i; k < stop; ++k) {
        const int v = p[k];
        p[k] = m[k] != 0 ? m[k] : (v | (v >> 31));
      }
    } else {
      for (uint64_t k = i; k < stop; ++k) p[k] |= p[k] >> 31;
    }
    i = stop;
  }
}
void convertWide(int* p, const FloorMask& mask, uint64_t begin, uint64_t end) {
  VectorClones<convertWideBody>::chosen(p, mask, begin, end);
}

// The installed libraries' path to a delivered 32-bit frame, each block
// converted while it is in the cache.
void libraryFloorFused(const std::vector<char>& chunk, int* pixels, const FloorMask& mask,
                       std::vector<char>& scratch) {
  floorBitshuffle(chunk, reinterpret_cast<char*>(pixels), 4, scratch,
                  [&](uint64_t begin, uint64_t n) { convertWide(pixels, mask, begin, begin + n); });
}

// The same with the conversion as a second pass over the whole frame.
void libraryFloorTwoPass(const std::vector<char>& chunk, int* pixels, const FloorMask& mask,
                         std::vector<char>& scratch) {
  floorBitshuffle(chunk, reinterpret_cast<char*>(pixels), 4, scratch);
  convertWide(pixels, mask, 0, mask.values.size());
}

// One plain widening pass, uint16 -> int32.
BENCH_VECTOR_CLONES void widenBody(const uint16_t* __restrict in, int* __restrict out, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) out[i] = in[i];
}
void widen(const uint16_t* in, int* out, uint64_t n) {
  VectorClones<widenBody>::chosen(in, out, n);
}

// LZ4's block decoder on each block of an HDF5 LZ4 filter chunk.
void libraryLz4(const char* chunk, char* out) {
  const uint64_t total = bigEndian(chunk, 8);
  const uint64_t blockSize = bigEndian(chunk + 8, 4);
  const char* in = chunk + 12;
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

// The byte unshuffle of 4-byte elements: element i from byte i of each of
// the four planes, in one plain loop.
BENCH_VECTOR_CLONES void unshuffle4Body(const unsigned char* __restrict in, uint64_t count,
                                        uint32_t* __restrict out) {
  const unsigned char* p0 = in;
  const unsigned char* p1 = in + count;
  const unsigned char* p2 = in + 2 * count;
  const unsigned char* p3 = in + 3 * count;
  for (uint64_t i = 0; i < count; ++i) {
    out[i] = p0[i] | uint32_t(p1[i]) << 8 | uint32_t(p2[i]) << 16 | uint32_t(p3[i]) << 24;
  }
}
void unshuffle4(const unsigned char* in, uint64_t count, uint32_t* out) {
  VectorClones<unshuffle4Body>::chosen(in, count, out);
}

// The same unshuffle with the conversion of each pixel as it is put
// together, in the group runs of convertWide.
BENCH_VECTOR_CLONES void unshuffleConvertBody(const unsigned char* __restrict in,
                                              const FloorMask& mask, int* __restrict out,
                                              uint64_t count) {
  const unsigned char* p0 = in;
  const unsigned char* p1 = in + count;
  const unsigned char* p2 = in + 2 * count;
  const unsigned char* p3 = in + 3 * count;
  const int8_t* __restrict m = mask.values.data();
  const uint8_t* groups = mask.maskedGroups.data();
  for (uint64_t i = 0; i < count;) {
    const bool masked = groups[i / kGroup] != 0;
    uint64_t stop = std::min(count, (i / kGroup + 1) * kGroup);
    while (stop < count && (groups[stop / kGroup] != 0) == masked) {
      stop = std::min(count, stop + kGroup);
    }
    if (masked) {
      for (uint64_t k = i; k < stop; ++k) {
        const int v = static_cast<int>(p0[k] | uint32_t(p1[k]) << 8 | uint32_t(p2[k]) << 16 |
                                       uint32_t(p3[k]) << 24);
        out[k] = m[k] != 0 ? m[k] : (v | (v >> 31));
      }
    } else {
      for (uint64_t k = i; k < stop; ++k) {
        const int v = static_cast<int>(p0[k] | uint32_t(p1[k]) << 8 | uint32_t(p2[k]) << 16 |
                                       uint32_t(p3[k]) << 24);
        out[k] = v | (v >> 31);
      }
    }
    i = stop;
  }
}
void unshuffleConvert(const unsigned char* in, const FloorMask& mask, int* out, uint64_t count) {
  VectorClones<unshuffleConvertBody>::chosen(in, mask, out, count);
}

// A thread's decoding state: its buffers and the libraries' and the reader's
// decoding contexts, made before the clock starts.
struct DecodeState {
  std::vector<char> out, scratch, stored;
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater{
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor};
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> zstd{ZSTD_createDCtx(), ZSTD_freeDCtx};
  std::unique_ptr<DeflateFilter> readerDeflate = std::make_unique<DeflateFilter>();
  std::unique_ptr<ShuffleFilter> readerShuffle =
      std::make_unique<ShuffleFilter>(std::vector<uint32_t>{4});
  std::unique_ptr<ZstdFilter> readerZstd = std::make_unique<ZstdFilter>();
  // 4-byte elements in the LZ4 mode.
  std::unique_ptr<BitshuffleFilter> readerBitshuffle =
      std::make_unique<BitshuffleFilter>(std::vector<uint32_t>{0, 3, 4, 0, 2});
  std::unique_ptr<Lz4Filter> readerLz4 = std::make_unique<Lz4Filter>();

  explicit DecodeState(uint64_t outBytes = 0, uint64_t scratchBytes = 0)
      : out(outBytes), scratch(scratchBytes) {
    if (!inflater || !zstd) fail("cannot make a decoding context");
  }
};

// libdeflate's inflate of a shuffle-deflate chunk into the state's scratch
// buffer, which must hold the frame's bytes exactly.
const unsigned char* libraryInflate(const Series& s, const std::vector<char>& chunk,
                                    DecodeState& st) {
  const uint64_t bytes = s.frameBytes();
  if (st.scratch.size() < bytes) st.scratch.resize(bytes);
  if (libdeflate_zlib_decompress(st.inflater.get(), chunk.data(), chunk.size(), st.scratch.data(),
                                 bytes, nullptr) != LIBDEFLATE_SUCCESS) {
    fail("deflate decode");
  }
  return reinterpret_cast<const unsigned char*>(st.scratch.data());
}

void libraryZstd(const Series& s, const std::vector<char>& chunk, char* out, DecodeState& st) {
  const size_t got =
      ZSTD_decompressDCtx(st.zstd.get(), out, s.frameBytes(), chunk.data(), chunk.size());
  if (ZSTD_isError(got) || got != s.frameBytes()) fail("zstd decode");
}

// The libraries' decode calls alone, into `out` (the frame's stored bytes).
void floorDecode(const Series& s, const std::vector<char>& chunk, char* out, DecodeState& st) {
  switch (s.codec) {
    case Codec::kBitshuffleLz4:
      floorBitshuffle(chunk, out, 4, st.scratch);
      break;
    case Codec::kLz4:
      libraryLz4(chunk.data(), out);
      break;
    case Codec::kShuffleDeflate:
      unshuffle4(libraryInflate(s, chunk, st), s.pixels(), reinterpret_cast<uint32_t*>(out));
      break;
    case Codec::kZstd:
      libraryZstd(s, chunk, out, st);
      break;
  }
}

// The library floor of a shuffle-deflate or zstd frame: decode, then the
// conversion, fused with the unshuffle or as a pass of its own.
void libraryFloorFilters(const Series& s, const std::vector<char>& chunk, int* pixels,
                         const FloorMask& mask, DecodeState& st, bool fused) {
  if (s.codec == Codec::kShuffleDeflate && fused) {
    unshuffleConvert(libraryInflate(s, chunk, st), mask, pixels, s.pixels());
    return;
  }
  floorDecode(s, chunk, reinterpret_cast<char*>(pixels), st);
  convertWide(pixels, mask, 0, s.pixels());
}

void readerDecode(const Series& s, const std::vector<char>& chunk, char* out, uint64_t capacity,
                  DecodeState& st) {
  switch (s.codec) {
    case Codec::kBitshuffleLz4:
      st.readerBitshuffle->decode(chunk.data(), chunk.size(), out, capacity);
      break;
    case Codec::kLz4:
      st.readerLz4->decode(chunk.data(), chunk.size(), out, capacity);
      break;
    case Codec::kShuffleDeflate: {
      if (st.scratch.size() < capacity) st.scratch.resize(capacity);
      const uint64_t inflated =
          st.readerDeflate->decode(chunk.data(), chunk.size(), st.scratch.data(), capacity);
      st.readerShuffle->decode(st.scratch.data(), inflated, out, capacity);
      break;
    }
    case Codec::kZstd:
      st.readerZstd->decode(chunk.data(), chunk.size(), out, capacity);
      break;
  }
}

// --- The fair limit ---------------------------------------------------------
//
// What frame delivery cannot do without: the stored chunk read with one pread
// from the data file (warm page cache) into a buffer made once, decoded with
// the same library calls the bundle makes and the project's own bit and byte
// unshuffle, a 16-bit frame widened to the host's 32 bits; no saturation and
// no mask pass. For bitshuffle per block LZ4_decompress_safe, then
// bitUnshuffle into place; for LZ4 the blocks into a buffer, then one plain
// widening loop; for shuffle-deflate the inflate, then the byte unshuffle;
// for zstd the one decode call.

void limitBitshuffle(const char* chunk, char* out, std::vector<char>& scratch) {
  constexpr uint64_t kElement = 4;
  const uint64_t count = bigEndian(chunk, 8) / kElement;
  uint64_t blockCount = bigEndian(chunk + 8, 4) / kElement;
  if (blockCount == 0) blockCount = bitshuffleDefaultBlock(kElement);
  if (scratch.size() < blockCount * kElement) scratch.resize(blockCount * kElement);
  const char* in = chunk + 12;
  uint64_t done = 0;
  while (count - done >= 8) {
    const uint64_t n = std::min(blockCount, (count - done) / 8 * 8);
    const uint64_t stored = bigEndian(in, 4);
    in += 4;
    const int length = static_cast<int>(n * kElement);
    if (LZ4_decompress_safe(in, scratch.data(), static_cast<int>(stored), length) != length) {
      fail("bitshuffle block decode");
    }
    bitUnshuffle(scratch.data(), out + done * kElement, n, kElement, n);
    in += stored;
    done += n;
  }
  std::memcpy(out + done * kElement, in, (count - done) * kElement);
}

// Frame `k` (from 0) to the limit's int32 pixels at `pixels`; the state's
// `stored` takes the chunk, its `scratch` a decoded block or frame.
void limitFrame(const std::vector<int>& fds, const Series& s, const StoredFrames& frames, int k,
                int* pixels, DecodeState& st) {
  const uint64_t size = frames.chunks[k].size();
  if (st.stored.size() < size) st.stored.resize(size);
  if (pread(fds[k / s.perFile], st.stored.data(), size, static_cast<off_t>(frames.addresses[k])) !=
      static_cast<ssize_t>(size)) {
    fail("pread of a chunk");
  }
  char* out = reinterpret_cast<char*>(pixels);
  const uint64_t bytes = s.frameBytes();
  switch (s.codec) {
    case Codec::kBitshuffleLz4:
      limitBitshuffle(st.stored.data(), out, st.scratch);
      break;
    case Codec::kLz4:
      if (st.scratch.size() < bytes) st.scratch.resize(bytes);
      libraryLz4(st.stored.data(), st.scratch.data());
      widen(reinterpret_cast<const uint16_t*>(st.scratch.data()), pixels, s.pixels());
      break;
    case Codec::kShuffleDeflate:
      if (st.scratch.size() < bytes) st.scratch.resize(bytes);
      if (libdeflate_zlib_decompress(st.inflater.get(), st.stored.data(), size, st.scratch.data(),
                                     bytes, nullptr) != LIBDEFLATE_SUCCESS) {
        fail("deflate decode");
      }
      ShuffleFilter::unshuffle(reinterpret_cast<const unsigned char*>(st.scratch.data()),
                               reinterpret_cast<unsigned char*>(out), s.pixels(), 4);
      break;
    case Codec::kZstd: {
      const size_t got = ZSTD_decompressDCtx(st.zstd.get(), out, bytes, st.stored.data(), size);
      if (ZSTD_isError(got) || got != bytes) fail("zstd decode");
      break;
    }
  }
}

// --- The general reader: libhdf5 ------------------------------------------

// The zstd filter (id 32015) as its HDF5 plug-in decodes a chunk: one call of
// ZSTD_decompress into a buffer of the frame's content size.
size_t zstdForLibhdf5(unsigned flags, size_t, const unsigned[], size_t bytes, size_t* bufferSize,
                      void** buffer) {
  if (!(flags & H5Z_FLAG_REVERSE)) return 0;  // the benchmark writes through python
  const unsigned long long size = ZSTD_getFrameContentSize(*buffer, bytes);
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return 0;
  void* out = H5allocate_memory(size, false);
  if (!out) return 0;
  const size_t got = ZSTD_decompress(out, size, *buffer, bytes);
  if (ZSTD_isError(got)) {
    H5free_memory(out);
    return 0;
  }
  H5free_memory(*buffer);
  *buffer = out;
  *bufferSize = size;
  return got;
}

void registerZstdWithLibhdf5() {
  constexpr H5Z_filter_t kZstd = 32015;
  if (H5Zfilter_avail(kZstd) > 0) return;
  static const H5Z_class2_t zstd = {H5Z_CLASS_T_VERS, kZstd,   1,       1,
                                    "zstd",           nullptr, nullptr, zstdForLibhdf5};
  if (H5Zregister(&zstd) < 0) fail("cannot register the zstd filter with libhdf5");
}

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

// Thread counts at which the plug-in is measured against the fair limit,
// besides 1 and N.
constexpr int kThreadCounts[] = {4};

// Median and best of a series of timings, in ms.
struct Stat {
  double median = 0, best = 0;
};

Stat statOf(const std::vector<double>& t) {
  return t.empty() ? Stat{} : Stat{median(t), *std::min_element(t.begin(), t.end())};
}

struct Figures {
  // Per frame, 1 thread.
  Stat plugin1, floor1, reader1, hdf5;
  // Bitshuffle and shuffle-deflate: the library floor both ways; zstd: the
  // library floor (as twoPass1). Bitshuffle: the one-call decoder too.
  Stat fused1, twoPass1, oneCall1;
  Stat widened1;                                // 16-bit LZ4: LZ4 and the widening pass
  Stat readerConverted1, pread1, preadReused1;  // parts of frame delivery
  Stat limit1;                                  // the fair limit, 1 thread
  // ms of wall time per frame at each thread count of kThreadCounts (and
  // N): the plug-in and the fair limit.
  std::map<int, double> pluginAt, limitAt;
  // The first plugin_get_data of a fresh thread and the thread's next ones.
  Stat firstFrame, steadyFrame;
  // The median page faults of a thread's first frame; the quartiles and the
  // largest of the threads' first / next ratios.
  double firstFrameFaults = 0, firstRatioLow = 0, firstRatioHigh = 0, firstRatioWorst = 0;
  size_t firstRuns = 0;
  // ms of wall time per frame, N threads.
  double pluginN = 0, floorN = 0, readerN = 0, libraryN = 0;
  Stat header, headerFloor;                 // per call
  Stat firstHeader;                         // the first call in a fresh process
  double firstFaults = 0, laterFaults = 0;  // page faults of the first and the second call
  long rssBefore = 0, rssAfter = 0;         // KiB, around a pass of the plug-in alone
  int mismatches = 0;

  // The fastest correct path through the installed libraries: for
  // bitshuffle and shuffle-deflate frames the faster of the two library
  // floors, for LZ4 ones LZ4 and the widening pass, for zstd ones the decode
  // and the conversion.
  static bool hasFused(const Series& s) {
    return s.codec == Codec::kBitshuffleLz4 || s.codec == Codec::kShuffleDeflate;
  }
  bool twoPassFaster(const Series& s) const {
    return !hasFused(s) || twoPass1.median < fused1.median;
  }
  Stat libraryFloor(const Series& s) const {
    return s.codec == Codec::kLz4 ? widened1 : twoPassFaster(s) ? twoPass1 : fused1;
  }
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
  return statOf(times);
}

// 16-bit pixels [0, n) from `stored` into `out` with the mask, as the bundle
// converts them: a masked pixel takes its mask value, the all-ones value
// becomes -1.
BENCH_VECTOR_CLONES void convertNarrowBody(const uint16_t* __restrict v, const FloorMask& mask,
                                           int* __restrict out, uint64_t n) {
  const int8_t* __restrict m = mask.values.data();
  const uint8_t* groups = mask.maskedGroups.data();
  for (uint64_t i = 0; i < n;) {
    const bool masked = groups[i / kGroup] != 0;
    uint64_t stop = std::min(n, (i / kGroup + 1) * kGroup);
    while (stop < n && (groups[stop / kGroup] != 0) == masked) stop = std::min(n, stop + kGroup);
    if (masked) {
      for (uint64_t k = i; k < stop; ++k) {
        const int x = v[k];
        out[k] = m[k] != 0 ? m[k] : x == 65535 ? -1 : x;
      }
    } else {
      for (uint64_t k = i; k < stop; ++k) out[k] = v[k] == 65535 ? -1 : int(v[k]);
    }
    i = stop;
  }
}
void convertNarrow(const uint16_t* v, const FloorMask& mask, int* out, uint64_t n) {
  VectorClones<convertNarrowBody>::chosen(v, mask, out, n);
}

// The bundle's own decoder on an in-memory chunk followed by the conversion:
// frame delivery without the file, the dataset lookup and the host.
struct WideProgress {
  int* pixels;
  const FloorMask* mask;
  uint64_t converted;
  static void reached(void* context, uint64_t bytes) {
    WideProgress& c = *static_cast<WideProgress*>(context);
    convertWide(c.pixels, *c.mask, c.converted, bytes / 4);
    c.converted = bytes / 4;
  }
};

void readerConverted(const Series& s, const std::vector<char>& chunk, int* pixels,
                     const FloorMask& mask, DecodeState& st) {
  switch (s.codec) {
    case Codec::kBitshuffleLz4: {
      WideProgress progress{pixels, &mask, 0};
      st.readerBitshuffle->decodeWithProgress(chunk.data(), chunk.size(),
                                              reinterpret_cast<char*>(pixels), s.pixels() * 4,
                                              DecodeProgress{&WideProgress::reached, &progress});
      break;
    }
    case Codec::kLz4:
      st.readerLz4->decode(chunk.data(), chunk.size(), st.out.data(), st.out.size());
      convertNarrow(reinterpret_cast<const uint16_t*>(st.out.data()), mask, pixels, s.pixels());
      break;
    case Codec::kShuffleDeflate:
    case Codec::kZstd:
      readerDecode(s, chunk, reinterpret_cast<char*>(pixels), s.frameBytes(), st);
      convertWide(pixels, mask, 0, s.pixels());
      break;
  }
}

// The stored chunk of frame `k` (from 0) read from its data file with one
// pread: into a buffer made for the call, as a reader does that keeps nothing
// between calls, or into `reused`, made once.
void preadChunk(const std::vector<int>& fds, const Series& s, const StoredFrames& stored, int k,
                char* reused = nullptr) {
  const uint64_t size = stored.chunks[k].size();
  std::unique_ptr<char[]> fresh(reused ? nullptr : new char[size]);
  char* const buffer = reused ? reused : fresh.get();
  if (pread(fds[k / s.perFile], buffer, size, static_cast<off_t>(stored.addresses[k])) !=
      static_cast<ssize_t>(size)) {
    fail("pread of a chunk");
  }
  // The buffer is touched, so that the read cannot be left out.
  if (std::memcmp(buffer, stored.chunks[k].data(), std::min<uint64_t>(size, 16)) != 0) {
    fail("pread gave other bytes than the direct chunk read");
  }
}

// The first headers of a process: the series opened, plugin_get_header
// called twice; prints "ms faults ms faults" of the two calls.
long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

int runFirstHeader(const Options& o, const Bundle& b) {
  int info[8], flag = 1;
  quietly([&] { b.open(o.firstHeaderMaster.c_str(), info, &flag); });
  if (flag != 0) fail("plugin_open failed on " + o.firstHeaderMaster);
  int width, height, bpp, frames;
  float xSize, ySize;
  for (int call = 0; call < 2; ++call) {
    const long faults = minorFaults();
    const Clock::time_point start = Clock::now();
    b.header(&width, &height, &bpp, &xSize, &ySize, &frames, info, &flag);
    const double ms = msSince(start);
    if (flag != 0) fail("plugin_get_header failed on " + o.firstHeaderMaster);
    std::printf("%.6f %ld ", ms, minorFaults() - faults);
  }
  std::printf("\n");
  b.close();
  return 0;
}

// Threads started together by a --first-frame run, as the host starts its
// readers once the header is read.
constexpr int kFirstFrameThreads = 4;
// Frames each of them reads: its first and the steady ones after it.
constexpr int kFirstFrameReads = 6;

long threadMinorFaults() {
  rusage usage{};
#ifdef RUSAGE_THREAD
  getrusage(RUSAGE_THREAD, &usage);
#else
  getrusage(RUSAGE_SELF, &usage);
#endif
  return usage.ru_minflt;
}

// The first frames of threads: the series opened, its header read and one
// pass over its frames in this thread (so that the data files are opened
// and kept: the threads' first frames then differ from their next ones by
// what their own buffers cost), then kFirstFrameThreads new threads started
// together, each reading kFirstFrameReads frames of its own, each timed;
// prints one line per thread, "ms ms faults": its first frame, the median of
// its next ones and the page faults of its first frame.
int runFirstFrame(const Options& o, const Bundle& b) {
  int info[8], flag = 1;
  quietly([&] { b.open(o.firstFrameMaster.c_str(), info, &flag); });
  if (flag != 0) fail("plugin_open failed on " + o.firstFrameMaster);
  int width, height, bpp, frames;
  float xSize, ySize;
  b.header(&width, &height, &bpp, &xSize, &ySize, &frames, info, &flag);
  if (flag != 0 || frames < 1) fail("plugin_get_header failed on " + o.firstFrameMaster);
  std::vector<int> pixels(static_cast<size_t>(width) * height);
  for (int f = 1; f <= frames; ++f) runPlugin(b, f, pixels.data());
  struct Thread {
    std::vector<int> pixels;
    std::vector<double> times;
    long faults = 0;
  };
  std::vector<Thread> threads(kFirstFrameThreads);
  // Each thread's pixel array written before it starts, as the host's is.
  for (Thread& t : threads) t.pixels.assign(static_cast<size_t>(width) * height, 1);
  std::atomic<int> waiting{kFirstFrameThreads};
  std::vector<std::thread> pool;
  for (int i = 0; i < kFirstFrameThreads; ++i) {
    pool.emplace_back([&, i] {
      Thread& t = threads[i];
      --waiting;
      while (waiting.load() > 0) {
      }
      for (int k = 0; k < kFirstFrameReads; ++k) {
        const long faults = threadMinorFaults();
        const Clock::time_point start = Clock::now();
        runPlugin(b, (i * kFirstFrameReads + k) % frames + 1, t.pixels.data());
        t.times.push_back(msSince(start));
        if (k == 0) t.faults = threadMinorFaults() - faults;
      }
    });
  }
  for (std::thread& t : pool) t.join();
  for (const Thread& t : threads) {
    std::printf("%.6f %.6f %ld\n", t.times[0], median({t.times.begin() + 1, t.times.end()}),
                t.faults);
  }
  b.close();
  return 0;
}

// The first frames of threads in `runs` fresh processes (runFirstFrame):
// the median over every thread of every run of its first frame, of its next
// frames and of its first frame's page faults; the ratio's spread as the
// quartiles of the threads' own first / next ratios.
void firstFrames(const std::string& bundle, const std::string& master, int runs, Figures& fig) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) fail("cannot find the benchmark's own program");
  self[length] = 0;
  const std::string command = std::string("'") + self + "' --bundle '" + bundle +
                              "' --first-frame '" + master + "' 2> /dev/null";
  std::vector<double> first, steady, faults, ratios;
  for (int run = 0; run < runs; ++run) {
    FILE* out = popen(command.c_str(), "r");
    if (!out) fail("cannot run " + command);
    int got = 0;
    double a = 0, b = 0;
    long f = 0;
    for (int t = 0; t < kFirstFrameThreads; ++t) {
      if (std::fscanf(out, "%lf %lf %ld", &a, &b, &f) != 3) break;
      ++got;
      first.push_back(a);
      steady.push_back(b);
      faults.push_back(static_cast<double>(f));
      ratios.push_back(a / b);
    }
    if (pclose(out) != 0 || got != kFirstFrameThreads) {
      fail("the first-frame run failed on " + master);
    }
  }
  fig.firstFrame = statOf(first);
  fig.steadyFrame = statOf(steady);
  fig.firstFrameFaults = median(faults);
  fig.firstRuns = static_cast<size_t>(runs);
  std::sort(ratios.begin(), ratios.end());
  fig.firstRatioLow = ratios[ratios.size() / 4];
  fig.firstRatioHigh = ratios[ratios.size() * 3 / 4];
  fig.firstRatioWorst = ratios.back();
}

// The first header of `master` in `runs` fresh processes: its time (median,
// best) and the median page faults of the first and the second call.
void firstHeaders(const std::string& bundle, const std::string& master, int runs, Figures& fig) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) fail("cannot find the benchmark's own program");
  self[length] = 0;
  const std::string command = std::string("'") + self + "' --bundle '" + bundle +
                              "' --first-header '" + master + "' 2> /dev/null";
  std::vector<double> times, first, later;
  for (int run = 0; run < runs; ++run) {
    FILE* out = popen(command.c_str(), "r");
    if (!out) fail("cannot run " + command);
    double ms = 0, ms2 = 0;
    long faults = 0, faults2 = 0;
    const int got = std::fscanf(out, "%lf %ld %lf %ld", &ms, &faults, &ms2, &faults2);
    if (pclose(out) != 0 || got != 4) fail("the first-header run failed on " + master);
    times.push_back(ms);
    first.push_back(static_cast<double>(faults));
    later.push_back(static_cast<double>(faults2));
  }
  fig.firstHeader = statOf(times);
  fig.firstFaults = median(first);
  fig.laterFaults = median(later);
}

// The least time of the one-thread rounds of a series, in ms.
constexpr double kOneThreadMs = 3000;

Figures measure(const Options& o, const Series& s, const Bundle& b) {
  Figures fig;
  const uint64_t n = s.pixels();
  const uint64_t frameBytes = s.frameBytes();
  const int total = s.frames * o.repeat;
  StoredFrames stored = readStored(o, s);
  if (static_cast<int>(stored.chunks.size()) != s.frames) fail("missing chunks");
  auto chunk = [&](int i) -> const std::vector<char>& { return stored.chunks[i % s.frames]; };
  std::vector<int> fds;
  for (int number = 1; (number - 1) * s.perFile < s.frames; ++number) {
    fds.push_back(::open(dataFileName(o, s, number).c_str(), O_RDONLY));
    if (fds.back() < 0) fail("cannot open data file " + std::to_string(number));
  }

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

  Hdf5Reader hdf5(o, s);
  const FloorMask mask(hdf5.mask);
  DecodeState state(frameBytes);
  std::vector<int> pixels(n);
  DecodeState limitState(frameBytes, frameBytes);
  std::vector<int> limitPixels(n);

  // Correctness first, and a warm page cache: every frame both ways. The
  // library floors and the in-memory delivery must give the same frames too,
  // or their timings would not be of a correct path.
  {
    std::vector<char> scratch(frameBytes);
    std::vector<int> expected(n), got(n);
    for (int f = 1; f <= s.frames; ++f) {
      hdf5.frame(s, f, scratch, expected.data());
      runPlugin(b, f, got.data());
      if (got != expected) ++fig.mismatches;
      const std::vector<char>& c = stored.chunks[f - 1];
      if (s.bitshuffle()) {
        libraryFloorFused(c, got.data(), mask, state.scratch);
        if (got != expected) fail("the library floor differs from libhdf5 in " + s.name);
        libraryFloorTwoPass(c, got.data(), mask, state.scratch);
        if (got != expected) fail("the two-pass library floor differs from libhdf5 in " + s.name);
      } else if (s.codec != Codec::kLz4) {
        for (bool fused : {false, true}) {
          if (fused && !Figures::hasFused(s)) continue;
          std::fill(got.begin(), got.end(), 0);
          libraryFloorFilters(s, c, got.data(), mask, state, fused);
          if (got != expected) fail("the library floor differs from libhdf5 in " + s.name);
        }
      }
      std::fill(got.begin(), got.end(), 0);
      readerConverted(s, c, got.data(), mask, state);
      if (got != expected) fail("the decoder and conversion differ from libhdf5 in " + s.name);
      // The limit's pixels are the stored values, widened: the libhdf5
      // frame's wherever no mask and no saturation applies.
      limitFrame(fds, s, stored, f - 1, limitPixels.data(), limitState);
      for (uint64_t p = 0; p < n; ++p) {
        if (mask.values[p] == 0 && expected[p] >= 0 && limitPixels[p] != expected[p]) {
          fail("the fair limit's frame differs from libhdf5 in " + s.name);
        }
      }
    }
  }

  // One thread, into buffers made once. The ways of getting a frame take
  // turns frame by frame, so that a change in the machine's load during the
  // run touches them alike.
  std::vector<char> hdf5Stored(frameBytes);
  enum Way {
    kPlugin,
    kFloor,
    kReader,
    kHdf5,
    kFused,
    kTwoPass,
    kOneCall,
    kWidened,
    kReaderConverted,
    kPread,
    kPreadReused,
    kLimit,
    kWays
  };
  std::vector<std::vector<double>> times(kWays);
  auto timed = [&](Way which, const std::function<void()>& fn) {
    Clock::time_point start = Clock::now();
    fn();
    times[which].push_back(msSince(start));
  };
  // Memory: a pass over the frames through the plug-in alone must leave the
  // resident size as it found it.
  fig.rssBefore = residentKiB();
  for (int f = 1; f <= s.frames; ++f) runPlugin(b, f, pixels.data());
  fig.rssAfter = residentKiB();
  // Whole passes over the frames, at least `total` frames and (but for
  // --small) kOneThreadMs of rounds: the medians of small frames, a round of
  // a few ms, come from more rounds than the passes asked for would give.
  const Clock::time_point roundsStart = Clock::now();
  for (int i = 0;
       i < total || i % s.frames != 0 || (!o.small && msSince(roundsStart) < kOneThreadMs); ++i) {
    const int f = i % s.frames + 1;
    timed(kPlugin, [&] { runPlugin(b, f, pixels.data()); });
    timed(kFloor, [&] { floorDecode(s, chunk(i), state.out.data(), state); });
    timed(kReader, [&] { readerDecode(s, chunk(i), state.out.data(), state.out.size(), state); });
    timed(kHdf5, [&] { hdf5.frame(s, f, hdf5Stored, pixels.data()); });
    if (s.bitshuffle()) {
      timed(kFused, [&] { libraryFloorFused(chunk(i), pixels.data(), mask, state.scratch); });
      timed(kTwoPass, [&] { libraryFloorTwoPass(chunk(i), pixels.data(), mask, state.scratch); });
      timed(kOneCall, [&] { libraryBitshuffle(chunk(i), state.out.data(), 4); });
    } else if (s.codec == Codec::kLz4) {
      timed(kWidened, [&] {
        libraryLz4(chunk(i).data(), state.out.data());
        widen(reinterpret_cast<const uint16_t*>(state.out.data()), pixels.data(), n);
      });
    } else {
      if (Figures::hasFused(s)) {
        timed(kFused, [&] { libraryFloorFilters(s, chunk(i), pixels.data(), mask, state, true); });
      }
      timed(kTwoPass, [&] { libraryFloorFilters(s, chunk(i), pixels.data(), mask, state, false); });
    }
    timed(kReaderConverted, [&] { readerConverted(s, chunk(i), pixels.data(), mask, state); });
    // The limit reads the frame half a series on from the plug-in's: the
    // chunk of frame f has been read this round by the plug-in and by
    // libhdf5 already, and a pread of it now would copy bytes still in the
    // processor's caches, which the plug-in's pread, timed first, never
    // finds there. The chunk half a series on was last read half a series
    // ago, as the plug-in's was (by the limit). It comes before the two
    // preads of the same chunk for the same reason, and writes the
    // plug-in's output buffer, so that neither finds its output in the
    // caches when the other does not.
    const int limitIndex = (f - 1 + s.frames / 2) % s.frames;
    timed(kLimit, [&] { limitFrame(fds, s, stored, limitIndex, pixels.data(), limitState); });
    timed(kPread, [&] { preadChunk(fds, s, stored, f - 1); });
    timed(kPreadReused, [&] { preadChunk(fds, s, stored, f - 1, state.out.data()); });
  }
  fig.plugin1 = statOf(times[kPlugin]);
  fig.floor1 = statOf(times[kFloor]);
  fig.reader1 = statOf(times[kReader]);
  fig.hdf5 = statOf(times[kHdf5]);
  fig.fused1 = statOf(times[kFused]);
  fig.twoPass1 = statOf(times[kTwoPass]);
  fig.oneCall1 = statOf(times[kOneCall]);
  fig.widened1 = statOf(times[kWidened]);
  fig.readerConverted1 = statOf(times[kReaderConverted]);
  fig.pread1 = statOf(times[kPread]);
  fig.preadReused1 = statOf(times[kPreadReused]);
  fig.limit1 = statOf(times[kLimit]);

  // N threads, each with its own buffers made before the clock starts, and
  // at least 16 frames each and (but for --small) about 300 ms of the
  // plug-in's work: with fewer, the threads that finish their last frame
  // first wait idle for the others, and starting the threads counts, a large
  // part of a short run.
  const int N = o.threads;
  const int longEnough = o.small ? 0 : static_cast<int>(N * 300 / fig.plugin1.median);
  const int jobs = std::max({total, 16 * N, longEnough});
  auto makeDecodeState = [&] { return DecodeState(frameBytes); };
  fig.pluginN =
      parallel<std::vector<int>>(
          N, jobs, [&] { return std::vector<int>(n); },
          [&](std::vector<int>& buf, int i) { runPlugin(b, i % s.frames + 1, buf.data()); }) /
      jobs;
  fig.floorN = parallel<DecodeState>(
                   N, jobs, makeDecodeState,
                   [&](DecodeState& st, int i) { floorDecode(s, chunk(i), st.out.data(), st); }) /
               jobs;
  fig.readerN = parallel<DecodeState>(N, jobs, makeDecodeState,
                                      [&](DecodeState& st, int i) {
                                        readerDecode(s, chunk(i), st.out.data(), st.out.size(), st);
                                      }) /
                jobs;
  // The library floor: the frame's int32 output follows the stored bytes in
  // each thread's buffer.
  const bool twoPass = fig.twoPassFaster(s);
  auto makeFloorState = [&] { return DecodeState(frameBytes + n * sizeof(int)); };
  fig.libraryN =
      parallel<DecodeState>(N, jobs, makeFloorState,
                            [&](DecodeState& st, int i) {
                              int* out = reinterpret_cast<int*>(st.out.data() + frameBytes);
                              if (s.codec == Codec::kLz4) {
                                libraryLz4(chunk(i).data(), st.out.data());
                                widen(reinterpret_cast<const uint16_t*>(st.out.data()), out, n);
                              } else if (!s.bitshuffle()) {
                                libraryFloorFilters(s, chunk(i), out, mask, st, !twoPass);
                              } else if (twoPass) {
                                libraryFloorTwoPass(chunk(i), out, mask, st.scratch);
                              } else {
                                libraryFloorFused(chunk(i), out, mask, st.scratch);
                              }
                            }) /
      jobs;

  // The plug-in and the fair limit at each thread count, taking turns.
  std::set<int> counts(std::begin(kThreadCounts), std::end(kThreadCounts));
  counts.insert(N);
  auto makeLimitState = [&] { return DecodeState(frameBytes + n * sizeof(int), frameBytes); };
  for (int t : counts) {
    const int tJobs =
        std::max({total, 16 * t, o.small ? 0 : static_cast<int>(t * 300 / fig.plugin1.median)});
    fig.pluginAt[t] = t == N ? fig.pluginN
                             : parallel<std::vector<int>>(
                                   t, tJobs, [&] { return std::vector<int>(n); },
                                   [&](std::vector<int>& buf, int i) {
                                     runPlugin(b, i % s.frames + 1, buf.data());
                                   }) /
                                   tJobs;
    fig.limitAt[t] = parallel<DecodeState>(t, tJobs, makeLimitState,
                                           [&](DecodeState& st, int i) {
                                             int* out =
                                                 reinterpret_cast<int*>(st.out.data() + frameBytes);
                                             limitFrame(fds, s, stored, i % s.frames, out, st);
                                           }) /
                     tJobs;
  }

  // The first frame of a thread against the thread's next frames, in fresh
  // processes: what the thread's buffers cost when they are made and first
  // touched (a later thread of the same process may get memory an earlier
  // one has touched).
  firstFrames(o.bundle, master, std::max(5, o.repeat * 2), fig);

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
  firstHeaders(o.bundle, master, headerRuns, fig);
  b.close();
  for (int fd : fds) ::close(fd);
  return fig;
}

// A goal a measured ratio is held against.
struct Target {
  std::string series, what;
  double value, goal;
  bool atMost;  // the value must not exceed the goal; else not fall below it
  bool met() const { return atMost ? value <= goal : value >= goal; }
};

void printFigures(const Options& o, const Series& s, const Figures& f) {
  const double N = o.threads;
  std::printf("\n%s: %d x %d pixels, %d-byte, %d frames in %d-frame files%s\n", s.name.c_str(),
              s.width, s.height, s.bytesPerPixel, s.frames, s.perFile,
              f.mismatches ? "  FRAMES DIFFER FROM libhdf5" : "");
  std::printf("  ms per frame, median (best)      1 thread         %d threads (wall / frames)\n",
              o.threads);
  auto row = [](const char* what, Stat one, double many) {
    std::printf("  %-29s %8.3f (%7.3f)", what, one.median, one.best);
    if (many > 0) std::printf("   %8.3f", many);
    std::printf("\n");
  };
  const Stat library = f.libraryFloor(s);
  row("plugin_get_data", f.plugin1, f.pluginN);
  switch (s.codec) {
    case Codec::kBitshuffleLz4:
      row("library floor, fused convert", f.fused1, f.twoPassFaster(s) ? 0 : f.libraryN);
      row("library floor, two passes", f.twoPass1, f.twoPassFaster(s) ? f.libraryN : 0);
      row("library decode calls only", f.floor1, f.floorN);
      row("bitshuffle one-call", f.oneCall1, 0);
      break;
    case Codec::kLz4:
      row("library floor, LZ4 + widening", f.widened1, f.libraryN);
      row("library decode calls only", f.floor1, f.floorN);
      break;
    case Codec::kShuffleDeflate:
      row("library floor, unshuffle+conv", f.fused1, f.twoPassFaster(s) ? 0 : f.libraryN);
      row("library floor, unshuffle, conv", f.twoPass1, f.twoPassFaster(s) ? f.libraryN : 0);
      row("inflate + unshuffle only", f.floor1, f.floorN);
      break;
    case Codec::kZstd:
      row("library floor, zstd + convert", f.twoPass1, f.libraryN);
      row("library decode call only", f.floor1, f.floorN);
      break;
  }
  row("reader decoder only", f.reader1, f.readerN);
  row("reader decoder + conversion", f.readerConverted1, 0);
  row("pread of the chunk, fresh buf", f.pread1, 0);
  row("pread of the chunk, buf reused", f.preadReused1, 0);
  row("libhdf5 H5Dread+convert", f.hdf5, 0);
  row("fair limit (pread, decode)", f.limit1,
      f.limitAt.count(o.threads) ? f.limitAt.at(o.threads) : 0);
  std::printf("  plugin / fair limit, 1 thread                 %.3f (best %.3f)\n",
              f.plugin1.median / f.limit1.median, f.plugin1.best / f.limit1.best);
  for (const auto& at : f.pluginAt) {
    std::printf("  plugin / fair limit, %d threads%*s %.3f  (%.3f against %.3f ms wall a frame)\n",
                at.first, at.first < 10 ? 15 : 14, "", at.second / f.limitAt.at(at.first),
                at.second, f.limitAt.at(at.first));
  }
  std::printf("  first frame of a thread %.3f ms (best %.3f), its next frames %.3f ms: %.3f\n",
              f.firstFrame.median, f.firstFrame.best, f.steadyFrame.median,
              f.firstFrame.median / f.steadyFrame.median);
  std::printf(
      "    (%d threads started together in each of %zu fresh processes; a thread's own\n"
      "    first / next: quartiles %.3f to %.3f, worst %.3f; page faults of a first "
      "frame %.0f)\n",
      kFirstFrameThreads, f.firstRuns, f.firstRatioLow, f.firstRatioHigh, f.firstRatioWorst,
      f.firstFrameFaults);
  std::printf("  plugin / library floor, 1 thread              %.3f (best %.3f)\n",
              f.plugin1.median / library.median, f.plugin1.best / library.best);
  std::printf("  plugin / library floor throughput, %d threads  %.3f\n", o.threads,
              f.libraryN / f.pluginN);
  std::printf("  libhdf5 / plugin, 1 thread                    %.3f\n",
              f.hdf5.median / f.plugin1.median);
  std::printf("  plugin %d-thread throughput / (N x 1-thread)   %.3f (%.2f x)\n", o.threads,
              f.plugin1.median / (N * f.pluginN), f.plugin1.median / f.pluginN);
  std::printf("  library floor %d-thread throughput / (N x 1)   %.3f\n", o.threads,
              library.median / (N * f.libraryN));
  std::printf("  floor %d-thread throughput / (N x libhdf5)     %.3f\n", o.threads,
              (1.0 / f.floorN) / (N / f.hdf5.median));
  std::printf(
      "  plugin_get_header %.3f ms (best %.3f); mask decode + one pass %.3f ms (best %.3f)\n",
      f.header.median, f.header.best, f.headerFloor.median, f.headerFloor.best);
  std::printf("  header ratio %.3f (best %.3f)\n", f.header.median / f.headerFloor.median,
              f.header.best / f.headerFloor.best);
  std::printf(
      "  first plugin_get_header of a process %.3f ms (best %.3f), ratio %.3f; page faults "
      "%.0f, %.0f on the second call\n",
      f.firstHeader.median, f.firstHeader.best, f.firstHeader.median / f.headerFloor.median,
      f.firstFaults, f.laterFaults);
  std::printf("  resident memory around a pass of plugin_get_data: %ld -> %ld KiB\n", f.rssBefore,
              f.rssAfter);
}

void addTargets(const Options& o, const Series& s, const Figures& f, std::vector<Target>& out) {
  const double N = o.threads;
  const double library = f.libraryFloor(s).median;
  // Against the fair limit: what delivery adds to reading and decoding the
  // chunk is the conversion folded into the decoder's last pass.
  const double limitGoal = s.codec == Codec::kLz4 ? 1.02 : 1.03;
  if (s.codec != Codec::kZstd) {
    out.push_back({s.name, "plugin / fair limit, 1 thread", f.plugin1.median / f.limit1.median,
                   limitGoal, true});
  }
  out.push_back({s.name, "first frame of a thread / its next frames",
                 f.firstFrame.median / f.steadyFrame.median, 2.0, true});
  if (s.bitshuffle()) {
    out.push_back(
        {s.name, "plugin / library floor, 1 thread", f.plugin1.median / library, 0.70, true});
  } else if (s.codec == Codec::kLz4) {
    out.push_back(
        {s.name, "plugin / (LZ4 + widening), 1 thread", f.plugin1.median / library, 1.05, true});
  } else {
    // A one-shot decode of the whole chunk leaves nothing to fuse inside the
    // decoder: delivery is held within 5 % of the libraries' own path.
    out.push_back(
        {s.name, "plugin / library floor, 1 thread", f.plugin1.median / library, 1.05, true});
  }
  out.push_back({s.name,
                 "plugin " + std::to_string(o.threads) + "-thread throughput / (N x 1-thread)",
                 f.plugin1.median / (N * f.pluginN), 0.90, false});
  if (s.bitshuffle()) {
    // A header costs no more than decoding its mask and one pass over it (an
    // AVX state left dirty by a kernel once doubled it).
    out.push_back({s.name, "header / (mask decode + one pass)",
                   f.header.median / f.headerFloor.median, 1.0, true});
  }
  if (s.sizeClass() == "4M" || s.sizeClass() == "16M") {
    out.push_back({s.name, "first header / (mask decode + one pass)",
                   f.firstHeader.median / f.headerFloor.median, 1.5, true});
  }
}

void printTargets(const std::vector<Target>& targets) {
  std::printf("\ntargets (medians)\n");
  for (const Target& t : targets) {
    std::printf("  %-14s %-46s %6.3f  %s %.2f  %s\n", t.series.c_str(), t.what.c_str(), t.value,
                t.atMost ? "<=" : ">=", t.goal, t.met() ? "PASS" : "MISS");
  }
}

// --- The NXmx master against the plain master ----------------------------

struct VdsFigures {
  Stat plain1, vds1;            // ms per frame, 1 thread
  double plainN = 0, vdsN = 0;  // ms of wall time per frame, N threads (median of rounds)
  Stat plainHeader, vdsHeader;  // plugin_get_header, per call
  int mismatches = 0;           // frames that differ between the two masters
};

// Opens `master` through the bundle and reads its header, which must be the
// series'; the header's time is added to `headerTimes`.
void openMaster(const Bundle& b, const Series& s, const std::string& master,
                std::vector<double>* headerTimes = nullptr) {
  int info[8], flag = 1;
  quietly([&] { b.open(master.c_str(), info, &flag); });
  if (flag != 0) fail("plugin_open failed on " + master);
  int width, height, bpp, frames;
  float xSize, ySize;
  Clock::time_point start = Clock::now();
  b.header(&width, &height, &bpp, &xSize, &ySize, &frames, info, &flag);
  if (headerTimes) headerTimes->push_back(msSince(start));
  if (flag != 0 || width != s.width || height != s.height || bpp != s.bytesPerPixel ||
      frames != s.frames) {
    fail("plugin_get_header gave an unexpected header for " + master);
  }
}

// plugin_get_data through the plain master and through the NXmx master on the
// same frames. Only one series is open at a time, so the two take turns by
// passes over the frames, the first of each round alternating; each open is
// followed by an untimed pass, so that the timed one finds what the open
// leaves for the first frames done. `plugin1` (ms a frame) sizes the
// N-thread runs as the series' own.
VdsFigures measureVds(const Options& o, const Series& s, const Bundle& b, double plugin1) {
  VdsFigures fig;
  const uint64_t n = s.pixels();
  const std::string masters[2] = {o.dir + "/" + s.name + "_master.h5", o.dir + "/" + s.vdsMaster};
  std::vector<int> got(n);

  // Every frame through both masters, compared.
  std::vector<std::vector<int>> expected(s.frames, std::vector<int>(n));
  openMaster(b, s, masters[0]);
  for (int f = 1; f <= s.frames; ++f) runPlugin(b, f, expected[f - 1].data());
  b.close();
  openMaster(b, s, masters[1]);
  for (int f = 1; f <= s.frames; ++f) {
    runPlugin(b, f, got.data());
    if (got != expected[f - 1]) ++fig.mismatches;
  }
  b.close();
  expected.clear();

  std::vector<double> times[2], headers[2];
  for (int round = 0; round < o.repeat; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      const int which = (round + turn) % 2;
      openMaster(b, s, masters[which], &headers[which]);
      for (int f = 1; f <= s.frames; ++f) runPlugin(b, f, got.data());
      for (int f = 1; f <= s.frames; ++f) {
        Clock::time_point start = Clock::now();
        runPlugin(b, f, got.data());
        times[which].push_back(msSince(start));
      }
      b.close();
    }
  }
  fig.plain1 = statOf(times[0]);
  fig.vds1 = statOf(times[1]);
  fig.plainHeader = statOf(headers[0]);
  fig.vdsHeader = statOf(headers[1]);

  // N threads, as many frames as the series' own run, in three rounds a
  // master (one with --small).
  const int N = o.threads;
  const int longEnough = o.small ? 0 : static_cast<int>(N * 300 / plugin1);
  const int jobs = std::max({s.frames * o.repeat, 16 * N, longEnough});
  const int rounds = o.small ? 1 : 3;
  std::vector<double> walls[2];
  for (int round = 0; round < rounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      const int which = (round + turn) % 2;
      openMaster(b, s, masters[which]);
      for (int f = 1; f <= s.frames; ++f) runPlugin(b, f, got.data());
      walls[which].push_back(
          parallel<std::vector<int>>(
              N, jobs, [&] { return std::vector<int>(n); },
              [&](std::vector<int>& buf, int i) { runPlugin(b, i % s.frames + 1, buf.data()); }) /
          jobs);
      b.close();
    }
  }
  fig.plainN = median(walls[0]);
  fig.vdsN = median(walls[1]);
  return fig;
}

void printVdsFigures(const Options& o, const Series& s, const VdsFigures& v) {
  std::printf("\n%s through %s, the NXmx master: a virtual dataset over the same data files%s\n",
              s.name.c_str(), s.vdsMaster.c_str(),
              v.mismatches ? "  FRAMES DIFFER FROM THE PLAIN MASTER'S" : "");
  std::printf("  ms per frame, median (best)      1 thread         %d threads (wall / frames)\n",
              o.threads);
  std::printf("  %-29s %8.3f (%7.3f)   %8.3f\n", "plain master plugin_get_data", v.plain1.median,
              v.plain1.best, v.plainN);
  std::printf("  %-29s %8.3f (%7.3f)   %8.3f\n", "VDS master plugin_get_data", v.vds1.median,
              v.vds1.best, v.vdsN);
  std::printf("  VDS master / plain master, 1 thread           %.3f (best %.3f)\n",
              v.vds1.median / v.plain1.median, v.vds1.best / v.plain1.best);
  std::printf("  VDS master / plain master, %d threads          %.3f\n", o.threads,
              v.vdsN / v.plainN);
  std::printf(
      "  plugin_get_header: plain master %.3f ms (best %.3f), VDS master %.3f ms (best %.3f)\n",
      v.plainHeader.median, v.plainHeader.best, v.vdsHeader.median, v.vdsHeader.best);
}

// --- Series of several frames per chunk ----------------------------------

struct ChunkedFigures {
  Stat plugin1;  // ms a frame, frames read in order, one thread
  int mismatches = 0;
};

// plugin_get_data over the frames in order, at one thread, every frame
// compared with libhdf5's first.
ChunkedFigures measureChunked(const Options& o, const Series& s, const Bundle& b) {
  ChunkedFigures fig;
  openMaster(b, s, o.dir + "/" + s.name + "_master.h5");
  {
    Hdf5Reader hdf5(o, s);
    std::vector<char> scratch(s.frameBytes());
    std::vector<int> expected(s.pixels()), got(s.pixels());
    for (int f = 1; f <= s.frames; ++f) {
      hdf5.frame(s, f, scratch, expected.data());
      runPlugin(b, f, got.data());
      if (got != expected) ++fig.mismatches;
    }
  }
  std::vector<int> pixels(s.pixels());
  std::vector<double> perFrame;
  for (int pass = 0; pass < o.repeat; ++pass) {
    Clock::time_point start = Clock::now();
    for (int f = 1; f <= s.frames; ++f) runPlugin(b, f, pixels.data());
    perFrame.push_back(msSince(start) / s.frames);
  }
  fig.plugin1 = statOf(perFrame);
  b.close();
  return fig;
}

// --- System calls per frame ------------------------------------------------

// The probe: the series opened, every frame read once (so that every data
// file is opened and kept), then `reads` frames more, in order, round.
int runProbe(const Options& o, const Bundle& b) {
  int info[8], flag = 1;
  quietly([&] { b.open(o.probeMaster.c_str(), info, &flag); });
  if (flag != 0) fail("plugin_open failed on " + o.probeMaster);
  int width, height, bpp, frames;
  float xSize, ySize;
  b.header(&width, &height, &bpp, &xSize, &ySize, &frames, info, &flag);
  if (flag != 0 || frames < 1) fail("plugin_get_header failed on " + o.probeMaster);
  std::vector<int> pixels(static_cast<size_t>(width) * height);
  for (int f = 1; f <= frames; ++f) runPlugin(b, f, pixels.data());
  for (int i = 0; i < o.probeReads; ++i) runPlugin(b, i % frames + 1, pixels.data());
  b.close();
  return 0;
}

// System calls of one probe run of `reads` frames past the first pass, as
// strace counts them (every thread), or -1 without strace.
long probeSyscalls(const std::string& self, const std::string& bundle, const std::string& master,
                   int reads) {
  const std::string counts = master + ".syscalls";
  const std::string command = "strace -f -c -o '" + counts + "' '" + self + "' --bundle '" +
                              bundle + "' --syscall-probe '" + master + "' " +
                              std::to_string(reads) + " > /dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return -1;
  std::ifstream in(counts);
  long total = -1;
  for (std::string line; std::getline(in, line);) {
    // "100.00    0.000123           4        31         2 total"
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    if (words.size() >= 4 && words.back() == "total") total = std::atol(words[3].c_str());
  }
  std::remove(counts.c_str());
  return total;
}

// System calls per frame on an unchanging series: the difference of two
// probe runs, so that opening, the header and the first pass drop out.
double syscallsPerFrame(const std::string& self, const Options& o, const Series& s) {
  const std::string master = o.dir + "/" + s.name + "_master.h5";
  constexpr int kFew = 10, kMany = 110;
  const long few = probeSyscalls(self, o.bundle, master, kFew);
  const long many = probeSyscalls(self, o.bundle, master, kMany);
  if (few < 0 || many < 0) return -1;
  return static_cast<double>(many - few) / (kMany - kFew);
}

Series parseSeries(const std::string& line) {
  std::istringstream in(line);
  Series s;
  in >> s.name >> s.width >> s.height >> s.frames >> s.perFile >> s.bytesPerPixel;
  if (!in || s.perFile <= 0) fail("bad line in series.txt: " + line);
  in >> s.vdsMaster;  // optional
  std::string codec = s.name.substr(0, s.name.find('_'));
  if (codec.find('x') != std::string::npos) {
    s.perChunk = std::atoi(codec.c_str() + codec.find('x') + 1);
    codec = codec.substr(0, codec.find('x'));
    if (s.perChunk < 1) fail("bad frames per chunk in series.txt: " + line);
  }
  if (codec == "bslz4" && s.bytesPerPixel == 4) {
    s.codec = Codec::kBitshuffleLz4;
  } else if (codec == "lz4" && s.bytesPerPixel == 2) {
    s.codec = Codec::kLz4;
  } else if (codec == "deflate" && s.bytesPerPixel == 4) {
    s.codec = Codec::kShuffleDeflate;
  } else if (codec == "zstd" && s.bytesPerPixel == 4) {
    s.codec = Codec::kZstd;
  } else {
    fail("series.txt lists a series the benchmark does not measure: " + line);
  }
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
    } else if (a == "--syscall-probe") {
      o.probeMaster = value();
      o.probeReads = std::atoi(value().c_str());
    } else if (a == "--bundle") {
      o.bundle = value();
    } else if (a == "--versus") {
      o.versus = value();
    } else if (a == "--only") {
      std::istringstream list(value());
      for (std::string name; std::getline(list, name, ',');) o.only.insert(name);
    } else if (a == "--first-frame") {
      o.firstFrameMaster = value();
    } else if (a == "--first-header") {
      o.firstHeaderMaster = value();
    } else if (a == "--sizes") {
      o.sizes.clear();
      std::istringstream list(value());
      for (std::string size; std::getline(list, size, ',');) {
        if (size != "1M" && size != "4M" && size != "16M") fail("--sizes takes 1M, 4M and 16M");
        o.sizes.insert(size);
      }
    } else {
      std::fprintf(stderr,
                   "usage: %s [--small] [--sizes 1M,4M,16M] [--dir DIR] [--threads N] "
                   "[--repeat R] [--regenerate] [--bundle PATH] [--only NAMES] [--versus PATH]\n",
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

// The series listed in DIR/series.txt.
std::vector<Series> listedSeries(const Options& o) {
  std::ifstream listing(o.dir + "/series.txt");
  std::vector<Series> all;
  for (std::string line; std::getline(listing, line);) {
    if (!line.empty()) all.push_back(parseSeries(line));
  }
  return all;
}

bool wanted(const Options& o, const Series& s) {
  if (!o.only.empty() && o.only.count(s.name) == 0) return false;
  return !s.bitshuffle() || o.sizes.count(s.sizeClass()) > 0;
}

// The series of the same codec and size class with one frame per chunk.
const Series* singleChunkSeries(const std::vector<Series>& listed, const Series& s) {
  for (const Series& other : listed) {
    if (other.perChunk == 1 && other.codec == s.codec && other.sizeClass() == s.sizeClass()) {
      return &other;
    }
  }
  return nullptr;
}

// A frame of a 32-bit virtual dataset over the 16-bit data files of `s`
// against the same frames through a 16-bit virtual dataset over them (no
// conversion): two NXmx masters written beside the series once, each frame
// compared (but for 65535, overloaded under the 16-bit type and a count
// under the 32-bit one). Adds the target: at most 1.3 times.
void measureConvertedVds(const Options& o, const Series& s, const Bundle& b,
                         std::vector<Target>& targets) {
  const std::string masters[2] = {o.dir + "/" + s.name + "_vds_u16_master.h5",
                                  o.dir + "/" + s.name + "_vds_u32_master.h5"};
  std::string script =
      "import h5py, sys\n"
      "d, name, frames, per, h, w = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:])\n"
      "mask = h5py.File(f'{d}/{name}_master.h5', 'r')"
      "['/entry/instrument/detector/detectorSpecific/pixel_mask'][...]\n"
      "for bits in (16, 32):\n"
      "    lay = h5py.VirtualLayout(shape=(frames, h, w), dtype=f'<u{bits // 8}')\n"
      "    for k, start in enumerate(range(0, frames, per), start=1):\n"
      "        n = min(per, frames - start)\n"
      "        lay[start:start + n] = h5py.VirtualSource(f'{name}_data_{k:06d}.h5', "
      "'/entry/data/data', shape=(n, h, w), dtype='<u2')\n"
      "    with h5py.File(f'{d}/{name}_vds_u{bits}_master.h5', 'w') as f:\n"
      "        f['/entry/instrument/detector/pixel_mask'] = mask\n"
      "        f.require_group('/entry/data').create_virtual_dataset('data', lay, fillvalue=0)\n";
  if (access(masters[1].c_str(), R_OK) != 0) {
    const std::string command = std::string("'") + H5TOXDS_PYTHON + "' -c \"" + script + "\" '" +
                                o.dir + "' " + s.name + " " + std::to_string(s.frames) + " " +
                                std::to_string(s.perFile) + " " + std::to_string(s.height) + " " +
                                std::to_string(s.width);
    if (std::system(command.c_str()) != 0) fail("writing the 16- and 32-bit VDS masters failed");
  }
  const uint64_t n = s.pixels();
  std::vector<std::vector<int>> frames[2];
  std::vector<double> times[2];
  for (int round = 0; round <= o.repeat; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      const int which = (round + turn) % 2;
      int info[8], flag = 1, width, height, bpp, count;
      float xSize, ySize;
      quietly([&] { b.open(masters[which].c_str(), info, &flag); });
      b.header(&width, &height, &bpp, &xSize, &ySize, &count, info, &flag);
      if (flag != 0 || count != s.frames || bpp != (which ? 4 : 2)) {
        fail("plugin_get_header gave an unexpected header for " + masters[which]);
      }
      std::vector<int> got(n);
      for (int f = 1; f <= s.frames; ++f) runPlugin(b, f, got.data());
      for (int f = 1; f <= s.frames; ++f) {
        Clock::time_point start = Clock::now();
        runPlugin(b, f, got.data());
        if (round > 0) times[which].push_back(msSince(start));
        if (round == 0) frames[which].push_back(got);
      }
      b.close();
    }
  }
  int mismatches = 0;
  for (int f = 0; f < s.frames; ++f) {
    for (uint64_t i = 0; i < n; ++i) {
      const int plain = frames[0][f][i], wide = frames[1][f][i];
      if (plain != wide && !(plain == -1 && wide == 65535)) ++mismatches;
    }
  }
  const Stat plain = statOf(times[0]), converted = statOf(times[1]);
  std::printf("\n%s through a 32-bit virtual dataset over its 16-bit data files%s\n",
              s.name.c_str(), mismatches ? "  FRAMES DIFFER FROM THE 16-BIT ONE'S" : "");
  std::printf(
      "  ms per frame, 1 thread: 16-bit VDS %.3f (best %.3f), 32-bit VDS %.3f (best %.3f)\n",
      plain.median, plain.best, converted.median, converted.best);
  std::printf("  32-bit / 16-bit (converted / not)  %.3f\n", converted.median / plain.median);
  if (mismatches) fail(std::to_string(mismatches) + " pixels differ between the two VDS masters");
  targets.push_back({s.name, "32-bit VDS over 16-bit sources / 16-bit VDS, 1 thread",
                     converted.median / plain.median, 1.3, true});
}

}  // namespace

// --- Another build, side by side ------------------------------------------

// This bundle / the other (--versus), one figure per round.
struct VersusFigures {
  std::vector<double> one, many;  // a pass on 1 thread; frames on N threads
  int mismatches = 0;             // frames that differ between the two
};

// The series through `b` and through `other` in the same process, the two
// taking turns and each going first in every other round: a pass over the
// frames on one thread, then about 300 ms of frames on N threads. Timed
// side by side, a change in the machine's load touches both alike, which
// runs of the benchmark one after the other on a shared machine do not
// give. Every frame of the two is compared first.
VersusFigures measureVersus(const Options& o, const Series& s, const Bundle& b,
                            const Bundle& other) {
  VersusFigures v;
  const std::string master = o.dir + "/" + s.name + "_master.h5";
  for (const Bundle* x : {&b, &other}) {
    int info[8], flag = 1, width, height, bpp, frames;
    float xSize, ySize;
    quietly([&] { x->open(master.c_str(), info, &flag); });
    if (flag != 0) fail("plugin_open failed on " + master);
    x->header(&width, &height, &bpp, &xSize, &ySize, &frames, info, &flag);
    if (flag != 0) fail("plugin_get_header failed on " + master);
  }
  const uint64_t n = s.pixels();
  std::vector<int> mine(n), theirs(n);
  for (int f = 1; f <= s.frames; ++f) {
    runPlugin(b, f, mine.data());
    runPlugin(other, f, theirs.data());
    if (mine != theirs) ++v.mismatches;
  }
  auto pass = [&](const Bundle& x) {
    const Clock::time_point start = Clock::now();
    for (int f = 1; f <= s.frames; ++f) runPlugin(x, f, mine.data());
    return msSince(start);
  };
  const int N = o.threads;
  const double frameMs = std::max(pass(b) / s.frames, 1e-3);
  const int jobs = std::max(16 * N, o.small ? 0 : static_cast<int>(N * 300 / frameMs));
  auto onThreads = [&](const Bundle& x) {
    return parallel<std::vector<int>>(
        N, jobs, [&] { return std::vector<int>(n); },
        [&](std::vector<int>& buf, int i) { runPlugin(x, i % s.frames + 1, buf.data()); });
  };
  const int rounds = o.small ? 2 : std::max(10, 4 * o.repeat);
  for (int round = 0; round < rounds; ++round) {
    const bool mineFirst = round % 2 == 0;
    auto turns = [&](auto way) {
      const double first = way(mineFirst ? b : other);
      const double second = way(mineFirst ? other : b);
      return mineFirst ? first / second : second / first;
    };
    v.one.push_back(turns(pass));
    v.many.push_back(turns(onThreads));
  }
  b.close();
  other.close();
  return v;
}

// The median of `values` and its quartiles, as "m (q1 to q3)".
std::string withQuartiles(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  auto at = [&](double q) { return values[static_cast<size_t>(q * (values.size() - 1))]; };
  char text[64];
  std::snprintf(text, sizeof text, "%.3f (%.3f to %.3f)", at(0.5), at(0.25), at(0.75));
  return text;
}

int main(int argc, char** argv) {
  Options o = parseOptions(argc, argv);
  if (!o.probeMaster.empty()) {
    H5PLappend(H5TOXDS_HDF5_PLUGINS);
    return runProbe(o, loadBundle(o.bundle));
  }
  if (!o.firstHeaderMaster.empty()) return runFirstHeader(o, loadBundle(o.bundle));
  if (!o.firstFrameMaster.empty()) return runFirstFrame(o, loadBundle(o.bundle));
  // A listing without every size asked for, without every codec or without
  // the NXmx master was written by an older generator.
  std::vector<Series> listed = listedSeries(o);
  std::set<std::string> sizesListed;
  std::set<Codec> codecsListed;
  bool vdsListed = false;
  std::set<int> chunkingsListed;
  for (const Series& s : listed) {
    if (s.bitshuffle()) sizesListed.insert(s.sizeClass());
    codecsListed.insert(s.codec);
    vdsListed = vdsListed || !s.vdsMaster.empty();
    chunkingsListed.insert(s.perChunk);
  }
  const bool complete =
      codecsListed.size() == 4 && vdsListed && chunkingsListed.size() == 3 &&
      std::includes(sizesListed.begin(), sizesListed.end(), o.sizes.begin(), o.sizes.end());
  if (o.regenerate || !complete) {
    std::string command = std::string("'") + H5TOXDS_PYTHON + "' '" + H5TOXDS_BENCH_SCRIPT + "' '" +
                          o.dir + "'" + (o.small ? " --small" : "");
    std::printf("generating the series: %s\n", command.c_str());
    std::fflush(stdout);
    if (std::system(command.c_str()) != 0) fail("the series generator failed");
    listed = listedSeries(o);
  }
  H5PLappend(H5TOXDS_HDF5_PLUGINS);
  registerZstdWithLibhdf5();
  Bundle bundle = loadBundle(o.bundle);
  std::optional<Bundle> versus;
  if (!o.versus.empty()) versus = loadBundle(o.versus);
  // The same file loads once: both would be one plug-in with one open series.
  if (versus && versus->handle == bundle.handle) {
    fail("--versus names the bundle measured; give another file (a copy will do)");
  }

  int mismatches = 0, vdsMismatches = 0, vdsMeasured = 0, versusMismatches = 0;
  std::printf("series in %s; %u cores, N = %d threads, %d passes over the frames\n", o.dir.c_str(),
              std::thread::hardware_concurrency(), o.threads, o.repeat);
  std::vector<Target> targets;
  std::map<std::string, double> plugin1;  // ms a frame of each series measured
  for (const Series& s : listed) {
    if (!wanted(o, s)) continue;
    if (s.perChunk > 1) {
      const ChunkedFigures c = measureChunked(o, s, bundle);
      mismatches += c.mismatches;
      const Series* single = singleChunkSeries(listed, s);
      const double base = single && plugin1.count(single->name) ? plugin1[single->name] : 0;
      std::printf("\n%s: %d frames per chunk, %d frames%s\n", s.name.c_str(), s.perChunk, s.frames,
                  c.mismatches ? "  FRAMES DIFFER FROM libhdf5" : "");
      std::printf("  plugin_get_data in order, 1 thread %8.3f ms (best %.3f)\n", c.plugin1.median,
                  c.plugin1.best);
      if (base > 0) {
        std::printf("  / one frame per chunk (%s)       %8.3f\n", single->name.c_str(),
                    c.plugin1.median / base);
        if (s.perChunk == 4) {
          targets.push_back({s.name, "per frame / one frame per chunk, 1 thread",
                             c.plugin1.median / base, 1.5, true});
        }
      }
      continue;
    }
    Figures f = measure(o, s, bundle);
    plugin1[s.name] = f.plugin1.median;
    mismatches += f.mismatches;
    printFigures(o, s, f);
    addTargets(o, s, f, targets);
    if (versus) {
      const VersusFigures v = measureVersus(o, s, bundle, *versus);
      std::printf(
          "  plugin / --versus bundle, 1 thread  %s, %d threads %s, rounds of each "
          "going first in turn%s\n",
          withQuartiles(v.one).c_str(), o.threads, withQuartiles(v.many).c_str(),
          v.mismatches ? "; FRAMES DIFFER" : "");
      versusMismatches += v.mismatches;
    }
    if (!s.vdsMaster.empty()) {
      const VdsFigures v = measureVds(o, s, bundle, f.plugin1.median);
      vdsMismatches += v.mismatches;
      ++vdsMeasured;
      printVdsFigures(o, s, v);
      targets.push_back(
          {s.name, "vds / plain master, 1 thread", v.vds1.median / v.plain1.median, 1.05, true});
    }
  }
  for (const Series& s : listed) {
    if (s.codec == Codec::kLz4 && s.perChunk == 1) measureConvertedVds(o, s, bundle, targets);
  }
  // System calls per frame on the unchanging series, where strace runs.
  for (const Series& s : listed) {
    if (!wanted(o, s) || (s.sizeClass() != "4M" && !o.small)) continue;
    if (s.codec != Codec::kBitshuffleLz4) continue;
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) break;
    self[length] = 0;
    const double calls = syscallsPerFrame(self, o, s);
    if (calls < 0) {
      std::printf("\nsystem calls per frame of %s: not counted (strace failed)\n", s.name.c_str());
      continue;
    }
    std::printf("\nsystem calls per frame of %s, unchanging series: %.2f\n", s.name.c_str(), calls);
    targets.push_back({s.name, "system calls per frame", calls, 2.1, true});
  }
  printTargets(targets);
  if (mismatches) {
    std::printf("\n%d frames differ between plugin_get_data and libhdf5\n", mismatches);
  }
  if (vdsMismatches) {
    std::printf("\n%d frames differ between the NXmx master and the plain master\n", vdsMismatches);
  }
  if (versusMismatches) {
    std::printf("\n%d frames differ between the bundle and the --versus bundle\n",
                versusMismatches);
  }
  if (mismatches || vdsMismatches || versusMismatches) return 1;
  std::printf("\nall frames identical to libhdf5's%s%s\n",
              vdsMeasured ? ", those through the NXmx master to the plain master's" : "",
              versus ? ", and to the --versus bundle's" : "");
  return 0;
}
