// What the check tool counts over the frames it reads: one tally per
// reading thread, merged when all are done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "check/SeriesPlot.h"

namespace h5toxds {

namespace check {

class Tally {
 public:
  // Counts up to this value are kept in a histogram, for the median.
  static constexpr int kHistogramTop = 65535;

  // `mask` holds the master's mask values, one per pixel (0: not masked),
  // or is empty when the mask is not known: then no pixel is told masked
  // or overloaded.
  explicit Tally(const std::vector<int8_t>& mask);

  // Adds one frame of `count` pixels and fills in its numbers in `stats`:
  // masked, the pixels below 0 inside the mask; overloaded, the pixels at
  // -1 outside it.
  void add(const int* pixels, size_t count, FrameStats& stats);
  void merge(const Tally& other);

  uint64_t framesRead() const { return frames; }
  bool anyCounted() const { return pixelsCounted > 0; }
  int64_t minimum() const { return lowest; }
  int64_t maximum() const { return highest; }
  double mean() const { return pixelsCounted ? countSum / static_cast<double>(pixelsCounted) : 0; }
  // The median count of all counted pixels; kHistogramTop + 1 when it lies above the histogram.
  int64_t median() const;

 private:
  const std::vector<int8_t>* maskValues;
  std::vector<uint64_t> histogram;  // counts 0 .. kHistogramTop, then one for all above
  uint64_t frames = 0;
  int64_t lowest = std::numeric_limits<int64_t>::max();
  int64_t highest = std::numeric_limits<int64_t>::min();
  double countSum = 0;
  uint64_t pixelsCounted = 0;
};

}  // namespace check

}  // namespace h5toxds
