// Stored pixels to the host's convention, in place in the host's frame
// buffer: a masked pixel takes its mask value (-1 or -2), an unmasked pixel
// whose stored value is all ones (for 1- and 2-byte pixels) or negative (for
// 4-byte pixels) becomes -1, every other pixel keeps its value.
//
// The kernels are built for the baseline instruction set and for AVX2; the
// loader picks the one the processor runs.
#pragma once

#include <cstdint>

#include "plugin/PixelMask.h"

// Narrow frames are converted a block of this many pixels at a time, from the
// frame's end backwards.
constexpr uint64_t kConvertBlock = 4096;

// 4-byte pixels [begin, end) of `pixels`, in place.
void convertWide(int* pixels, const PixelMask& mask, uint64_t begin, uint64_t end);

// A frame of `count` 2-byte (convertFrame16) or 1-byte (convertFrame8)
// unsigned pixels, stored in the first count × 2 or count × 1 bytes of
// `pixels`, to `count` ints in `pixels`.
void convertFrame16(int* pixels, const PixelMask& mask, uint64_t count);
void convertFrame8(int* pixels, const PixelMask& mask, uint64_t count);

// 4-byte pixels are converted in place as the decoder finishes each part of
// the frame, while that part is still in the cache: `reached` is the
// decoder's progress callback, with a WideConversion as its context.
struct WideConversion {
  int* pixels;
  const PixelMask& mask;
  uint64_t converted;

  static void reached(void* context, uint64_t decodedBytes);
};
