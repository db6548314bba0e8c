// The numbers of a virtual dataset's source converted to the virtual
// dataset's type, as libhdf5 converts them when it reads a virtual dataset
// over sources of another type: integers to integers saturated at the
// destination's range; integers to floats rounded to the nearest; floats to
// floats rounded, beyond the destination's range infinite; floats to
// integers truncated toward zero and saturated, where the result is left to
// the processor by libhdf5 (NaN, and exactly 2^31, 2^32, 2^63 or 2^64 to a
// type of that bound) as the x86-64 conversion instructions give it. Either
// side in either byte order; the source may be a 2-byte float.
#pragma once

#include <cstdint>

#include "reader/objects/StoredType.h"

namespace h5toxds {

class SourceConversion {
 public:
  // Whether numbers of `from` are converted to `to` here: numbers that are
  // not enumerations, of the sizes StoredType reads, to any type but a
  // 2-byte float.
  static bool converts(const StoredType& from, const StoredType& to);

  // The conversion from `from` to `to`; a pair converts() refuses is
  // Unsupported.
  SourceConversion(const StoredType& from, const StoredType& to);

  // `count` elements of the source type at `in` into `out`, `count`
  // elements of the destination type. `in` and `out` do not overlap.
  void convert(const char* in, uint64_t count, char* out) const;

 private:
  // Native source elements to native destination elements.
  using Kernel = void (*)(const char* in, uint64_t count, char* out);

  Kernel kernel = nullptr;
  uint8_t fromSize = 0;
  uint8_t toSize = 0;
  bool swapIn = false;
  bool swapOut = false;
};

}  // namespace h5toxds
