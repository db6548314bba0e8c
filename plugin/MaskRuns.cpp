#include "plugin/MaskRuns.h"

#include <algorithm>

#include "dataset/VectorClones.h"

namespace h5toxds {

MaskRuns::MaskRuns(const PixelMask& mask, uint64_t count) {
  const MaskValue* values = mask.values.get();
  const uint8_t* groups = mask.maskedGroups.get();
  const uint64_t limit = count / kPixelsPerRun + 1;
  uint64_t i = 0;
  while (i < count) {
    // Groups without a masked pixel are passed over whole.
    if (groups[i / kMaskGroup] == 0) {
      i = (i / kMaskGroup + 1) * kMaskGroup;
      continue;
    }
    if (values[i] == 0) {
      ++i;
      continue;
    }
    const MaskValue value = values[i];
    uint64_t end = i + 1;
    while (end < count && values[end] == value) ++end;
    if (list.size() == limit) {
      list.clear();
      list.shrink_to_fit();
      return;
    }
    list.push_back(MaskRun{static_cast<uint32_t>(i), static_cast<uint32_t>(end - i), value});
    i = end;
  }
  isListed = true;
}

namespace {

// Pixels [0, n) of `pixels` set to `value`.
__attribute__((always_inline)) inline void fillBody(int* pixels, uint64_t n, int value) {
  for (uint64_t i = 0; i < n; ++i) pixels[i] = value;
}

// A few pixels (the gap columns' runs) in place; more through the vector
// build.
constexpr uint64_t kShortRun = 8;

inline void fill(int* pixels, uint64_t n, int value) {
  if (n <= kShortRun) {
    for (uint64_t i = 0; i < n; ++i) pixels[i] = value;
  } else {
    VectorClones<fillBody>::chosen(pixels, n, value);
  }
}

}  // namespace

void MaskRuns::apply(int* pixels, uint64_t begin, uint64_t end, Cursor& cursor) const {
  const size_t n = list.size();
  while (cursor.next < n) {
    const MaskRun& run = list[cursor.next];
    const uint64_t runEnd = uint64_t{run.begin} + run.length;
    if (run.begin >= end) return;
    const uint64_t from = std::max<uint64_t>(run.begin, begin);
    const uint64_t to = std::min(runEnd, end);
    if (from < to) fill(pixels + from, to - from, run.value);
    if (runEnd > end) return;
    ++cursor.next;
  }
}

std::shared_ptr<const MaskRuns> maskRunsOf(const PixelMask& mask) {
  const uint64_t count = static_cast<uint64_t>(mask.width) * static_cast<uint64_t>(mask.height);
  return std::make_shared<const MaskRuns>(mask, count);
}

}  // namespace h5toxds
