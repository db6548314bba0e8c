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

  uint64_t framesRead() const { return framesRead_; }
  bool anyCounted() const { return counted_ > 0; }
  int64_t minimum() const { return minimum_; }
  int64_t maximum() const { return maximum_; }
  double mean() const { return counted_ ? sum_ / static_cast<double>(counted_) : 0; }
  // The median count of all counted pixels; kHistogramTop + 1 when it lies above the histogram.
  int64_t median() const;

 private:
  const std::vector<int8_t>* mask_;
  std::vector<uint64_t> histogram_;  // counts 0 .. kHistogramTop, then one for all above
  uint64_t framesRead_ = 0;
  int64_t minimum_ = std::numeric_limits<int64_t>::max();
  int64_t maximum_ = std::numeric_limits<int64_t>::min();
  double sum_ = 0;
  uint64_t counted_ = 0;
};

}  // namespace check

}  // namespace h5toxds
