#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dataset/filters/BitUnshuffle.h"
#include "reader/bytes/ReaderError.h"

using namespace h5toxds;

// The bitshuffle library, the reference that the kernels must match bit for
// bit. It installs no header; these are its exported entry points.
extern "C" {
int64_t bshuf_bitshuffle(const void* in, void* out, size_t size, size_t elem_size,
                         size_t block_size);
int64_t bshuf_bitunshuffle(const void* in, void* out, size_t size, size_t elem_size,
                           size_t block_size);
size_t bshuf_default_block_size(size_t elem_size);
}

namespace {

using Unshuffle = bitunshuffle::Unshuffle;
using UnshuffleSaturated = bitunshuffle::UnshuffleSaturated;

// One row per kernel of the build, with its saturating twin; a row whose
// instruction set the processor does not run skips itself.
struct Kernel {
  const char* name;
  InstructionSet set;
  Unshuffle run;
  UnshuffleSaturated saturated;
};

void PrintTo(const Kernel& kernel, std::ostream* os) {
  *os << kernel.name;
}

const Kernel kKernels[] = {
    {"Scalar", InstructionSet::kScalar, bitunshuffle::scalar, bitunshuffle::scalarSaturated},
#ifdef H5TOXDS_X86_64
    {"X86Sse2", InstructionSet::kX86Sse2, bitunshuffle::x86Sse2, bitunshuffle::x86Sse2Saturated},
    {"X86Avx2", InstructionSet::kX86Avx2, bitunshuffle::x86Avx2, bitunshuffle::x86Avx2Saturated},
#endif
#ifdef H5TOXDS_ARM64
    {"ArmNeon", InstructionSet::kArmNeon, bitunshuffle::armNeon, bitunshuffle::armNeonSaturated},
#endif
    {"Dispatched", InstructionSet::kScalar, bitUnshuffle, bitUnshuffleSaturated},
};

std::vector<char> randomBytes(uint64_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<char> bytes(size);
  for (char& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// Bytes written past the elements must stay as they were.
constexpr uint64_t kGuard = 64;
constexpr char kGuardByte = '\x5a';

// Runs `run` on `in` into a buffer with a guard zone behind the elements;
// returns the elements and checks the guard.
std::vector<char> unshuffled(Unshuffle run, const std::vector<char>& in, uint64_t count,
                             uint64_t elementSize, uint64_t block) {
  std::vector<char> out(in.size() + kGuard, kGuardByte);
  run(in.data(), out.data(), count, elementSize, block);
  EXPECT_EQ(std::string(out.end() - kGuard, out.end()), std::string(kGuard, kGuardByte));
  out.resize(in.size());
  return out;
}

// The saturating kernels' output for 4-byte elements: the library's elements,
// each read as a 32-bit integer and made -1 when its top bit is set.
std::vector<char> saturatedElements(std::vector<char> elements) {
  for (uint64_t at = 0; at + 4 <= elements.size(); at += 4) {
    int32_t v;
    std::memcpy(&v, elements.data() + at, 4);
    if (v < 0) v = -1;
    std::memcpy(elements.data() + at, &v, 4);
  }
  return elements;
}

// `saturated` on `in` as `unshuffled` runs a kernel.
std::vector<char> unshuffledSaturated(UnshuffleSaturated saturated, const std::vector<char>& in,
                                      uint64_t count, uint64_t block) {
  std::vector<char> out(in.size() + kGuard, kGuardByte);
  saturated(in.data(), out.data(), count, block);
  EXPECT_EQ(std::string(out.end() - kGuard, out.end()), std::string(kGuard, kGuardByte));
  out.resize(in.size());
  return out;
}

class BitUnshuffle : public testing::TestWithParam<Kernel> {
 protected:
  void SetUp() override {
    if (!runs(GetParam().set)) GTEST_SKIP() << "the processor has no " << nameOf(GetParam().set);
  }
};

TEST_P(BitUnshuffle, MatchesTheLibraryForEveryShapeOfBuffer) {
  const uint64_t elementSizes[] = {1, 2, 4, 8, 3, 12};
  // 0 stands for the library's default block.
  const uint64_t blocks[] = {0, 8, 16, 64, 256, 1024, 2048, 4096};
  unsigned seed = 1;
  for (uint64_t k : elementSizes) {
    for (uint64_t block : blocks) {
      const uint64_t b = block ? block : bshuf_default_block_size(k);
      // Whole blocks only, a shorter last block, a raw tail, and last blocks
      // of 40 and 440 elements, whose 5 and 55 byte columns leave remainders
      // for every vector width.
      const uint64_t counts[] = {0, 1, 7, 8, 9, b - 1, b, b + 1, 3 * b + 43, 2 * b + 445};
      for (uint64_t count : counts) {
        SCOPED_TRACE("element size " + std::to_string(k) + ", block " + std::to_string(block) +
                     ", " + std::to_string(count) + " elements");
        const uint64_t size = count * k;

        // Any bytes are the shuffled form of some elements.
        const std::vector<char> shuffled = randomBytes(size, seed++);
        std::vector<char> expected(size);
        ASSERT_EQ(bshuf_bitunshuffle(shuffled.data(), expected.data(), count, k, block),
                  static_cast<int64_t>(size));
        EXPECT_EQ(unshuffled(GetParam().run, shuffled, count, k, block), expected);

        // And elements shuffled by the library come back as they were.
        const std::vector<char> elements = randomBytes(size, seed++);
        std::vector<char> reshuffled(size);
        ASSERT_EQ(bshuf_bitshuffle(elements.data(), reshuffled.data(), count, k, block),
                  static_cast<int64_t>(size));
        EXPECT_EQ(unshuffled(GetParam().run, reshuffled, count, k, block), elements);
      }
    }
  }
}

TEST_P(BitUnshuffle, SaturatedMatchesTheLibraryThenSaturation) {
  // 0 stands for the library's default block.
  const uint64_t blocks[] = {0, 8, 16, 64, 256, 1024, 2048, 4096};
  // Values at the edges of the saturation, in every byte of an element.
  const uint32_t edges[] = {0,          1,          0x7f,       0x80,       0xff,
                            0x7fffffff, 0x80000000, 0x80000001, 0xfffffffe, 0xffffffff,
                            0x00800000, 0x7f000000, 0x40000000, 0xc0000000, 0x12345678};
  unsigned seed = 1000;
  for (uint64_t block : blocks) {
    const uint64_t b = block ? block : bshuf_default_block_size(4);
    const uint64_t counts[] = {0, 1, 7, 8, 9, b - 1, b, b + 1, 3 * b + 43, 2 * b + 445};
    for (uint64_t count : counts) {
      SCOPED_TRACE("block " + std::to_string(block) + ", " + std::to_string(count) + " elements");
      const uint64_t size = count * 4;

      // Random bytes: half the elements have their top bit set.
      const std::vector<char> shuffled = randomBytes(size, seed++);
      std::vector<char> expected(size);
      ASSERT_EQ(bshuf_bitunshuffle(shuffled.data(), expected.data(), count, 4, block),
                static_cast<int64_t>(size));
      EXPECT_EQ(unshuffledSaturated(GetParam().saturated, shuffled, count, block),
                saturatedElements(expected));

      // The edge values in turn, shuffled by the library, the raw tail too.
      std::vector<char> elements(size);
      for (uint64_t e = 0; e < count; ++e) {
        const uint32_t v = edges[(e * 7 + count) % (sizeof edges / sizeof edges[0])];
        std::memcpy(elements.data() + 4 * e, &v, 4);
      }
      std::vector<char> reshuffled(size);
      ASSERT_EQ(bshuf_bitshuffle(elements.data(), reshuffled.data(), count, 4, block),
                static_cast<int64_t>(size));
      EXPECT_EQ(unshuffledSaturated(GetParam().saturated, reshuffled, count, block),
                saturatedElements(elements));
    }
  }
}

// One block through its kernel alone, as the bitshuffle filter's decoder
// calls it: the same elements as through the cutting into blocks.
TEST(BitUnshuffleBlock, OneBlockSaturatedIsTheWholeBuffersFirstBlock) {
  unsigned seed = 2000;
  for (uint64_t count : {8u, 64u, 392u, 2048u, 4096u}) {
    SCOPED_TRACE(std::to_string(count) + " elements");
    const std::vector<char> shuffled = randomBytes(count * 4, seed++);
    std::vector<char> expected(count * 4), got(count * 4 + 16, 'x');
    bitUnshuffleSaturated(shuffled.data(), expected.data(), count, count);
    bitUnshuffleBlockSaturated(shuffled.data(), got.data(), count);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()));
    EXPECT_EQ(std::string(got.end() - 16, got.end()), std::string(16, 'x'));
  }
}

// One bit at a time, from the layout alone: bit i of byte j of element e is
// stored in row 8j + i of the block, at bit e % 8 of the row's byte e / 8.
TEST_P(BitUnshuffle, EveryBitLandsWhereTheLayoutPutsIt) {
  constexpr uint64_t kCount = 256, kSize = 4, kRowBytes = kCount / 8;
  std::vector<char> in(kCount * kSize, 0);
  for (uint64_t e = 0; e < kCount; ++e) {
    for (uint64_t j = 0; j < kSize; ++j) {
      for (uint64_t i = 0; i < 8; ++i) {
        const uint64_t at = (8 * j + i) * kRowBytes + e / 8;
        in[at] = static_cast<char>(1 << (e % 8));
        std::vector<char> expected(kCount * kSize, 0);
        expected[e * kSize + j] = static_cast<char>(1 << i);
        ASSERT_EQ(unshuffled(GetParam().run, in, kCount, kSize, kCount), expected)
            << "element " << e << ", byte " << j << ", bit " << i;
        in[at] = 0;
      }
    }
  }
}

TEST_P(BitUnshuffle, RefusesBlocksTheFilterCannotWrite) {
  std::vector<char> in = randomBytes(400, 7);
  std::vector<char> out(400, kGuardByte);
  // The library refuses the same block with its code -81.
  EXPECT_EQ(bshuf_bitunshuffle(in.data(), out.data(), 100, 4, 12), -81);
  EXPECT_THROW(GetParam().run(in.data(), out.data(), 100, 4, 12), Damaged);
  EXPECT_THROW(GetParam().run(in.data(), out.data(), 100, 0, 64), Damaged);
  EXPECT_THROW(GetParam().saturated(in.data(), out.data(), 100, 12), Damaged);
  EXPECT_EQ(out, std::vector<char>(400, kGuardByte));
}

INSTANTIATE_TEST_SUITE_P(Kernels, BitUnshuffle, testing::ValuesIn(kKernels),
                         [](const testing::TestParamInfo<Kernel>& tested) {
                           return std::string(tested.param.name);
                         });

TEST(BitUnshuffleKernels, TheTableHoldsEveryKernelAndTheBestTheProcessorRunsIsChosen) {
  std::vector<InstructionSet> tested;
  std::vector<UnshuffleSaturated> testedSaturated;
  for (const Kernel& k : kKernels) {
    if (k.run != bitUnshuffle) {
      tested.push_back(k.set);
      testedSaturated.push_back(k.saturated);
    }
  }
  std::vector<InstructionSet> listed;
  std::vector<UnshuffleSaturated> listedSaturated;
  InstructionSet best = InstructionSet::kScalar;
  for (const bitunshuffle::Kernel& k : bitunshuffle::kernels()) {
    listed.push_back(k.set);
    listedSaturated.push_back(k.saturated);
    if (runs(k.set)) best = k.set;
  }
  EXPECT_EQ(listed, tested);
  EXPECT_EQ(listedSaturated, testedSaturated);
  EXPECT_EQ(bitunshuffle::chosen(), best) << nameOf(bitunshuffle::chosen());
#ifdef H5TOXDS_X86_64
  EXPECT_NE(best, InstructionSet::kScalar);
#endif
#ifdef H5TOXDS_ARM64
  EXPECT_EQ(best, InstructionSet::kArmNeon);
#endif
}

TEST(BitUnshuffleBlock, DefaultBlockIsTheLibrarys) {
  for (uint64_t k = 1; k <= 200; ++k) {
    EXPECT_EQ(bitshuffleDefaultBlock(k), bshuf_default_block_size(k)) << k;
  }
  for (uint64_t k : {255u, 256u, 1000u, 1024u, 8192u, 10000u}) {
    EXPECT_EQ(bitshuffleDefaultBlock(k), bshuf_default_block_size(k)) << k;
  }
  EXPECT_EQ(bitshuffleDefaultBlock(4), 2048u);
  EXPECT_EQ(bitshuffleDefaultBlock(12), 680u);
  EXPECT_EQ(bitshuffleDefaultBlock(100), 128u);
}

}  // namespace
