// The runs of elements, contiguous in two C-order arrays at once, that make
// up a box lying in both: how a region is copied out of a chunk or read from
// contiguous storage, one memcpy or one read per run. Dimensions that the box
// spans whole in both arrays merge into longer runs.
#pragma once

#include <cstdint>
#include <vector>

namespace h5toxds {

// A C-order array of `shape` elements whose first element has the dataset
// coordinates `origin`.
struct ArrayPlacement {
  const std::vector<uint64_t>& origin;
  const std::vector<uint64_t>& shape;
};

// Calls run(sourceElement, targetElement, elements) for each run of the box
// [lo, hi) (dataset coordinates, inside both arrays, none empty), with the
// runs' first elements counted from the start of each array. A box of rank
// 0 is one element.
template <typename Run>
void forEachRun(const std::vector<uint64_t>& lo, const std::vector<uint64_t>& hi,
                const ArrayPlacement& source, const ArrayPlacement& target, Run&& run) {
  const size_t rank = lo.size();
  if (rank == 0) {
    run(uint64_t{0}, uint64_t{0}, uint64_t{1});
    return;
  }
  std::vector<uint64_t> sourceStride(rank, 1), targetStride(rank, 1);
  for (size_t d = rank - 1; d > 0; --d) {
    sourceStride[d - 1] = sourceStride[d] * source.shape[d];
    targetStride[d - 1] = targetStride[d] * target.shape[d];
  }
  auto whole = [&](size_t d) {
    return lo[d] == source.origin[d] && hi[d] == source.origin[d] + source.shape[d] &&
           lo[d] == target.origin[d] && hi[d] == target.origin[d] + target.shape[d];
  };
  // Dimensions [merged, rank) form one run.
  size_t merged = rank - 1;
  uint64_t length = hi[merged] - lo[merged];
  while (merged > 0 && whole(merged)) {
    --merged;
    length *= hi[merged] - lo[merged];
  }
  std::vector<uint64_t> at(lo.begin(), lo.end());
  for (;;) {
    uint64_t sourceElement = 0, targetElement = 0;
    for (size_t d = 0; d < rank; ++d) {
      sourceElement += (at[d] - source.origin[d]) * sourceStride[d];
      targetElement += (at[d] - target.origin[d]) * targetStride[d];
    }
    run(sourceElement, targetElement, length);
    size_t d = merged;
    while (d > 0) {
      --d;
      if (++at[d] < hi[d]) break;
      at[d] = lo[d];
      if (d == 0) return;
    }
    if (merged == 0) return;
  }
}

}  // namespace h5toxds
