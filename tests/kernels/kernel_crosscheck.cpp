// Every vector kernel of the build against the scalar kernel on the same
// inputs, with nothing but the kernels themselves: no test framework and no
// reference library, so that a build for another architecture runs it under
// an emulator as it is. (The unit tests also hold the kernels to the
// bitshuffle library and to the plain byte unshuffle.)
//
//   kernel_crosscheck      exit 0 when every kernel the processor runs gives
//                          the scalar kernel's bytes on every case, else 1
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dataset/InstructionSet.h"
#include "dataset/filters/BitUnshuffle.h"
#include "dataset/filters/ShuffleFilter.h"

using namespace h5toxds;

namespace {

// Bytes written past the output must stay as they were.
constexpr uint64_t kGuard = 64;
constexpr unsigned char kGuardByte = 0x5a;

std::vector<unsigned char> randomBytes(uint64_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> bytes(size);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
  return bytes;
}

struct Tally {
  uint64_t cases = 0, failures = 0;

  void check(bool same, const std::string& what) {
    ++cases;
    if (!same) {
      ++failures;
      if (failures <= 20) std::printf("DIFFERS: %s\n", what.c_str());
    }
  }
};

// The output of `run` on `in` with a guard zone behind it; the guard is
// checked and dropped.
template <typename Run>
std::vector<unsigned char> outputOf(Run run, uint64_t size, Tally& tally, const std::string& what) {
  std::vector<unsigned char> out(size + kGuard, kGuardByte);
  run(out.data());
  bool guardKept = true;
  for (uint64_t i = size; i < out.size(); ++i) guardKept = guardKept && out[i] == kGuardByte;
  tally.check(guardKept, what + ": wrote past the output");
  out.resize(size);
  return out;
}

void checkBitUnshuffle(Tally& tally) {
  const uint64_t elementSizes[] = {1, 2, 4, 8, 3, 12};
  // 0 stands for the filter's default block.
  const uint64_t blocks[] = {0, 8, 16, 64, 256, 1024, 2048, 4096};
  unsigned seed = 1;
  for (uint64_t k : elementSizes) {
    for (uint64_t block : blocks) {
      const uint64_t b = block ? block : bitshuffleDefaultBlock(k);
      // Whole blocks only, a shorter last block, a raw tail, and last blocks
      // whose byte columns leave remainders for every vector width.
      const uint64_t counts[] = {0, 1, 7, 8, 9, b - 1, b, b + 1, 3 * b + 43, 2 * b + 445};
      for (uint64_t count : counts) {
        const uint64_t size = count * k;
        const std::vector<unsigned char> in = randomBytes(size, seed++);
        const char* from = reinterpret_cast<const char*>(in.data());
        const std::string shape = "bit-unshuffle, element size " + std::to_string(k) + ", block " +
                                  std::to_string(block) + ", " + std::to_string(count) +
                                  " elements";
        const std::vector<unsigned char> expected = outputOf(
            [&](unsigned char* out) {
              bitunshuffle::scalar(from, reinterpret_cast<char*>(out), count, k, block);
            },
            size, tally, shape + ", scalar");
        for (const bitunshuffle::Kernel& kernel : bitunshuffle::kernels()) {
          if (!runs(kernel.set)) continue;
          const std::string what = shape + ", " + nameOf(kernel.set);
          tally.check(outputOf(
                          [&](unsigned char* out) {
                            kernel.run(from, reinterpret_cast<char*>(out), count, k, block);
                          },
                          size, tally, what) == expected,
                      what);
        }
        tally.check(outputOf(
                        [&](unsigned char* out) {
                          bitUnshuffle(from, reinterpret_cast<char*>(out), count, k, block);
                        },
                        size, tally, shape + ", chosen") == expected,
                    shape + ", chosen");
      }
    }
  }
}

// The saturating bit-unshuffle of 4-byte elements against the scalar
// bit-unshuffle with each element then made -1 when its top bit is set.
void checkSaturatedBitUnshuffle(Tally& tally) {
  const uint64_t blocks[] = {0, 8, 16, 64, 256, 1024, 2048, 4096};
  unsigned seed = 5000;
  for (uint64_t block : blocks) {
    const uint64_t b = block ? block : bitshuffleDefaultBlock(4);
    const uint64_t counts[] = {0, 1, 7, 8, 9, b - 1, b, b + 1, 3 * b + 43, 2 * b + 445};
    for (uint64_t count : counts) {
      const uint64_t size = count * 4;
      const std::vector<unsigned char> in = randomBytes(size, seed++);
      const char* from = reinterpret_cast<const char*>(in.data());
      const std::string shape = "saturated bit-unshuffle, block " + std::to_string(block) + ", " +
                                std::to_string(count) + " elements";
      std::vector<unsigned char> expected = outputOf(
          [&](unsigned char* out) {
            bitunshuffle::scalar(from, reinterpret_cast<char*>(out), count, 4, block);
          },
          size, tally, shape + ", scalar then saturated");
      for (uint64_t at = 0; at < size; at += 4) {
        int32_t v;
        std::memcpy(&v, expected.data() + at, 4);
        if (v < 0) std::memset(expected.data() + at, 0xff, 4);
      }
      for (const bitunshuffle::Kernel& kernel : bitunshuffle::kernels()) {
        if (!runs(kernel.set)) continue;
        const std::string what = shape + ", " + nameOf(kernel.set);
        tally.check(outputOf(
                        [&](unsigned char* out) {
                          kernel.saturated(from, reinterpret_cast<char*>(out), count, block);
                        },
                        size, tally, what) == expected,
                    what);
      }
      tally.check(outputOf(
                      [&](unsigned char* out) {
                        bitUnshuffleSaturated(from, reinterpret_cast<char*>(out), count, block);
                      },
                      size, tally, shape + ", chosen") == expected,
                  shape + ", chosen");
    }
  }
}

void checkByteUnshuffle(Tally& tally) {
  for (uint64_t size = 1; size <= 17; ++size) {
    for (uint64_t count : {0, 1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 1000, 4099}) {
      const std::vector<unsigned char> in =
          randomBytes(size * count, static_cast<unsigned>(size * 1000 + count));
      const std::string shape = "byte unshuffle, element size " + std::to_string(size) + ", " +
                                std::to_string(count) + " elements";
      const std::vector<unsigned char> expected = outputOf(
          [&](unsigned char* out) {
            ShuffleFilter::unshuffleReference(in.data(), out, count, size);
          },
          size * count, tally, shape + ", plain loop");
      for (const ShuffleFilter::UnshuffleKernel& kernel : ShuffleFilter::unshuffleKernels()) {
        if (!runs(kernel.set)) continue;
        const std::string what = shape + ", " + nameOf(kernel.set);
        tally.check(outputOf([&](unsigned char* out) { kernel.run(in.data(), out, count, size); },
                             size * count, tally, what) == expected,
                    what);
      }
    }
  }
}

// The saturating byte unshuffle of 4-byte elements, over ranges that start
// and end inside a register, against the plain loop with each element then
// made -1 when its top bit is set.
void checkSaturatedByteUnshuffle(Tally& tally) {
  for (uint64_t count : {0, 1, 15, 16, 17, 33, 64, 100, 1000, 4099}) {
    const uint64_t size = count * 4;
    const std::vector<unsigned char> in = randomBytes(size, static_cast<unsigned>(7000 + count));
    std::vector<unsigned char> expected(size);
    ShuffleFilter::unshuffleReference(in.data(), expected.data(), count, 4);
    for (uint64_t at = 0; at < size; at += 4) {
      int32_t v;
      std::memcpy(&v, expected.data() + at, 4);
      if (v < 0) std::memset(expected.data() + at, 0xff, 4);
    }
    for (uint64_t from : {uint64_t{0}, count / 3}) {
      const std::string shape = "saturated byte unshuffle, " + std::to_string(count) +
                                " elements from " + std::to_string(from);
      const std::vector<unsigned char> part(expected.begin() + 4 * from, expected.end());
      for (const ShuffleFilter::UnshuffleKernel& kernel : ShuffleFilter::unshuffleKernels()) {
        if (!runs(kernel.set)) continue;
        const std::string what = shape + ", " + nameOf(kernel.set);
        std::vector<unsigned char> out = outputOf(
            [&](unsigned char* o) {
              kernel.saturated(in.data(), o - 4 * from, count, from, count);
            },
            size - 4 * from, tally, what);
        tally.check(out == part, what);
      }
    }
  }
}

}  // namespace

int main() {
  std::printf("kernels run here:");
  for (const bitunshuffle::Kernel& kernel : bitunshuffle::kernels()) {
    if (runs(kernel.set)) std::printf(" %s", nameOf(kernel.set));
  }
  std::printf("; chosen: %s\n", nameOf(bitunshuffle::chosen()));
  Tally tally;
  checkBitUnshuffle(tally);
  checkSaturatedBitUnshuffle(tally);
  checkByteUnshuffle(tally);
  checkSaturatedByteUnshuffle(tally);
  std::printf("%llu checks, %llu differ\n", static_cast<unsigned long long>(tally.cases),
              static_cast<unsigned long long>(tally.failures));
  return tally.failures == 0 ? 0 : 1;
}
