// Sums and products of values read from a file, refused as damaged data when
// they would not fit in 64 bits: a position derived from stored counts must
// never wrap around to a small one.
#pragma once

#include <cstdint>

#include "reader/bytes/ReaderError.h"

namespace h5toxds {

// a × b; Damaged with `overflow` as its message when it exceeds 64 bits.
inline uint64_t multiplyOrDamaged(uint64_t a, uint64_t b, const char* overflow) {
  uint64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) throw Damaged(overflow);
  return r;
}

// a + b; Damaged with `overflow` as its message when it exceeds 64 bits.
inline uint64_t addOrDamaged(uint64_t a, uint64_t b, const char* overflow) {
  uint64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) throw Damaged(overflow);
  return r;
}

}  // namespace h5toxds
