/*
 * Accumulates pixel statistics frame by frame and combines the partial results of several tallies.
 * A new tally is neutral for merge: its flags are all 1, its sums 0 and its extremes reversed.
 */
#include "check/Tally.h"

#include <algorithm>

namespace h5toxds {

namespace check {

Tally::Tally(size_t pixels) : alwaysNegative_(pixels, 1), histogram_(kHistogramTop + 2, 0) {}

void Tally::add(const int* pixels, size_t count, FrameStats& stats) {
  ++framesRead_;
  int frameMin = std::numeric_limits<int>::max(), frameMax = -1;
  uint64_t frameNegatives = 0, frameCounted = 0, minusOne = 0, total = 0;
  for (size_t i = 0; i < count; ++i) {
    const int v = pixels[i];
    const uint8_t negative = v < 0;
    // A pixel's flag stays 1 only while it is negative in every frame; one count of 0 or more
    // clears it for good.
    alwaysNegative_[i] &= negative;
    frameNegatives += negative;
    minusOne += v == -1;
    if (!negative) {
      frameMin = std::min(frameMin, v);
      frameMax = std::max(frameMax, v);
      total += static_cast<uint64_t>(v);
      // Counts above kHistogramTop share the last bin.
      ++histogram_[std::min(v, kHistogramTop + 1)];
      ++frameCounted;
    }
  }
  negatives_ += frameNegatives;
  if (frameCounted > 0) {
    minimum_ = std::min<int64_t>(minimum_, frameMin);
    maximum_ = std::max<int64_t>(maximum_, frameMax);
  }
  sum_ += static_cast<double>(total);
  counted_ += frameCounted;
  stats.total = total;
  stats.maximum = frameMax;
  stats.minusOne = minusOne;
}

void Tally::merge(const Tally& other) {
  framesRead_ += other.framesRead_;
  negatives_ += other.negatives_;
  minimum_ = std::min(minimum_, other.minimum_);
  maximum_ = std::max(maximum_, other.maximum_);
  sum_ += other.sum_;
  counted_ += other.counted_;
  // Both tallies must be made for the same number of pixels, as the other's flags are indexed
  // without a check.
  for (size_t i = 0; i < alwaysNegative_.size(); ++i)
    alwaysNegative_[i] &= other.alwaysNegative_[i];
  for (size_t i = 0; i < histogram_.size(); ++i) histogram_[i] += other.histogram_[i];
}

uint64_t Tally::alwaysNegative() const {
  // Without a frame the flags are all still 1 and would count every pixel.
  if (framesRead_ == 0) return 0;
  return static_cast<uint64_t>(std::count(alwaysNegative_.begin(), alwaysNegative_.end(), 1));
}

int64_t Tally::median() const {
  // Rank of the lower middle value: 2 of 4 counts, 3 of 5.
  const uint64_t half = (counted_ + 1) / 2;
  uint64_t seen = 0;
  for (size_t value = 0; value < histogram_.size(); ++value) {
    seen += histogram_[value];
    if (seen >= half) return static_cast<int64_t>(value);
  }
  return kHistogramTop + 1;
}

}  // namespace check

}  // namespace h5toxds
