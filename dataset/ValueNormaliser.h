// Integers of reduced precision or at a bit offset, made ordinary integers
// of their element's size in the caller's output as a read goes on: each
// part of the output is normalised (IntegerBits::normalise) as the decoder
// reports it final, before the caller's own progress is told of it, and
// what was not reported is normalised at the end. For an ordinary type the
// caller's progress is passed on untouched and nothing is done.
#pragma once

#include <cstdint>

#include "dataset/DecodeProgress.h"
#include "reader/objects/IntegerBits.h"

namespace h5toxds {

class ValueNormaliser {
 public:
  ValueNormaliser(const IntegerBits& bits, char* out, const DecodeProgress& next);
  ValueNormaliser(const ValueNormaliser&) = delete;
  ValueNormaliser& operator=(const ValueNormaliser&) = delete;

  // The progress to hand to the decoder.
  DecodeProgress progress();
  // The read is complete with `bytes` bytes: the rest normalised, the
  // caller's progress told where it has not been.
  void finish(uint64_t bytes);

 private:
  static void reached(void* context, uint64_t bytes);
  void normaliseTo(uint64_t bytes);

  const IntegerBits& bits;
  char* const out;
  const DecodeProgress next;
  const bool active;
  // Bytes at the start of the output normalised so far.
  uint64_t done = 0;
};

}  // namespace h5toxds
