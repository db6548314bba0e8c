#include "check/Tally.h"

#include <algorithm>

namespace h5toxds {

namespace check {

Tally::Tally(const std::vector<int8_t>& mask) : mask_(&mask), histogram_(kHistogramTop + 2, 0) {}

void Tally::add(const int* pixels, size_t count, FrameStats& stats) {
  ++framesRead_;
  int frameMin = std::numeric_limits<int>::max(), frameMax = -1;
  uint64_t frameCounted = 0, minusOne = 0, total = 0, masked = 0, overloaded = 0;
  const bool maskKnown = mask_->size() == count;
  for (size_t i = 0; i < count; ++i) {
    const int v = pixels[i];
    const bool negative = v < 0;
    minusOne += v == -1;
    if (maskKnown) {
      const bool inMask = (*mask_)[i] != 0;
      masked += negative && inMask;
      overloaded += v == -1 && !inMask;
    }
    if (!negative) {
      frameMin = std::min(frameMin, v);
      frameMax = std::max(frameMax, v);
      total += static_cast<uint64_t>(v);
      ++histogram_[std::min(v, kHistogramTop + 1)];
      ++frameCounted;
    }
  }
  if (frameCounted > 0) {
    minimum_ = std::min<int64_t>(minimum_, frameMin);
    maximum_ = std::max<int64_t>(maximum_, frameMax);
  }
  sum_ += static_cast<double>(total);
  counted_ += frameCounted;
  stats.total = total;
  stats.maximum = frameMax;
  stats.minusOne = minusOne;
  stats.pixelsTold = maskKnown;
  stats.masked = masked;
  stats.overloaded = overloaded;
}

void Tally::merge(const Tally& other) {
  framesRead_ += other.framesRead_;
  minimum_ = std::min(minimum_, other.minimum_);
  maximum_ = std::max(maximum_, other.maximum_);
  sum_ += other.sum_;
  counted_ += other.counted_;
  for (size_t i = 0; i < histogram_.size(); ++i) histogram_[i] += other.histogram_[i];
}

int64_t Tally::median() const {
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
