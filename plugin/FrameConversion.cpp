#include "plugin/FrameConversion.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include "dataset/VectorClones.h"
#include "plugin/HostContract.h"
#include "plugin/HostError.h"
#include "plugin/HostLines.h"

namespace h5toxds {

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

// The clone of the always-inline body `...` that the processor runs: every
// kernel is built for the baseline and for AVX2 (VectorClones.h).
#define H5TOXDS_VECTOR_CLONES(...) VectorClones<__VA_ARGS__>::chosen

void convertWide(int* pixels, const PixelMask& mask, uint64_t begin, uint64_t end) {
  H5TOXDS_VECTOR_CLONES(convertWideBlock)(pixels, mask, begin, end);
}

void convertFrame16(int* pixels, const PixelMask& mask, uint64_t count) {
  H5TOXDS_VECTOR_CLONES(convertFrame<uint16_t>)(pixels, mask, count);
}

void convertFrame8(int* pixels, const PixelMask& mask, uint64_t count) {
  H5TOXDS_VECTOR_CLONES(convertFrame<uint8_t>)(pixels, mask, count);
}

namespace {

// 4-byte pixels [begin, end) in place, every negative value to -1, the mask
// left to the caller.
__attribute__((always_inline)) inline void saturateWideBody(int* pixels, uint64_t begin,
                                                            uint64_t end) {
  for (uint64_t i = begin; i < end; ++i) pixels[i] |= pixels[i] >> 31;
}

// 2-byte pixels [0, n) from `stored` to `out`, which do not overlap, the
// all-ones value to -1, the mask left to the caller.
__attribute__((always_inline)) inline void widenBlock16Body(const uint16_t* __restrict stored,
                                                            int* __restrict out, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    const int v = stored[i];
    out[i] = v == 0xffff ? -1 : v;
  }
}

__attribute__((always_inline)) inline void convertNarrowBlock16Body(const uint16_t* stored,
                                                                    const PixelMask& mask, int* out,
                                                                    uint64_t begin, uint64_t end) {
  convertNarrowBlock<uint16_t>(stored, mask, out, begin, end);
}

void saturateWide(int* pixels, uint64_t begin, uint64_t end) {
  H5TOXDS_VECTOR_CLONES(saturateWideBody)(pixels, begin, end);
}

void widenBlock16(const uint16_t* stored, int* out, uint64_t n) {
  H5TOXDS_VECTOR_CLONES(widenBlock16Body)(stored, out, n);
}

void convertNarrowBlock16(const uint16_t* stored, const PixelMask& mask, int* out, uint64_t begin,
                          uint64_t end) {
  H5TOXDS_VECTOR_CLONES(convertNarrowBlock16Body)(stored, mask, out, begin, end);
}

}  // namespace

void widenFrame16(int* pixels, const PixelMask& mask, const MaskRuns* runs, uint64_t count) {
  const uint16_t* stored = reinterpret_cast<const uint16_t*>(pixels) + count;
  const bool listed = runs != nullptr && runs->listed();
  MaskRuns::Cursor cursor;
  auto block = [&](const uint16_t* from, uint64_t begin, uint64_t end) {
    if (listed) {
      widenBlock16(from, pixels + begin, end - begin);
      runs->apply(pixels, begin, end, cursor);
    } else {
      convertNarrowBlock16(from, mask, pixels + begin, begin, end);
    }
  };
  // Pixel i is stored at byte 2 × (count + i) and goes to bytes [4i, 4i + 4):
  // a block [i, i + n) writes below the bytes it reads while n is at most
  // half the pixels left, and never over the stored pixels after it.
  uint64_t i = 0;
  while (count - i > 2 * kConvertBlock) {
    block(stored + i, i, i + kConvertBlock);
    i += kConvertBlock;
  }
  // The last pixels, whose results overlap their stored values, through a
  // copy.
  uint16_t rest[2 * kConvertBlock];
  std::memcpy(rest, stored + i, (count - i) * sizeof(uint16_t));
  block(rest, i, count);
}

DecodeProgress WideConversion::progress() {
  DecodeProgress progress{&WideConversion::reached, this};
  if (runs != nullptr && runs->listed()) {
    progress.reachedSaturated = &WideConversion::reachedSaturated;
    progress.reachedBeforeBlock = &WideConversion::reachedBeforeBlock;
  }
  return progress;
}

void WideConversion::reached(void* context, uint64_t decodedBytes) {
  WideConversion& c = *static_cast<WideConversion*>(context);
  const uint64_t end = decodedBytes / sizeof(int);
  if (end <= c.converted) return;
  if (c.runs != nullptr && c.runs->listed()) {
    saturateWide(c.pixels, c.converted, end);
    c.runs->apply(c.pixels, c.converted, end, c.cursor);
  } else {
    convertWide(c.pixels, c.mask, c.converted, end);
  }
  c.converted = end;
}

void WideConversion::reachedSaturated(void* context, uint64_t decodedBytes) {
  WideConversion& c = *static_cast<WideConversion*>(context);
  const uint64_t end = decodedBytes / sizeof(int);
  if (end <= c.converted) return;
  // The decoder stored every pixel up to `end` saturated: only the masked
  // pixels are left, or, without a list of runs, the whole conversion (which
  // saturates again, to the same values).
  if (c.runs != nullptr && c.runs->listed()) {
    c.runs->apply(c.pixels, c.converted, end, c.cursor);
  } else {
    convertWide(c.pixels, c.mask, c.converted, end);
  }
  c.converted = end;
}

bool WideConversion::reachedBeforeBlock(void* context, uint64_t from, uint64_t to) {
  WideConversion& c = *static_cast<WideConversion*>(context);
  // Set only where the runs are listed (progress()). The pixels before the
  // block are stored saturated: their masked pixels are written.
  const uint64_t begin = from / sizeof(int);
  if (begin > c.converted) {
    c.runs->apply(c.pixels, c.converted, begin, c.cursor);
    c.converted = begin;
  }
  return from % sizeof(int) == 0 && to % sizeof(int) == 0 && begin == c.converted &&
         c.runs->covers(begin, to / sizeof(int), c.cursor);
}

// --- Frames of every stored number type ------------------------------------

namespace {

// Each rule gives the host's value of one unmasked pixel from its stored
// bytes at `p`, without branches, so that the loops calling it vectorise.

// Unsigned 1- and 2-byte: all ones becomes -1.
template <typename U, bool kBigEndian>
struct UnsignedNarrowRule {
  static constexpr uint64_t kSize = sizeof(U);
  static int value(const char* p) {
    const int v = stored::load<U, kBigEndian>(p);
    return v == static_cast<int>(std::numeric_limits<U>::max()) ? -1 : v;
  }
};

// Signed 1- and 2-byte: every negative value becomes -1.
template <typename U, bool kBigEndian>
struct SignedNarrowRule {
  static constexpr uint64_t kSize = sizeof(U);
  static int value(const char* p) {
    const int v = static_cast<typename std::make_signed<U>::type>(stored::load<U, kBigEndian>(p));
    return v | (v >> 31);
  }
};

// Unsigned and signed 4-byte: read as a 32-bit signed value, every negative
// value (for unsigned ones, 2^31 and above) becomes -1.
template <bool kBigEndian>
struct FourByteRule {
  static constexpr uint64_t kSize = 4;
  static int value(const char* p) {
    const int v = static_cast<int32_t>(stored::load<uint32_t, kBigEndian>(p));
    return v | (v >> 31);
  }
};

// Unsigned and signed 8-byte: read as unsigned, 2^31 and above (every
// negative signed value among them) becomes -1.
template <bool kBigEndian>
struct EightByteRule {
  static constexpr uint64_t kSize = 8;
  static int value(const char* p) {
    const uint64_t v = stored::load<uint64_t, kBigEndian>(p);
    return v > 0x7fffffffu ? -1 : static_cast<int>(v);
  }
};

// The host's value of an IEEE number F with bit pattern `bits` (of the same
// size). Range and sign are tested on the bits: a positive number's bits
// order as its value does, NaN and infinity lie above every finite one, and
// the result does not depend on how the processor treats subnormal numbers.
// kLimitBits: the smallest magnitude that rounds to 2^31 or more.
template <typename F, typename Bits, Bits kLimitBits>
inline int realValue(Bits bits) {
  using Signed = typename std::make_signed<Bits>::type;
  constexpr Bits kSign = Bits(1) << (8 * sizeof(Bits) - 1);
  const Bits magnitude = bits & ~kSign;
  const bool negative = (bits & kSign) != 0 && magnitude != 0;  // -0 counts as 0
  const bool inRange =
      !negative && static_cast<Signed>(magnitude) < static_cast<Signed>(kLimitBits);
  const F v = stored::bitCast<F>(inRange ? magnitude : Bits(0));
  const int32_t truncated = static_cast<int32_t>(v);
  const int rounded = truncated + (v - static_cast<F>(truncated) >= F(0.5));
  return inRange ? rounded : -1;
}

// 2^31 as a float: the largest float below it is an integer.
constexpr uint32_t kFloatLimitBits = 0x4f000000u;
// 2^31 - 0.5 as a double: from there on values round to 2^31.
constexpr uint64_t kDoubleLimitBits = 0x41dfffffffe00000u;

template <bool kBigEndian>
struct HalfRule {
  static constexpr uint64_t kSize = 2;
  static int value(const char* p) {
    const float v = stored::halfToFloat(stored::load<uint16_t, kBigEndian>(p));
    return realValue<float, uint32_t, kFloatLimitBits>(stored::bitCast<uint32_t>(v));
  }
};

template <bool kBigEndian>
struct FloatRule {
  static constexpr uint64_t kSize = 4;
  static int value(const char* p) {
    return realValue<float, uint32_t, kFloatLimitBits>(stored::load<uint32_t, kBigEndian>(p));
  }
};

template <bool kBigEndian>
struct DoubleRule {
  static constexpr uint64_t kSize = 8;
  static int value(const char* p) {
    return realValue<double, uint64_t, kDoubleLimitBits>(stored::load<uint64_t, kBigEndian>(p));
  }
};

// Pixels [begin, end) from `stored` (pixel `begin` first) to `out` (pixel
// `begin` first); the two do not overlap.
template <typename Rule>
__attribute__((always_inline)) inline void convertBlockFrom(const char* __restrict stored,
                                                            const PixelMask& mask,
                                                            int* __restrict out, uint64_t begin,
                                                            uint64_t end) {
  const MaskValue* __restrict values = mask.values.get();
  byMaskGroups(
      mask.maskedGroups.get(), begin, end,
      [&](uint64_t from, uint64_t to) {
        for (uint64_t i = from; i < to; ++i) {
          const int v = Rule::value(stored + (i - begin) * Rule::kSize);
          out[i - begin] = values[i] != 0 ? values[i] : v;
        }
      },
      [&](uint64_t from, uint64_t to) {
        for (uint64_t i = from; i < to; ++i) {
          out[i - begin] = Rule::value(stored + (i - begin) * Rule::kSize);
        }
      });
}

// `pixels` holds the stored frame in its first count × Rule::kSize bytes
// (at most 4 per pixel). Walked from the end backwards a block at a time, as
// convertFrame does; a block whose stored bytes overlap its results (every
// block of 4-byte pixels) is converted through a copy.
template <typename Rule>
__attribute__((always_inline)) inline void convertStoredInPlace(int* pixels, const PixelMask& mask,
                                                                uint64_t count) {
  static_assert(Rule::kSize <= sizeof(int), "a frame converted in place");
  const char* stored = reinterpret_cast<const char*>(pixels);
  uint64_t end = count;
  while (end > 0) {
    const uint64_t begin = end > kConvertBlock ? end - kConvertBlock : 0;
    const uint64_t n = end - begin;
    if (end * Rule::kSize <= begin * sizeof(int)) {
      convertBlockFrom<Rule>(stored + begin * Rule::kSize, mask, pixels + begin, begin, end);
    } else {
      alignas(64) char block[kConvertBlock * Rule::kSize];
      std::memcpy(block, stored + begin * Rule::kSize, n * Rule::kSize);
      convertBlockFrom<Rule>(block, mask, pixels + begin, begin, end);
    }
    end = begin;
  }
}

using FromKernel = void (*)(const char*, const PixelMask&, int*, uint64_t);
using InPlaceKernel = void (*)(int*, const PixelMask&, uint64_t);

// A whole frame from a buffer apart: convertBlockFrom over every pixel.
template <typename Rule>
__attribute__((always_inline)) inline void convertFrameFrom(const char* stored,
                                                            const PixelMask& mask, int* out,
                                                            uint64_t count) {
  convertBlockFrom<Rule>(stored, mask, out, 0, count);
}

}  // namespace

// The kernels, each built for every instruction set of VectorClones.
namespace frame_kernels {

#define H5TOXDS_FROM_KERNEL(name, ...)                                                    \
  void from_##name(const char* stored, const PixelMask& mask, int* out, uint64_t count) { \
    H5TOXDS_VECTOR_CLONES(convertFrameFrom<__VA_ARGS__>)(stored, mask, out, count);       \
  }
#define H5TOXDS_IN_PLACE_KERNEL(name, ...)                                         \
  void inPlace_##name(int* pixels, const PixelMask& mask, uint64_t count) {        \
    H5TOXDS_VECTOR_CLONES(convertStoredInPlace<__VA_ARGS__>)(pixels, mask, count); \
  }

H5TOXDS_FROM_KERNEL(u1, UnsignedNarrowRule<uint8_t, false>)
H5TOXDS_FROM_KERNEL(i1, SignedNarrowRule<uint8_t, false>)
H5TOXDS_FROM_KERNEL(u2le, UnsignedNarrowRule<uint16_t, false>)
H5TOXDS_FROM_KERNEL(u2be, UnsignedNarrowRule<uint16_t, true>)
H5TOXDS_FROM_KERNEL(i2le, SignedNarrowRule<uint16_t, false>)
H5TOXDS_FROM_KERNEL(i2be, SignedNarrowRule<uint16_t, true>)
H5TOXDS_FROM_KERNEL(x4le, FourByteRule<false>)
H5TOXDS_FROM_KERNEL(x4be, FourByteRule<true>)
H5TOXDS_FROM_KERNEL(x8le, EightByteRule<false>)
H5TOXDS_FROM_KERNEL(x8be, EightByteRule<true>)
H5TOXDS_FROM_KERNEL(f2le, HalfRule<false>)
H5TOXDS_FROM_KERNEL(f2be, HalfRule<true>)
H5TOXDS_FROM_KERNEL(f4le, FloatRule<false>)
H5TOXDS_FROM_KERNEL(f4be, FloatRule<true>)
H5TOXDS_FROM_KERNEL(f8le, DoubleRule<false>)
H5TOXDS_FROM_KERNEL(f8be, DoubleRule<true>)

H5TOXDS_IN_PLACE_KERNEL(i1, SignedNarrowRule<uint8_t, false>)
H5TOXDS_IN_PLACE_KERNEL(u2be, UnsignedNarrowRule<uint16_t, true>)
H5TOXDS_IN_PLACE_KERNEL(i2le, SignedNarrowRule<uint16_t, false>)
H5TOXDS_IN_PLACE_KERNEL(i2be, SignedNarrowRule<uint16_t, true>)
H5TOXDS_IN_PLACE_KERNEL(x4be, FourByteRule<true>)
H5TOXDS_IN_PLACE_KERNEL(f2le, HalfRule<false>)
H5TOXDS_IN_PLACE_KERNEL(f2be, HalfRule<true>)
H5TOXDS_IN_PLACE_KERNEL(f4le, FloatRule<false>)
H5TOXDS_IN_PLACE_KERNEL(f4be, FloatRule<true>)

#undef H5TOXDS_FROM_KERNEL
#undef H5TOXDS_IN_PLACE_KERNEL

// The little-endian u1, u2, u4 and i4 frames in place: the kernels above.
void inPlace_u1(int* pixels, const PixelMask& mask, uint64_t count) {
  convertFrame8(pixels, mask, count);
}
void inPlace_u2le(int* pixels, const PixelMask& mask, uint64_t count) {
  convertFrame16(pixels, mask, count);
}
void inPlace_x4le(int* pixels, const PixelMask& mask, uint64_t count) {
  convertWide(pixels, mask, 0, count);
}

}  // namespace frame_kernels

namespace {

struct Kernels {
  FromKernel from = nullptr;
  InPlaceKernel inPlace = nullptr;  // null for 8-byte types
};

Kernels kernelsFor(StoredType type) {
  using namespace frame_kernels;
  using Kind = StoredType::Kind;
  if (type.enumeration) return {};
  const bool be = type.bigEndian;
  switch (type.kind) {
    case Kind::kUnsigned:
      switch (type.size) {
        case 1:
          return {from_u1, inPlace_u1};
        case 2:
          return be ? Kernels{from_u2be, inPlace_u2be} : Kernels{from_u2le, inPlace_u2le};
        case 4:
          return be ? Kernels{from_x4be, inPlace_x4be} : Kernels{from_x4le, inPlace_x4le};
        case 8:
          return {be ? from_x8be : from_x8le, nullptr};
      }
      break;
    case Kind::kSigned:
      switch (type.size) {
        case 1:
          return {from_i1, inPlace_i1};
        case 2:
          return be ? Kernels{from_i2be, inPlace_i2be} : Kernels{from_i2le, inPlace_i2le};
        case 4:
          return be ? Kernels{from_x4be, inPlace_x4be} : Kernels{from_x4le, inPlace_x4le};
        case 8:
          return {be ? from_x8be : from_x8le, nullptr};
      }
      break;
    case Kind::kFloat:
      switch (type.size) {
        case 2:
          return be ? Kernels{from_f2be, inPlace_f2be} : Kernels{from_f2le, inPlace_f2le};
        case 4:
          return be ? Kernels{from_f4be, inPlace_f4be} : Kernels{from_f4le, inPlace_f4le};
        case 8:
          return {be ? from_f8be : from_f8le, nullptr};
      }
      break;
    case Kind::kOther:
      break;
  }
  return {};
}

[[noreturn]] void refuseType() {
  throw HostError(kFlagTypeNotConverted, hostline::kDatatypeNotSupported);
}

}  // namespace

bool convertsFrames(StoredType type) {
  return kernelsFor(type).from != nullptr;
}

bool needsScratch(StoredType type) {
  return convertsFrames(type) && type.size > sizeof(int);
}

bool convertsAsDecoded(StoredType type) {
  return type.isInteger() && !type.enumeration && type.size == 4 && !type.bigEndian;
}

bool widensForward(StoredType type) {
  return type.kind == StoredType::Kind::kUnsigned && !type.enumeration && type.size == 2 &&
         !type.bigEndian;
}

void convertFrom(const char* stored, StoredType type, const PixelMask& mask, int* out,
                 uint64_t count) {
  const Kernels kernels = kernelsFor(type);
  if (kernels.from == nullptr) refuseType();
  kernels.from(stored, mask, out, count);
}

void convertInPlace(StoredType type, const PixelMask& mask, int* pixels, uint64_t count) {
  const Kernels kernels = kernelsFor(type);
  if (kernels.inPlace == nullptr) refuseType();
  kernels.inPlace(pixels, mask, count);
}

void convertStoredFrame(StoredType type, const PixelMask& mask, int* pixels, uint64_t count,
                        const char* storedOrNull) {
  if (storedOrNull != nullptr) {
    convertFrom(storedOrNull, type, mask, pixels, count);
  } else {
    convertInPlace(type, mask, pixels, count);
  }
}

}  // namespace h5toxds
