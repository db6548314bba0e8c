// The frame conversion kernels against the conversion written out pixel by
// pixel: element sizes 1, 2 and 4 bytes, masks that leave every group of
// kMaskGroup pixels unmasked, mask every pixel or mask pixels at the group and
// block edges, frames shorter than a block and frames whose first block
// overlaps its results; masks applied from their values by group and from
// their list of masked runs. On a processor with AVX2 the AVX2 build of the
// kernels is what runs here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "MaskOfValues.h"
#include "plugin/FrameConversion.h"
#include "plugin/PixelMask.h"

using namespace h5toxds;

namespace {

struct MaskPattern {
  const char* name;
  // The mask value of pixel i of a frame of `count` pixels.
  std::function<MaskValue(uint64_t i, uint64_t count)> value;
};

MaskValue alternating(uint64_t i) {
  return i % 2 ? -1 : -2;
}

// Pixels either side of a group edge, of the edges of the blocks the narrow
// conversion walks (counted from the frame's end), and the frame's ends.
bool atAnEdge(uint64_t i, uint64_t count) {
  const uint64_t fromEnd = count - i;
  return i == 0 || i == count - 1 || i % kMaskGroup == kMaskGroup - 1 || i % kMaskGroup == 0 ||
         fromEnd % kConvertBlock == 0 || fromEnd % kConvertBlock == 1;
}

const MaskPattern kPatterns[] = {
    {"no pixel masked", [](uint64_t, uint64_t) -> MaskValue { return 0; }},
    {"every pixel masked", [](uint64_t i, uint64_t) { return alternating(i); }},
    {"pixels at group and block edges masked",
     [](uint64_t i, uint64_t count) -> MaskValue {
       // Only every third group has its edge pixels masked, so that masked
       // and unmasked groups follow each other.
       return atAnEdge(i, count) && (i / kMaskGroup) % 3 != 1 ? alternating(i) : 0;
     }},
    {"runs of five groups with their edge pixels masked and five without",
     [](uint64_t i, uint64_t) -> MaskValue {
       const bool edge = i % kMaskGroup == 0 || i % kMaskGroup == kMaskGroup - 1;
       return edge && (i / kMaskGroup / 5) % 2 == 1 ? alternating(i) : 0;
     }},
    {"one pixel in alternate groups masked",
     [](uint64_t i, uint64_t) -> MaskValue {
       const uint64_t group = i / kMaskGroup;
       return group % 2 == 0 && i % kMaskGroup == group % kMaskGroup ? alternating(i) : 0;
     }},
    {"every pixel masked with one value", [](uint64_t, uint64_t) -> MaskValue { return -2; }},
    {"the frame's first and last pixels and long stretches across block edges masked",
     [](uint64_t i, uint64_t count) -> MaskValue {
       if (i < 2 || i + 1 == count) return -1;
       const uint64_t inBlock = i % kConvertBlock;
       return inBlock + 100 >= kConvertBlock || inBlock < 37 ? -2 : 0;
     }},
};

const uint64_t kCounts[] = {1,
                            kMaskGroup - 1,
                            kMaskGroup,
                            kMaskGroup + 1,
                            1000,
                            kConvertBlock - 1,
                            kConvertBlock,
                            kConvertBlock + 1,
                            2 * kConvertBlock - 1,
                            2 * kConvertBlock,
                            2 * kConvertBlock + 17,
                            5 * kConvertBlock + 3 * kMaskGroup + 5};

// Stored values with the saturating ones frequent: all ones and the values
// next to it for narrow pixels; negative values, the extremes, 0 and -1 for
// 4-byte pixels.
template <typename T>
std::vector<T> storedValues(uint64_t count, uint32_t seed) {
  std::mt19937 random(seed);
  const T special[] = {std::numeric_limits<T>::max(),
                       static_cast<T>(std::numeric_limits<T>::max() - 1),
                       std::numeric_limits<T>::min(),
                       static_cast<T>(-1),
                       0,
                       1};
  std::vector<T> values(count);
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t r = random();
    values[i] = r % 4 == 0 ? special[(r >> 8) % 6] : static_cast<T>(random());
  }
  return values;
}

// The host's value of one pixel.
template <typename T>
int expected(T stored, MaskValue mask) {
  if (mask != 0) return mask;
  if (sizeof(T) < 4) return stored == std::numeric_limits<T>::max() ? -1 : stored;
  return stored < 0 ? -1 : static_cast<int>(stored);
}

constexpr int kGuard = 0x5a5a5a5a;
constexpr uint64_t kGuardCount = 16;

// Converts through `convert`, which is given the host's buffer holding the
// stored frame, and checks every pixel and that nothing past the frame is
// written.
// The stored frame is put `storedAt` bytes into the buffer.
template <typename T, typename Convert>
void checkConversion(const std::vector<T>& stored, const PixelMask& mask, Convert convert,
                     uint64_t storedAt = 0) {
  const uint64_t count = stored.size();
  std::vector<int> pixels(count + kGuardCount, kGuard);
  std::memcpy(reinterpret_cast<char*>(pixels.data()) + storedAt, stored.data(), count * sizeof(T));
  convert(pixels.data(), count);
  uint64_t wrong = 0;
  for (uint64_t i = 0; i < count && wrong < 5; ++i) {
    const int want = expected(stored[i], mask.values[i]);
    if (pixels[i] != want) {
      ++wrong;
      ADD_FAILURE() << "pixel " << i << ": stored " << +stored[i] << ", mask " << +mask.values[i]
                    << ", converted " << pixels[i] << ", expected " << want;
    }
  }
  for (uint64_t i = count; i < count + kGuardCount; ++i) {
    ASSERT_EQ(pixels[i], kGuard) << "written past the frame at " << i;
  }
}

// Every pattern and count; the stored frame `storedAt(count)` bytes into the
// buffer.
template <typename T, typename Convert>
void checkEveryCase(Convert convert, uint64_t (*storedAt)(uint64_t) = nullptr) {
  for (const MaskPattern& pattern : kPatterns) {
    for (uint64_t count : kCounts) {
      SCOPED_TRACE(std::string(pattern.name) + ", " + std::to_string(count) + " pixels");
      std::vector<MaskValue> values(count);
      for (uint64_t i = 0; i < count; ++i) values[i] = pattern.value(i, count);
      const PixelMask mask = maskOfValues(values);
      checkConversion(
          storedValues<T>(count, static_cast<uint32_t>(count)), mask,
          [&](int* pixels, uint64_t n) { convert(pixels, mask, n); },
          storedAt ? storedAt(count) : 0);
    }
  }
}

TEST(FrameConversion, OneBytePixels) {
  checkEveryCase<uint8_t>(convertFrame8);
}

TEST(FrameConversion, TwoBytePixels) {
  checkEveryCase<uint16_t>(convertFrame16);
}

// Stored in the upper half of the host's buffer and widened forwards, the
// mask from its runs where they are listed and from its values where not.
TEST(FrameConversion, TwoBytePixelsWidenedForwards) {
  for (bool withRuns : {true, false}) {
    SCOPED_TRACE(withRuns ? "with the mask's runs" : "without them");
    checkEveryCase<uint16_t>(
        [withRuns](int* pixels, const PixelMask& mask, uint64_t count) {
          const MaskRuns runs(mask, count);
          widenFrame16(pixels, mask, withRuns ? &runs : nullptr, count);
        },
        [](uint64_t count) { return count * sizeof(uint16_t); });
  }
}

// Runs of equal values in pixel order, from the frame's first pixel to its
// last; a mask of more runs than one for kPixelsPerRun pixels is not listed.
TEST(MaskRuns, RunsOfEqualValuesAreListedUpToTheirLimit) {
  const uint64_t count = 3 * kMaskGroup + 1;
  std::vector<MaskValue> values(count, 0);
  values[0] = values[1] = -1;
  for (uint64_t i = kMaskGroup - 3; i < 2 * kMaskGroup + 2; ++i) values[i] = -2;
  values[2 * kMaskGroup + 2] = -1;
  values[count - 1] = -1;
  const MaskRuns runs(maskOfValues(values), count);
  ASSERT_TRUE(runs.listed());
  const std::vector<MaskRun>& list = runs.runs();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].begin, 0u);
  EXPECT_EQ(list[0].length, 2u);
  EXPECT_EQ(list[0].value, -1);
  EXPECT_EQ(list[1].begin, kMaskGroup - 3);
  EXPECT_EQ(list[1].length, kMaskGroup + 5);
  EXPECT_EQ(list[1].value, -2);
  EXPECT_EQ(list[2].begin, 2 * kMaskGroup + 2);
  EXPECT_EQ(list[2].length, 1u);
  EXPECT_EQ(list[3].begin, count - 1);

  // Every other pixel masked: a run for every two pixels, too many to list.
  std::vector<MaskValue> scattered(10 * kMaskGroup, 0);
  for (uint64_t i = 0; i < scattered.size(); i += 2) scattered[i] = -1;
  EXPECT_FALSE(MaskRuns(maskOfValues(scattered), scattered.size()).listed());
  // Every pixel masked with one value: one run of the whole frame.
  const std::vector<MaskValue> all(10 * kMaskGroup, -2);
  const MaskRuns whole(maskOfValues(all), all.size());
  ASSERT_TRUE(whole.listed());
  ASSERT_EQ(whole.runs().size(), 1u);
  EXPECT_EQ(whole.runs()[0].length, all.size());
}

TEST(FrameConversion, FourBytePixelsAtOnce) {
  checkEveryCase<int32_t>([](int* pixels, const PixelMask& mask, uint64_t count) {
    convertWide(pixels, mask, 0, count);
  });
}

// The decoder reports its progress in bytes, in steps that need not end on a
// pixel, a group or a block: each pixel is converted once, when all of its
// bytes are there.
TEST(FrameConversion, FourBytePixelsAsTheDecoderGoes) {
  const uint64_t steps[] = {1, 3, 4, 100, 4 * kMaskGroup + 2, 4 * kConvertBlock + 1};
  for (uint64_t step : steps) {
    for (bool withRuns : {true, false}) {
      SCOPED_TRACE("decoder steps of " + std::to_string(step) + " bytes" +
                   (withRuns ? ", with the mask's runs" : ""));
      checkEveryCase<int32_t>([step, withRuns](int* pixels, const PixelMask& mask, uint64_t count) {
        const MaskRuns runs(mask, count);
        WideConversion conversion{pixels, mask, 0, withRuns ? &runs : nullptr};
        const uint64_t bytes = count * sizeof(int);
        for (uint64_t decoded = step; decoded < bytes; decoded += step) {
          WideConversion::reached(&conversion, decoded);
        }
        WideConversion::reached(&conversion, bytes);
        EXPECT_EQ(conversion.converted, count);
      });
    }
  }
}

// A decoder that stores the pixels saturated when asked, as the bitshuffle
// filter does: asked only where the mask's runs are listed, and then only the
// masked pixels are left to write; a decoder that is not asked is told apart.
// A stretch that the conversion says it writes itself the decoder leaves
// with other values than the stored ones. A decoder that asks before each
// stretch tells the end of the stretches before it in that call, and the
// end of the frame alone through its progress.
TEST(FrameConversion, FourBytePixelsFromADecoderThatSaturates) {
  const uint64_t steps[] = {4, 100, 4 * kMaskGroup + 2, 4 * 2048};
  uint64_t leftPixels = 0;
  for (uint64_t step : steps) {
    for (bool withRuns : {true, false}) {
      SCOPED_TRACE("decoder steps of " + std::to_string(step) + " bytes" +
                   (withRuns ? ", with the mask's runs" : ""));
      checkEveryCase<int32_t>([&](int* pixels, const PixelMask& mask, uint64_t count) {
        const MaskRuns runs(mask, count);
        WideConversion conversion{pixels, mask, 0, withRuns ? &runs : nullptr};
        const DecodeProgress progress = conversion.progress();
        const bool asked = progress.wantsSaturated();
        EXPECT_EQ(asked, withRuns && runs.listed());
        const uint64_t bytes = count * sizeof(int);
        uint64_t stored = 0;
        EXPECT_EQ(progress.toldBeforeBlocks(), asked);
        auto tell = [&](uint64_t decoded, bool last) {
          if (asked) {
            const uint64_t end = decoded / sizeof(int);
            const bool left = progress.leftToCaller(stored * sizeof(int), end * sizeof(int));
            if (left) leftPixels += end - stored;
            for (; stored < end; ++stored) {
              pixels[stored] = left ? 0x7e7e7e7e : pixels[stored] | (pixels[stored] >> 31);
            }
          }
          if (last || !asked) progress(decoded, asked);
        };
        for (uint64_t decoded = step; decoded < bytes; decoded += step) tell(decoded, false);
        tell(bytes, true);
        EXPECT_EQ(conversion.converted, count);
      });
    }
  }
  EXPECT_GT(leftPixels, 0u);
}

}  // namespace
