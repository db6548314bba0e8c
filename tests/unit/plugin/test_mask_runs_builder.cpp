// A mask's runs found stretch by stretch, as the header converts the mask,
// against the runs written out pixel by pixel: runs that cross a stretch's
// edge, end or begin on one, two values meeting on one, one run over many
// stretches, and masks of more runs than are listed, for stretches of one
// and of several mask groups and a last stretch shorter than the others.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "MaskOfValues.h"
#include "plugin/MaskRuns.h"
#include "plugin/PixelMask.h"

using namespace h5toxds;

namespace {

// Runs of equal non-zero values, one pixel at a time.
std::vector<MaskRun> runsByPixel(const std::vector<MaskValue>& values) {
  std::vector<MaskRun> runs;
  for (uint64_t i = 0; i < values.size(); ++i) {
    if (values[i] == 0) continue;
    if (!runs.empty() && runs.back().begin + runs.back().length == i &&
        runs.back().value == values[i]) {
      ++runs.back().length;
    } else {
      runs.push_back(MaskRun{static_cast<uint32_t>(i), 1, values[i]});
    }
  }
  return runs;
}

struct Pattern {
  const char* name;
  uint64_t count;
  std::function<MaskValue(uint64_t i)> value;
};

constexpr uint64_t G = kMaskGroup;

const Pattern kPatterns[] = {
    {"no pixel masked", 10 * G + 5, [](uint64_t) -> MaskValue { return 0; }},
    {"every pixel masked with one value", 10 * G + 5, [](uint64_t) -> MaskValue { return -1; }},
    {"runs across group edges", 10 * G + 5,
     [](uint64_t i) -> MaskValue { return i % G >= G - 3 || i % G < 2 ? -2 : 0; }},
    {"runs ending on a group edge", 10 * G + 5,
     [](uint64_t i) -> MaskValue { return i % G >= G - 5 ? -1 : 0; }},
    {"runs beginning on a group edge", 10 * G + 5,
     [](uint64_t i) -> MaskValue { return i % G < 7 ? -1 : 0; }},
    {"two values meeting on group edges", 10 * G + 5,
     [](uint64_t i) -> MaskValue { return (i / G) % 2 ? -1 : -2; }},
    {"one run over many groups, then single pixels", 12 * G + 1,
     [](uint64_t i) -> MaskValue { return i >= 5 && i < 9 * G + 3 ? -2
                                          : i % 37 == 0           ? -1
                                                                  : 0; }},
    {"the last pixel alone", 7 * G + 1,
     [](uint64_t i) -> MaskValue { return i == 7 * G ? -1 : 0; }},
    {"gap rows and a gap column", 20 * 200,
     [](uint64_t i) -> MaskValue {
       return i / 200 == 9 || i % 200 == 117 ? -1 : i % 401 == 3 ? -2 : 0;
     }},
    {"too many runs, past the first groups", 20 * G + 9,
     [](uint64_t i) -> MaskValue { return i >= 4 * G && i % 2 == 0 ? -1 : 0; }},
};

TEST(MaskRunsBuilder, RunsFoundStretchByStretchAreThoseOfTheWholeMask) {
  for (const Pattern& pattern : kPatterns) {
    std::vector<MaskValue> values(pattern.count);
    for (uint64_t i = 0; i < pattern.count; ++i) values[i] = pattern.value(i);
    const PixelMask mask = maskOfValues(values);
    const std::vector<MaskRun> expected = runsByPixel(values);
    const bool listed = expected.size() <= pattern.count / MaskRuns::kPixelsPerRun + 1;
    for (uint64_t stretch : {G, 2 * G, 3 * G, 64 * G}) {
      SCOPED_TRACE(std::string(pattern.name) + ", stretches of " + std::to_string(stretch));
      MaskRuns::Builder builder(pattern.count);
      for (uint64_t from = 0; from < pattern.count; from += stretch) {
        builder.add(mask, from, std::min(pattern.count, from + stretch));
      }
      const MaskRuns runs = builder.finish();
      ASSERT_EQ(runs.listed(), listed);
      if (!listed) {
        EXPECT_TRUE(runs.runs().empty());
        continue;
      }
      ASSERT_EQ(runs.runs().size(), expected.size());
      for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(runs.runs()[k].begin, expected[k].begin) << "run " << k;
        EXPECT_EQ(runs.runs()[k].length, expected[k].length) << "run " << k;
        EXPECT_EQ(runs.runs()[k].value, expected[k].value) << "run " << k;
      }
    }
  }
}

}  // namespace
