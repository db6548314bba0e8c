#include "plugin/PixelMask.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "dataset/CallBuffers.h"
#include "dataset/Dataset.h"
#include "plugin/HostContract.h"
#include "plugin/HostError.h"
#include "plugin/HostLines.h"
#include "plugin/OpenFailureLines.h"
#include "reader/bytes/ReaderError.h"
#include "reader/objects/StoredType.h"

namespace h5toxds {

namespace {

// The bits besides bit 0 that mark a pixel not to be used, by the mask's
// place: the detector layout's bits 1 to 4 (gap, dead by the detector's
// own test, under-responding, over-responding); NXmx's every other bit of
// the lower 16 (bit 8 the user's mask, e.g. around the beam stop), bits 16
// to 31 alone (e.g. 31, a virtual pixel) not a reason to reject.
uint64_t rejectedBits(MaskBits bits) {
  return bits == MaskBits::kNxmx ? 0xfffe : 0x1e;
}

// Mask value to the host's convention: bit 0 → -1, one of `rejected` → -2,
// else 0.
inline MaskValue maskValue(uint64_t v, uint64_t rejected) {
  return (v & 0x1) ? -1 : (v & rejected) ? -2 : 0;
}

// One pass over the stored mask of integers U in their byte order (signed
// or not); values out of range are collected and reported at the end, so
// that the loop has no exit and vectorises.
template <typename U, bool kBigEndian, bool kSigned>
void convertIntegerMask(const char* stored, uint64_t count, uint64_t rejected, MaskValue* mask) {
  bool outOfRange = false;
  for (uint64_t i = 0; i < count; ++i) {
    const U raw = stored::load<U, kBigEndian>(stored + i * sizeof(U));
    // A negative 8-byte value has upper bits set, as does one past 32 bits.
    if (kSigned && sizeof(U) < 8) outOfRange |= (raw >> (8 * sizeof(U) - 1)) != 0;
    const uint64_t v = raw;
    if (sizeof(U) == 8) outOfRange |= (v >> 32) != 0;
    mask[i] = maskValue(v, rejected);
  }
  if (outOfRange) throw NotFound("pixel mask value not in range [0, 0xffffffff]");
}

// The bit patterns of a float type F: its sign bit, 1.0 and 2^32.
template <typename F>
struct RealBits;
template <>
struct RealBits<float> {
  using Bits = uint32_t;
  static constexpr Bits kSign = 0x80000000u, kOne = 0x3f800000u, k2Pow32 = 0x4f800000u;
};
template <>
struct RealBits<double> {
  using Bits = uint64_t;
  static constexpr Bits kSign = 0x8000000000000000u, kOne = 0x3ff0000000000000u,
                        k2Pow32 = 0x41f0000000000000u;
};

// Floats: each value must be an integer in [0, 0xffffffff] (-0 is 0); NaN,
// infinities and fractions are out of range. Load::value(p) gives the
// element at p as the float type F. The range is tested on the bits (a
// positive number's bits order as its value does), so that the result does
// not depend on how the processor treats subnormal numbers.
template <typename F, typename Load>
void convertRealMask(const char* stored, uint64_t count, uint64_t rejected, MaskValue* mask) {
  using R = RealBits<F>;
  bool outOfRange = false;
  for (uint64_t i = 0; i < count; ++i) {
    const typename R::Bits bits =
        stored::bitCast<typename R::Bits>(Load::value(stored + i * Load::kSize));
    const typename R::Bits magnitude = bits & ~R::kSign;
    const bool inRange = magnitude == 0 ||
                         ((bits & R::kSign) == 0 && magnitude >= R::kOne && magnitude < R::k2Pow32);
    const F kept = stored::bitCast<F>(inRange ? magnitude : typename R::Bits(0));
    const int64_t v = static_cast<int64_t>(kept);
    outOfRange |= !inRange || static_cast<F>(v) != kept;
    mask[i] = maskValue(static_cast<uint64_t>(v), rejected);
  }
  if (outOfRange) throw NotFound("pixel mask value not an integer in [0, 0xffffffff]");
}

template <bool kBigEndian>
struct HalfLoad {
  static constexpr uint64_t kSize = 2;
  static float value(const char* p) {
    return stored::halfToFloat(stored::load<uint16_t, kBigEndian>(p));
  }
};
template <bool kBigEndian>
struct FloatLoad {
  static constexpr uint64_t kSize = 4;
  static float value(const char* p) {
    return stored::bitCast<float>(stored::load<uint32_t, kBigEndian>(p));
  }
};
template <bool kBigEndian>
struct DoubleLoad {
  static constexpr uint64_t kSize = 8;
  static double value(const char* p) {
    return stored::bitCast<double>(stored::load<uint64_t, kBigEndian>(p));
  }
};

template <typename U, bool kBigEndian>
void convertIntegerMaskOf(bool isSigned, const char* stored, uint64_t count, uint64_t rejected,
                          MaskValue* mask) {
  isSigned ? convertIntegerMask<U, kBigEndian, true>(stored, count, rejected, mask)
           : convertIntegerMask<U, kBigEndian, false>(stored, count, rejected, mask);
}

// The stored mask of `type` to mask values: integers of every size and
// signedness (enumerations over them, such as bool, included) and floats, in
// either byte order. Other types raise HostError.
void convertMask(StoredType type, const char* stored, uint64_t count, uint64_t rejected,
                 MaskValue* mask) {
  const bool be = type.bigEndian;
  const bool isSigned = type.kind == StoredType::Kind::kSigned;
  if (type.isInteger()) {
    switch (type.size) {
      case 1:
        return convertIntegerMaskOf<uint8_t, false>(isSigned, stored, count, rejected, mask);
      case 2:
        return be ? convertIntegerMaskOf<uint16_t, true>(isSigned, stored, count, rejected, mask)
                  : convertIntegerMaskOf<uint16_t, false>(isSigned, stored, count, rejected, mask);
      case 4:
        return be ? convertIntegerMaskOf<uint32_t, true>(isSigned, stored, count, rejected, mask)
                  : convertIntegerMaskOf<uint32_t, false>(isSigned, stored, count, rejected, mask);
      case 8:
        return be ? convertIntegerMaskOf<uint64_t, true>(isSigned, stored, count, rejected, mask)
                  : convertIntegerMaskOf<uint64_t, false>(isSigned, stored, count, rejected, mask);
    }
  } else if (type.isFloat()) {
    switch (type.size) {
      case 2:
        return be ? convertRealMask<float, HalfLoad<true>>(stored, count, rejected, mask)
                  : convertRealMask<float, HalfLoad<false>>(stored, count, rejected, mask);
      case 4:
        return be ? convertRealMask<float, FloatLoad<true>>(stored, count, rejected, mask)
                  : convertRealMask<float, FloatLoad<false>>(stored, count, rejected, mask);
      case 8:
        return be ? convertRealMask<double, DoubleLoad<true>>(stored, count, rejected, mask)
                  : convertRealMask<double, DoubleLoad<false>>(stored, count, rejected, mask);
    }
  }
  throw HostError(kFlagSeriesNotRead, hostline::kUnsupportedMaskDatatype);
}

// Reads the stored mask of `height` x `width` elements into `stored`, which
// holds `storedSize` bytes: the whole two-dimensional box, from contiguous or
// compact storage or from every chunk it touches.
void readStoredMask(const Dataset& dataset, uint64_t height, uint64_t width, char* stored,
                    uint64_t storedSize) {
  if (dataset.dim().size() != 2) {
    throw NotFound("pixel mask is not a two-dimensional array of pixels");
  }
  if (dataset.isChunked()) {
    std::vector<uint64_t> shape = dataset.chunkShape();
    if (shape.size() != 2 || shape[0] == 0 || shape[1] == 0) {
      throw NotFound("pixel mask chunks are not two-dimensional");
    }
    // A chunk is decoded whole: one of more elements than the whole mask (or
    // than 2^24, for a small mask in larger chunks) is refused before it is
    // made; the product is formed without wrapping.
    const uint64_t limit = std::max<uint64_t>(height * width, uint64_t{1} << 24);
    if (shape[0] > limit || shape[1] > limit / shape[0]) {
      throw NotFound("pixel mask chunks are larger than the mask");
    }
  }
  dataset.readRegion({0, 0}, {height, width}, stored, storedSize);
}

}  // namespace

std::shared_ptr<const PixelMask> readPixelMask(const H5File& file, const char* path,
                                               MaskBits bits) {
  const Dataset dataset = aloud([&]() { return Dataset(file, path); });
  std::vector<uint64_t> dims = dataset.dim();
  const uint64_t maxInt = static_cast<uint64_t>(std::numeric_limits<int>::max());
  if (dims.size() < 2 || dims[0] == 0 || dims[1] == 0 || dims[0] > maxInt || dims[1] > maxInt ||
      dims[0] * dims[1] > maxInt) {
    throw NotFound("pixel mask is not a two-dimensional array of pixels");
  }
  uint64_t elementSize = dataset.dataSize();
  if (elementSize != 1 && elementSize != 2 && elementSize != 4 && elementSize != 8) {
    throw HostError(kFlagSeriesNotRead, hostline::kUnsupportedMaskDatasize);
  }
  const uint64_t height = dims[0];
  const uint64_t width = dims[1];
  const uint64_t count = width * height;
  auto pixelMask = std::make_shared<PixelMask>();
  pixelMask->values = makeLargeRoom<MaskValue>(count);
  MaskValue* mask = pixelMask->values.get();
  // Every byte of the stored mask is written by the read: no need to clear it.
  const uint64_t storedSize = count * elementSize;
  // Kept for the thread's next header, so that it is not faulted in again.
  const CallBuffer storedBuffer(BufferUse::kStoredMask, storedSize);
  char* stored = storedBuffer.get();
  aloud([&]() { readStoredMask(dataset, height, width, stored, storedSize); });
  convertMask(dataset.storedType(), stored, count, rejectedBits(bits), mask);
  const uint64_t groups = (count + kMaskGroup - 1) / kMaskGroup;
  pixelMask->maskedGroups.reset(new uint8_t[groups]);
  for (uint64_t g = 0; g < groups; ++g) {
    uint8_t masked = 0;
    for (uint64_t i = g * kMaskGroup; i < std::min(count, (g + 1) * kMaskGroup); ++i) {
      masked |= mask[i] != 0;
    }
    pixelMask->maskedGroups[g] = masked;
  }
  pixelMask->width = static_cast<int>(width);
  pixelMask->height = static_cast<int>(height);
  return pixelMask;
}

std::shared_ptr<const PixelMask> noMaskedPixels(int width, int height) {
  const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  auto pixelMask = std::make_shared<PixelMask>();
  pixelMask->values = makeLargeRoom<MaskValue>(count);
  std::fill_n(pixelMask->values.get(), count, MaskValue{0});
  pixelMask->maskedGroups.reset(new uint8_t[(count + kMaskGroup - 1) / kMaskGroup]());
  pixelMask->width = width;
  pixelMask->height = height;
  return pixelMask;
}

}  // namespace h5toxds
