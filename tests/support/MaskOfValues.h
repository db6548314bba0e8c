// A pixel mask made straight from its values for the tests, its group flags
// made as readPixelMask makes them: a group is flagged where any of its
// pixels is masked.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "plugin/PixelMask.h"

namespace h5toxds {

inline PixelMask maskOfValues(const std::vector<MaskValue>& values) {
  const uint64_t count = values.size();
  PixelMask mask;
  mask.values = makeLargeRoom<MaskValue>(count);
  std::memcpy(mask.values.get(), values.data(), count);
  mask.maskedGroups.reset(new uint8_t[(count + kMaskGroup - 1) / kMaskGroup]());
  for (uint64_t i = 0; i < count; ++i) {
    if (values[i] != 0) mask.maskedGroups[i / kMaskGroup] = 1;
  }
  return mask;
}

}  // namespace h5toxds
