#include "plugin/MaskRuns.h"

#include <algorithm>
#include <cstring>

#include "dataset/VectorClones.h"

namespace h5toxds {

namespace {

// Eight mask values (or group flags) at `p` as one word.
inline uint64_t eightAt(const void* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The first of the values [i, end) other than `value`, or `end`: eight
// values compared at a time.
inline uint64_t sameUntil(const MaskValue* values, uint64_t i, uint64_t end, MaskValue value) {
  const uint64_t pattern = 0x0101010101010101u * static_cast<uint8_t>(value);
  for (; i + 8 <= end; i += 8) {
    const uint64_t differ = eightAt(values + i) ^ pattern;
    if (differ != 0) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      return i + static_cast<uint64_t>(__builtin_ctzll(differ) / 8);
#else
      return i + static_cast<uint64_t>(__builtin_clzll(differ) / 8);
#endif
    }
  }
  while (i < end && values[i] == value) ++i;
  return i;
}

// The first group from `g` on, of `groups` in all, with a masked pixel, or
// `groups`: eight flags looked at a time.
inline uint64_t nextMaskedGroup(const uint8_t* flags, uint64_t g, uint64_t groups) {
  while (g + 8 <= groups && eightAt(flags + g) == 0) g += 8;
  while (g < groups && flags[g] == 0) ++g;
  return g;
}

}  // namespace

MaskRuns::Builder::Builder(uint64_t values) : count(values), limit(values / kPixelsPerRun + 1) {}

void MaskRuns::Builder::close(uint64_t end) {
  open = false;
  if (tooMany) return;
  if (list.size() == limit) {
    tooMany = true;
    list.clear();
    list.shrink_to_fit();
    return;
  }
  list.push_back(
      MaskRun{static_cast<uint32_t>(openBegin), static_cast<uint32_t>(end - openBegin), openValue});
}

void MaskRuns::Builder::add(const PixelMask& mask, uint64_t from, uint64_t to) {
  if (tooMany) return;
  const MaskValue* values = mask.values.get();
  const uint8_t* flags = mask.maskedGroups.get();
  uint64_t i = from;
  // The last stretch's open run goes on while its value does.
  if (open) {
    i = sameUntil(values, i, to, openValue);
    if (i == to) return;
    close(i);
  }
  const uint64_t groups = (to + kMaskGroup - 1) / kMaskGroup;
  while (i < to && !tooMany) {
    // Groups without a masked pixel are passed over whole.
    const uint64_t g = i / kMaskGroup;
    if (flags[g] == 0) {
      i = nextMaskedGroup(flags, g + 1, groups) * kMaskGroup;
      continue;
    }
    const uint64_t groupEnd = std::min(to, (g + 1) * kMaskGroup);
    i = sameUntil(values, i, groupEnd, 0);
    if (i == groupEnd) continue;
    open = true;
    openBegin = i;
    openValue = values[i];
    i = sameUntil(values, i + 1, to, openValue);
    if (i == to) return;
    close(i);
  }
}

MaskRuns MaskRuns::Builder::finish() {
  if (open) close(count);
  return MaskRuns(std::move(list), !tooMany);
}

namespace {

MaskRuns runsOf(const PixelMask& mask, uint64_t count) {
  MaskRuns::Builder builder(count);
  builder.add(mask, 0, count);
  return builder.finish();
}

}  // namespace

MaskRuns::MaskRuns(const PixelMask& mask, uint64_t count) : MaskRuns(runsOf(mask, count)) {}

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
