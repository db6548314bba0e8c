#include "plugin/FrameConversion.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Pixels [begin, end) split into stretches of whole mask groups that hold a
// masked pixel and stretches that hold none; `masked` and `unmasked` are
// called with each stretch in turn.
template <typename Masked, typename Unmasked>
__attribute__((always_inline)) inline void byMaskGroups(const uint8_t* maskedGroups, uint64_t begin,
                                                        uint64_t end, Masked masked,
                                                        Unmasked unmasked) {
  uint64_t i = begin;
  while (i < end) {
    const bool isMasked = maskedGroups[i / kMaskGroup] != 0;
    uint64_t stop = std::min(end, (i / kMaskGroup + 1) * kMaskGroup);
    while (stop < end && (maskedGroups[stop / kMaskGroup] != 0) == isMasked) {
      stop = std::min(end, stop + kMaskGroup);
    }
    if (isMasked) {
      masked(i, stop);
    } else {
      unmasked(i, stop);
    }
    i = stop;
  }
}

// Narrow pixels [begin, end), stored values in `stored`, results to `out`;
// the two do not overlap. The loops are branch-free, so that the compiler
// vectorises them.
template <typename T>
__attribute__((always_inline)) inline void convertNarrowBlock(const T* __restrict stored,
                                                              const PixelMask& mask,
                                                              int* __restrict out, uint64_t begin,
                                                              uint64_t end) {
  constexpr int kAllOnes = static_cast<int>(std::numeric_limits<T>::max());
  const MaskValue* __restrict values = mask.values.get();
  byMaskGroups(
      mask.maskedGroups.get(), begin, end,
      [&](uint64_t from, uint64_t to) {
        for (uint64_t i = from; i < to; ++i) {
          const int v = stored[i - begin];
          const int saturated = v == kAllOnes ? -1 : v;
          out[i - begin] = values[i] != 0 ? values[i] : saturated;
        }
      },
      [&](uint64_t from, uint64_t to) {
        for (uint64_t i = from; i < to; ++i) {
          const int v = stored[i - begin];
          out[i - begin] = v == kAllOnes ? -1 : v;
        }
      });
}

// 4-byte pixels [begin, end), in place.
__attribute__((always_inline)) inline void convertWideBlock(int* pixels, const PixelMask& mask,
                                                            uint64_t begin, uint64_t end) {
  const MaskValue* __restrict values = mask.values.get();
  byMaskGroups(
      mask.maskedGroups.get(), begin, end,
      [&](uint64_t from, uint64_t to) {
        for (uint64_t i = from; i < to; ++i) {
          const int v = pixels[i];
          const int saturated = v | (v >> 31);  // every negative value becomes -1
          pixels[i] = values[i] != 0 ? values[i] : saturated;
        }
      },
      [&](uint64_t from, uint64_t to) {
        for (uint64_t i = from; i < to; ++i) pixels[i] |= pixels[i] >> 31;
      });
}

// `pixels` holds the stored frame in its first count × sizeof(T) bytes. The
// frame is walked from its end backwards, a block at a time: the end is what
// the decoder wrote last, so it is still in the cache when the pass begins.
template <typename T>
__attribute__((always_inline)) inline void convertFrame(int* pixels, const PixelMask& mask,
                                                        uint64_t count) {
  const T* stored = reinterpret_cast<const T*>(pixels);
  uint64_t end = count;
  while (end > 0) {
    const uint64_t begin = end > kConvertBlock ? end - kConvertBlock : 0;
    const uint64_t n = end - begin;
    if (begin >= n) {
      // The block's stored bytes [begin × sizeof(T), end × sizeof(T)) lie
      // wholly below its results [begin × 4, end × 4), and the results lie
      // above every stored byte of the blocks still to come.
      convertNarrowBlock<T>(stored + begin, mask, pixels + begin, begin, end);
    } else {
      // The first block overlaps its results: converted through a copy.
      T block[kConvertBlock];
      std::memcpy(block, stored + begin, n * sizeof(T));
      convertNarrowBlock<T>(block, mask, pixels + begin, begin, end);
    }
    end = begin;
  }
}

}  // namespace

// The conversions built for the baseline instruction set and for AVX2; the
// loader picks the one the processor runs.
#define H5TOXDS_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))

H5TOXDS_VECTOR_CLONES void convertWide(int* pixels, const PixelMask& mask, uint64_t begin,
                                       uint64_t end) {
  convertWideBlock(pixels, mask, begin, end);
}

H5TOXDS_VECTOR_CLONES void convertFrame16(int* pixels, const PixelMask& mask, uint64_t count) {
  convertFrame<uint16_t>(pixels, mask, count);
}

H5TOXDS_VECTOR_CLONES void convertFrame8(int* pixels, const PixelMask& mask, uint64_t count) {
  convertFrame<uint8_t>(pixels, mask, count);
}

void WideConversion::reached(void* context, uint64_t decodedBytes) {
  WideConversion& c = *static_cast<WideConversion*>(context);
  const uint64_t end = decodedBytes / sizeof(int);
  convertWide(c.pixels, c.mask, c.converted, end);
  c.converted = end;
}
