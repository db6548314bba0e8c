// Stored pixels to the host's convention, in place in the host's frame
// buffer: a masked pixel takes its mask value (-1 or -2), an unmasked pixel
// whose stored value is all ones (for 1- and 2-byte pixels) or negative (for
// 4-byte pixels) becomes -1, every other pixel keeps its value.
//
// The kernels are built for the baseline instruction set and, on x86-64, for
// AVX2; the one the processor runs is picked once as the library is loaded.
#pragma once

#include <cstdint>

#include "dataset/DecodeProgress.h"
#include "plugin/MaskRuns.h"
#include "plugin/PixelMask.h"
#include "reader/objects/StoredType.h"

namespace h5toxds {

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

// A frame of `count` little-endian 2-byte unsigned pixels stored in the
// upper half of `pixels` (its bytes [count × 2, count × 4)), to `count` ints
// in `pixels`: widened forwards, block by block, each block's masked pixels
// from `runs` where the mask is listed, else from the mask's values.
void widenFrame16(int* pixels, const PixelMask& mask, const MaskRuns* runs, uint64_t count);

// 4-byte pixels are converted in place as the decoder finishes each part of
// the frame, while that part is still in the cache: progress() gives the
// decoder's progress, with this WideConversion as its context. With `runs`
// listed, each part is saturated in one plain pass and its masked pixels
// written from the runs; else the mask's values are read by group. With
// `runs` listed the decoder is also asked to store the pixels saturated
// itself (DecodeProgress::reachedSaturated): a part it did is left with its
// masked pixels to write; a part that lies in one masked run it need not
// store at all (DecodeProgress::reachedBeforeBlock).
struct WideConversion {
  int* pixels;
  const PixelMask& mask;
  uint64_t converted;
  const MaskRuns* runs = nullptr;
  MaskRuns::Cursor cursor = {};

  DecodeProgress progress();

  static void reached(void* context, uint64_t decodedBytes);
  static void reachedSaturated(void* context, uint64_t decodedBytes);
  // The pixels before byte `from` stored saturated, their masked pixels
  // written; and whether bytes [from, to) are pixels of one masked run,
  // which the conversion writes whatever the decoder stores there.
  static bool reachedBeforeBlock(void* context, uint64_t from, uint64_t to);
};

// --- Frames of every stored number type ------------------------------------
//
// An unmasked pixel becomes, by its stored value:
//   unsigned 1- and 2-byte     the type's all-ones value -> -1, else the value
//   unsigned 4- and 8-byte     2^31 or more -> -1, else the value
//   signed 1- to 8-byte        below 0 or 2^31 or more -> -1, else the value
//   float 2-, 4- and 8-byte    NaN, infinite, below 0, or rounding to 2^31 or
//                              more -> -1, else rounded to the nearest integer,
//                              halves away from zero (2.5 -> 3); -0 -> 0
// in either byte order. For little-endian u1, u2, u4 and i4 these are the
// kernels above.

// Whether the kernels convert frames of `type`: every integer and float of
// StoredType, enumerations excepted.
bool convertsFrames(StoredType type);

// Whether the stored frame is larger than the host's buffer of count ints,
// so that it must be read into a separate buffer and converted from there:
// the 8-byte types.
bool needsScratch(StoredType type);

// Whether frames of `type` are converted as the decoder goes, with a
// WideConversion as the decoder's progress context (little-endian u4 and
// i4); convertStoredFrame converts them as well, at once.
bool convertsAsDecoded(StoredType type);

// Whether frames of `type` are read into the upper half of the host's array
// and widened forwards from there (widenFrame16): little-endian u2.
bool widensForward(StoredType type);

// `count` stored pixels of `type` at `stored` (a buffer apart from `out`) to
// `count` ints in `out`. Every type convertsFrames accepts.
void convertFrom(const char* stored, StoredType type, const PixelMask& mask, int* out,
                 uint64_t count);

// A frame of `count` pixels of `type` in place: `pixels` holds the stored
// frame in its first count × type.size bytes. Types of at most 4 bytes.
void convertInPlace(StoredType type, const PixelMask& mask, int* pixels, uint64_t count);

// The one entry for the frame path: the frame of `count` pixels of `type`
// to the host's ints in `pixels`. With `storedOrNull` null the stored frame
// is in `pixels` (convertInPlace); else it is at `storedOrNull`
// (convertFrom), which needsScratch types require. A type that convertsFrames
// refuses, or an 8-byte type without a separate buffer, raises HostError
// kFlagTypeNotConverted before a pixel is written.
void convertStoredFrame(StoredType type, const PixelMask& mask, int* pixels, uint64_t count,
                        const char* storedOrNull);

}  // namespace h5toxds
