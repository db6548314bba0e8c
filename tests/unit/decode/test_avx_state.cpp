// Every AVX2 kernel leaves with the upper halves of the vector registers
// cleared: SSE code run after dirty upper halves is several times slower on
// some processors, the caller's next pass (the mask conversion after the
// mask's bit-unshuffle, say) included. The processor tells whether the upper
// halves are in use: bit 2 of XGETBV with ECX = 1.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dataset/InstructionSet.h"
#include "dataset/VectorClones.h"
#include "dataset/filters/BitUnshuffle.h"
#include "dataset/filters/ShuffleFilter.h"

#ifdef H5TOXDS_X86_64
#include <cpuid.h>
#endif

using namespace h5toxds;

namespace {

#ifdef H5TOXDS_X86_64

constexpr uint64_t kUpperHalvesInUse = 1u << 2;

// Whether XGETBV reports the state components in use (CPUID leaf 0xD,
// subleaf 1, EAX bit 2).
bool stateInUseReported() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid_count(0xD, 1, &a, &b, &c, &d) && (a & 4) != 0;
}

uint64_t stateInUse() {
  uint32_t low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
  return uint64_t{high} << 32 | low;
}

// A body the compiler vectorises, as the frame conversions are.
__attribute__((always_inline)) inline void saturate(int* pixels, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) pixels[i] |= pixels[i] >> 31;
}

class AvxState : public testing::Test {
 protected:
  void SetUp() override {
    if (!runs(InstructionSet::kX86Avx2)) GTEST_SKIP() << "the processor has no AVX2";
    if (!stateInUseReported()) GTEST_SKIP() << "the processor does not report its AVX state";
  }
};

TEST_F(AvxState, EveryAvx2KernelLeavesTheUpperHalvesClear) {
  // Whole blocks and a shorter last block, whose columns end in SSE2 and
  // scalar code: the AVX2 code once left for those by a jump.
  const uint64_t count = 2 * 2048 + 440;
  std::vector<char> in(count * 8, '\x35'), out(count * 8);
  for (uint64_t k : {1, 2, 4, 8, 3}) {
    bitunshuffle::x86Avx2(in.data(), out.data(), count, k, 0);
    EXPECT_EQ(stateInUse() & kUpperHalvesInUse, 0u) << "bit-unshuffle, element size " << k;
    bitUnshuffle(in.data(), out.data(), count, k, 0);
    EXPECT_EQ(stateInUse() & kUpperHalvesInUse, 0u) << "chosen bit-unshuffle, element size " << k;
  }
  bitunshuffle::x86Avx2Saturated(in.data(), out.data(), count, 0);
  EXPECT_EQ(stateInUse() & kUpperHalvesInUse, 0u) << "saturating bit-unshuffle";
  bitUnshuffleSaturated(in.data(), out.data(), count, 0);
  EXPECT_EQ(stateInUse() & kUpperHalvesInUse, 0u) << "chosen saturating bit-unshuffle";
  const auto* planes = reinterpret_cast<const unsigned char*>(in.data());
  for (const ShuffleFilter::UnshuffleKernel& kernel : ShuffleFilter::unshuffleKernels()) {
    if (!runs(kernel.set)) continue;
    for (uint64_t k : {2, 4, 8, 3}) {
      kernel.run(planes, reinterpret_cast<unsigned char*>(out.data()), count - 5, k);
      EXPECT_EQ(stateInUse() & kUpperHalvesInUse, 0u)
          << "byte unshuffle, " << nameOf(kernel.set) << ", element size " << k;
    }
    kernel.saturated(planes, reinterpret_cast<unsigned char*>(out.data()), count - 5, 3, count - 5);
    EXPECT_EQ(stateInUse() & kUpperHalvesInUse, 0u)
        << "saturating byte unshuffle, " << nameOf(kernel.set);
  }
  std::vector<int> pixels(count, -7);
  VectorClones<saturate>::x86Avx2(pixels.data(), count);
  EXPECT_EQ(stateInUse() & kUpperHalvesInUse, 0u) << "a vectorised clone";
  EXPECT_EQ(pixels[count - 1], -1);
}

#endif  // H5TOXDS_X86_64

}  // namespace
