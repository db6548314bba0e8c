/*
 * Gathers the counts of many frames into running extremes, a sum and a histogram, from which the
 * median is read without keeping pixels. Negative pixels stay out of these and are only tallied
 * per frame.
 */
#include "check/Tally.h"

#include <algorithm>

namespace h5toxds {

namespace check {

// Only the mask's address is kept, so the vector must outlive the tally.
Tally::Tally(const std::vector<int8_t>& mask)
    : maskValues(&mask), histogram(kHistogramTop + 2, 0) {}

void Tally::add(const int* pixels, size_t count, FrameStats& stats) {
  ++frames;
  int frameMin = std::numeric_limits<int>::max(), frameMax = -1;
  uint64_t frameCounted = 0, minusOne = 0, total = 0, masked = 0, overloaded = 0;
  // A mask of another size is treated as unknown, which keeps the index below in range.
  const bool maskKnown = maskValues->size() == count;
  for (size_t i = 0; i < count; ++i) {
    const int v = pixels[i];
    const bool negative = v < 0;
    minusOne += v == -1;
    if (maskKnown) {
      const bool inMask = (*maskValues)[i] != 0;
      masked += negative && inMask;
      overloaded += v == -1 && !inMask;
    }
    if (!negative) {
      frameMin = std::min(frameMin, v);
      frameMax = std::max(frameMax, v);
      total += static_cast<uint64_t>(v);
      ++histogram[std::min(v, kHistogramTop + 1)];
      ++frameCounted;
    }
  }
  // Without a counted pixel, frameMin and frameMax still hold their starting values and would
  // spoil the extremes.
  if (frameCounted > 0) {
    lowest = std::min<int64_t>(lowest, frameMin);
    highest = std::max<int64_t>(highest, frameMax);
  }
  countSum += static_cast<double>(total);
  pixelsCounted += frameCounted;
  stats.total = total;
  stats.maximum = frameMax;
  stats.minusOne = minusOne;
  stats.pixelsTold = maskKnown;
  stats.masked = masked;
  stats.overloaded = overloaded;
}

void Tally::merge(const Tally& other) {
  frames += other.frames;
  lowest = std::min(lowest, other.lowest);
  highest = std::max(highest, other.highest);
  countSum += other.countSum;
  pixelsCounted += other.pixelsCounted;
  for (size_t i = 0; i < histogram.size(); ++i) histogram[i] += other.histogram[i];
}

// Takes the lower middle value: for counts 1, 1, 5, 9, half is 2 and the answer 1. With nothing
// counted it returns 0.
int64_t Tally::median() const {
  const uint64_t half = (pixelsCounted + 1) / 2;
  uint64_t seen = 0;
  for (size_t value = 0; value < histogram.size(); ++value) {
    seen += histogram[value];
    if (seen >= half) return static_cast<int64_t>(value);
  }
  return kHistogramTop + 1;
}

}  // namespace check

}  // namespace h5toxds
