// The bit-unshuffle kernels timed against the bitshuffle library's own
// bshuf_bitunshuffle, on one frame of 4M elements (2048 x 2048):
//
//   bench_unshuffle [--repeat N]
//
//   frame   the whole frame, 16 MiB of 32-bit elements in blocks of 2048
//           (8 KiB, the filter's default), and 8 MiB of 16-bit elements in
//           blocks of 4096;
//   cached  one block undone as many times as the frame has blocks, so that
//           input and output stay in the first-level cache.
// Each figure is the best of N runs, in ms per frame, for the library and every
// kernel of the build that the processor runs (scalar, x86 SSE2 and AVX2, ARM
// NEON), and for the 32-bit elements each kernel's saturating twin (every
// element with its top bit set stored as -1). Every kernel's output is
// compared with the library's first (the saturating ones' with the library's
// then saturated); a difference fails the run (exit 1). An ARM build run under an emulator says
// so in a last note: its figures say nothing of real speed.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dataset/filters/BitUnshuffle.h"

using namespace h5toxds;

extern "C" {
int64_t bshuf_bitshuffle(const void* in, void* out, size_t size, size_t elem_size,
                         size_t block_size);
int64_t bshuf_bitunshuffle(const void* in, void* out, size_t size, size_t elem_size,
                           size_t block_size);
}

namespace {

using Clock = std::chrono::steady_clock;
using Unshuffle = void (*)(const char*, char*, uint64_t, uint64_t, uint64_t);

constexpr uint64_t kFrameElements = 2048 * 2048;

void library(const char* in, char* out, uint64_t count, uint64_t elementSize, uint64_t block) {
  if (bshuf_bitunshuffle(in, out, count, elementSize, block) < 0) std::abort();
}

struct Variant {
  const char* name;
  Unshuffle run;
};

// Detector-like frame: small counts with the odd large value, shuffled by the
// library as its filter stores them. The transpose itself does not depend on
// the values.
std::vector<char> shuffledFrame(uint64_t elementSize, uint64_t block) {
  std::mt19937 random(5);
  std::poisson_distribution<int> counts(0.5);
  std::vector<char> elements(kFrameElements * elementSize);
  for (uint64_t i = 0; i < kFrameElements; ++i) {
    const uint64_t value = i % 97 == 0 ? random() : counts(random);
    for (uint64_t b = 0; b < elementSize; ++b) {
      elements[i * elementSize + b] = static_cast<char>(value >> (8 * b));
    }
  }
  std::vector<char> shuffled(elements.size());
  if (bshuf_bitshuffle(elements.data(), shuffled.data(), kFrameElements, elementSize, block) < 0) {
    std::abort();
  }
  return shuffled;
}

template <typename F>
double bestMs(int repeat, F&& once) {
  double best = 1e30;
  for (int r = 0; r < repeat; ++r) {
    const Clock::time_point start = Clock::now();
    once();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    best = std::min(best, ms);
  }
  return best;
}

bool runCase(uint64_t elementSize, uint64_t block, int repeat) {
  std::vector<Variant> variants = {{"library", library}};
  for (const bitunshuffle::Kernel& k : bitunshuffle::kernels()) {
    if (runs(k.set)) variants.push_back({nameOf(k.set), k.run});
  }

  const std::vector<char> in = shuffledFrame(elementSize, block);
  std::vector<char> reference(in.size());
  library(in.data(), reference.data(), kFrameElements, elementSize, block);
  std::vector<char> out(in.size());

  std::printf("%2llu-bit elements, blocks of %llu, %.1f MiB per frame\n",
              static_cast<unsigned long long>(8 * elementSize),
              static_cast<unsigned long long>(block), in.size() / 1048576.0);
  std::printf("  %-14s %10s %8s %12s %8s\n", "kernel", "frame ms", "GB/s", "cached ms", "speed");
  bool same = true;
  double libraryMs = 0;
  const uint64_t blocks = kFrameElements / block;
  for (const Variant& v : variants) {
    std::fill(out.begin(), out.end(), 0);
    const double frameMs =
        bestMs(repeat, [&] { v.run(in.data(), out.data(), kFrameElements, elementSize, block); });
    if (out != reference) {
      std::printf("  %s: output differs from the library's\n", v.name);
      same = false;
    }
    const double cachedMs = bestMs(repeat, [&] {
      for (uint64_t b = 0; b < blocks; ++b) v.run(in.data(), out.data(), block, elementSize, block);
    });
    if (libraryMs == 0) libraryMs = frameMs;
    std::printf("  %-14s %10.3f %8.2f %12.3f %7.2fx\n", v.name, frameMs,
                in.size() / (frameMs * 1e6), cachedMs, libraryMs / frameMs);
  }
  if (elementSize != 4) return same;

  // The saturating kernels, against the library's elements saturated.
  std::vector<char> saturated = reference;
  for (uint64_t at = 0; at < saturated.size(); at += 4) {
    int32_t v;
    std::memcpy(&v, &saturated[at], 4);
    v |= v >> 31;
    std::memcpy(&saturated[at], &v, 4);
  }
  for (const bitunshuffle::Kernel& k : bitunshuffle::kernels()) {
    if (!runs(k.set)) continue;
    const std::string name = std::string(nameOf(k.set)) + " sat";
    std::fill(out.begin(), out.end(), 0);
    const double frameMs =
        bestMs(repeat, [&] { k.saturated(in.data(), out.data(), kFrameElements, block); });
    if (out != saturated) {
      std::printf("  %s: output differs from the library's, saturated\n", name.c_str());
      same = false;
    }
    const double cachedMs = bestMs(repeat, [&] {
      for (uint64_t b = 0; b < blocks; ++b) k.saturated(in.data(), out.data(), block, block);
    });
    std::printf("  %-14s %10.3f %8.2f %12.3f %7.2fx\n", name.c_str(), frameMs,
                in.size() / (frameMs * 1e6), cachedMs, libraryMs / frameMs);
  }
  return same;
}

// Whether an ARM build runs under an emulator on another processor: the
// processor description is then the host's (an x86 one names its vendor).
bool emulated() {
#ifdef H5TOXDS_ARM64
  std::FILE* info = std::fopen("/proc/cpuinfo", "r");
  if (info == nullptr) return false;
  char line[512];
  bool foreign = false;
  while (!foreign && std::fgets(line, sizeof line, info) != nullptr) {
    foreign = std::strncmp(line, "vendor_id", 9) == 0;
  }
  std::fclose(info);
  return foreign;
#else
  return false;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 30;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--repeat N]\n", argv[0]);
      return 2;
    }
  }
  std::printf("best of %d runs; speed: library's frame time over the kernel's\n", repeat);
  bool same = runCase(4, 2048, repeat);
  same = runCase(2, 4096, repeat) && same;
  if (emulated()) {
    std::printf(
        "note: run under emulation; the %s kernel's figures above only show it runs: "
        "emulation says nothing of real speed\n",
        nameOf(bitunshuffle::chosen()));
  }
  return same ? 0 : 1;
}
