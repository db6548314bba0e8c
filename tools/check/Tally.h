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

  explicit Tally(size_t pixels);

  // Adds one frame of `count` pixels and fills in its numbers in `stats`.
  void add(const int* pixels, size_t count, FrameStats& stats);
  void merge(const Tally& other);

  uint64_t framesRead() const { return framesRead_; }
  uint64_t negatives() const { return negatives_; }
  // Pixels below 0 in every frame read (the mask's pixels).
  uint64_t alwaysNegative() const;
  bool anyCounted() const { return counted_ > 0; }
  int64_t minimum() const { return minimum_; }
  int64_t maximum() const { return maximum_; }
  double mean() const { return counted_ ? sum_ / static_cast<double>(counted_) : 0; }
  // The median count of all counted pixels; kHistogramTop + 1 when it lies above the histogram.
  int64_t median() const;

 private:
  std::vector<uint8_t> alwaysNegative_;
  std::vector<uint64_t> histogram_;  // counts 0 .. kHistogramTop, then one for all above
  uint64_t framesRead_ = 0;
  uint64_t negatives_ = 0;
  int64_t minimum_ = std::numeric_limits<int64_t>::max();
  int64_t maximum_ = std::numeric_limits<int64_t>::min();
  double sum_ = 0;
  uint64_t counted_ = 0;
};

}  // namespace check

}  // namespace h5toxds
