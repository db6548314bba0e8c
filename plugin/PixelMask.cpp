#include "plugin/PixelMask.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "dataset/CallBuffers.h"
#include "dataset/Dataset.h"
#include "dataset/DecodeProgress.h"
#include "dataset/VectorClones.h"
#include "plugin/HostContract.h"
#include "plugin/HostError.h"
#include "plugin/HostLines.h"
#include "plugin/MaskRuns.h"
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
uint32_t rejectedBits(MaskBits bits) {
  return bits == MaskBits::kNxmx ? 0xfffe : 0x1e;
}

// Mask value to the host's convention: bit 0 → -1, one of `rejected` → -2,
// else 0. Branch-free 32-bit arithmetic (the bits looked at are all in the
// lower 32), so that the loops over it vectorise.
__attribute__((always_inline)) inline MaskValue maskValue(uint32_t v, uint32_t rejected) {
  const uint32_t dead = v & 1u;
  const uint32_t other = (v & rejected) != 0 ? 1u : 0u;
  return static_cast<MaskValue>(-static_cast<int32_t>(dead | ((other & ~dead) << 1)));
}

// A stored integer U in its byte order (signed or not): its lower 32 bits,
// which hold every bit a mask value is made of; `outOfRange` collects a bit
// that is set where the value is not in [0, 0xffffffff]: a negative one
// (sign bit set; an 8-byte one has its upper bits set), or one past 32
// bits.
template <typename U, bool kBigEndian, bool kSigned>
struct IntegerElement {
  static constexpr uint64_t kSize = sizeof(U);
  __attribute__((always_inline)) static uint32_t bits(const char* p, uint32_t& outOfRange) {
    const U raw = stored::load<U, kBigEndian>(p);
    if constexpr (sizeof(U) == 8) {
      outOfRange |= static_cast<uint32_t>(raw >> 32);
    } else if constexpr (kSigned) {
      outOfRange |= static_cast<uint32_t>(raw >> (8 * sizeof(U) - 1));
    }
    return static_cast<uint32_t>(raw);
  }
};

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
// infinities and fractions are out of range (and give 0). Load::value(p)
// gives the element at p as the float type F. The range is tested on the bits (a
// positive number's bits order as its value does), so that the result does
// not depend on how the processor treats subnormal numbers.
template <typename F, typename Load>
struct RealElement {
  static constexpr uint64_t kSize = Load::kSize;
  __attribute__((always_inline)) static uint32_t bits(const char* p, uint32_t& outOfRange) {
    using R = RealBits<F>;
    const typename R::Bits word = stored::bitCast<typename R::Bits>(Load::value(p));
    const typename R::Bits magnitude = word & ~R::kSign;
    const bool inRange = magnitude == 0 ||
                         ((word & R::kSign) == 0 && magnitude >= R::kOne && magnitude < R::k2Pow32);
    const F kept = stored::bitCast<F>(inRange ? magnitude : typename R::Bits(0));
    const int64_t v = static_cast<int64_t>(kept);
    outOfRange |= (!inRange || static_cast<F>(v) != kept) ? 1u : 0u;
    return static_cast<uint32_t>(v);
  }
};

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

// Mask values of `n` (at most kMaskGroup) stored elements; returns whether
// any of them is masked, from the bits of all of them together.
template <typename Element>
__attribute__((always_inline)) inline bool convertGroup(const char* __restrict stored, uint64_t n,
                                                        uint32_t rejected,
                                                        MaskValue* __restrict mask,
                                                        uint32_t& outOfRange) {
  uint32_t any = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t v = Element::bits(stored + i * Element::kSize, outOfRange);
    mask[i] = maskValue(v, rejected);
    any |= v;
  }
  return (any & (rejected | 1u)) != 0;
}

// One pass over `count` stored elements that begin a mask group: their mask
// values to `mask`, and for each group (the last one may be partial)
// whether any of its pixels is masked to `masked`. Values out of range set
// bits in *outOfRange, so that the loop has no exit.
template <typename Element>
__attribute__((always_inline)) inline void convertGroups(const char* stored, uint64_t count,
                                                         uint32_t rejected, MaskValue* mask,
                                                         uint8_t* masked, uint32_t* outOfRange) {
  uint32_t out = 0;
  const uint64_t whole = count / kMaskGroup;
  for (uint64_t g = 0; g < whole; ++g) {
    masked[g] = convertGroup<Element>(stored + g * kMaskGroup * Element::kSize, kMaskGroup,
                                      rejected, mask + g * kMaskGroup, out);
  }
  if (count % kMaskGroup != 0) {
    masked[whole] =
        convertGroup<Element>(stored + whole * kMaskGroup * Element::kSize, count % kMaskGroup,
                              rejected, mask + whole * kMaskGroup, out);
  }
  *outOfRange |= out;
}

using GroupKernel = void (*)(const char*, uint64_t, uint32_t, MaskValue*, uint8_t*, uint32_t*);

// The kernel the processor runs for Element (VectorClones.h).
template <typename Element>
GroupKernel kernelOf() {
  return VectorClones<convertGroups<Element>>::chosen;
}

template <typename U, bool kBigEndian>
GroupKernel integerKernel(bool isSigned) {
  return isSigned ? kernelOf<IntegerElement<U, kBigEndian, true>>()
                  : kernelOf<IntegerElement<U, kBigEndian, false>>();
}

// The conversion of a stored mask of `type`: integers of every size and
// signedness (enumerations over them, such as bool, included) and floats, in
// either byte order; null for any other type.
GroupKernel kernelFor(StoredType type) {
  const bool be = type.bigEndian;
  const bool isSigned = type.kind == StoredType::Kind::kSigned;
  if (type.isInteger()) {
    switch (type.size) {
      case 1:
        return integerKernel<uint8_t, false>(isSigned);
      case 2:
        return be ? integerKernel<uint16_t, true>(isSigned)
                  : integerKernel<uint16_t, false>(isSigned);
      case 4:
        return be ? integerKernel<uint32_t, true>(isSigned)
                  : integerKernel<uint32_t, false>(isSigned);
      case 8:
        return be ? integerKernel<uint64_t, true>(isSigned)
                  : integerKernel<uint64_t, false>(isSigned);
    }
  } else if (type.isFloat()) {
    switch (type.size) {
      case 2:
        return be ? kernelOf<RealElement<float, HalfLoad<true>>>()
                  : kernelOf<RealElement<float, HalfLoad<false>>>();
      case 4:
        return be ? kernelOf<RealElement<float, FloatLoad<true>>>()
                  : kernelOf<RealElement<float, FloatLoad<false>>>();
      case 8:
        return be ? kernelOf<RealElement<double, DoubleLoad<true>>>()
                  : kernelOf<RealElement<double, DoubleLoad<false>>>();
    }
  }
  return nullptr;
}

// The stored mask converted as the read goes on: each stretch of whole mask
// groups the decoder tells final is converted while it is still in the
// cache, so that the stored mask is not read again in a pass of its own.
class MaskFill {
 public:
  // `runsFound`, where not null, is given each stretch once it is converted.
  MaskFill(GroupKernel chosen, const char* storedMask, uint64_t storedElementSize,
           uint64_t elements, uint32_t rejectedBits, PixelMask& target,
           MaskRuns::Builder* runsFound)
      : kernel(chosen),
        stored(storedMask),
        elementSize(storedElementSize),
        count(elements),
        rejected(rejectedBits),
        mask(target.values.get()),
        masked(target.maskedGroups.get()),
        pixelMask(target),
        runs(runsFound) {}

  DecodeProgress progress() { return DecodeProgress{&MaskFill::reached, this}; }

  // Converts the elements up to `end` not converted yet.
  void convertTo(uint64_t end) {
    if (end <= done) return;
    kernel(stored + done * elementSize, end - done, rejected, mask + done,
           masked + done / kMaskGroup, &outOfRange);
    if (runs) runs->add(pixelMask, done, end);
    done = end;
  }

  // Whether a converted value was out of range.
  bool anyOutOfRange() const { return outOfRange != 0; }

 private:
  static void reached(void* context, uint64_t decodedBytes) {
    MaskFill& self = *static_cast<MaskFill*>(context);
    uint64_t end = std::min(self.count, decodedBytes / self.elementSize);
    // Only whole groups, until the last one.
    if (end < self.count) end -= end % kMaskGroup;
    self.convertTo(end);
  }

  const GroupKernel kernel;
  const char* const stored;
  const uint64_t elementSize;
  const uint64_t count;
  const uint32_t rejected;
  MaskValue* const mask;
  uint8_t* const masked;
  const PixelMask& pixelMask;
  MaskRuns::Builder* const runs;
  uint32_t outOfRange = 0;
  // Elements converted so far: whole groups until the last.
  uint64_t done = 0;
};

// The last mask no one holds any more, kept for the next header: a mask
// made anew for every header has its pages faulted in, and cleared by the
// system, on every call. A mask is put here only when its last holder lets
// it go, so that no mask is ever written while a frame may still read it;
// it is taken and put back with one atomic exchange each.
std::atomic<PixelMask*> spareMask{nullptr};

struct KeepAsSpare {
  void operator()(PixelMask* mask) const noexcept {
    delete spareMask.exchange(mask, std::memory_order_acq_rel);
  }
};

// A mask of `width` x `height` pixels whose values and group flags are yet
// to be written: the spare one where it has as many pixels, else one made.
std::shared_ptr<PixelMask> unwrittenMask(int width, int height) {
  const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  std::unique_ptr<PixelMask> mask(spareMask.exchange(nullptr, std::memory_order_acq_rel));
  if (!mask || static_cast<uint64_t>(mask->width) * static_cast<uint64_t>(mask->height) != count) {
    mask.reset();
    mask = std::make_unique<PixelMask>();
    mask->values = makeLargeRoom<MaskValue>(count);
    mask->maskedGroups.reset(new uint8_t[(count + kMaskGroup - 1) / kMaskGroup]);
  }
  mask->width = width;
  mask->height = height;
  // Should the control block not be made, the mask goes back as the spare.
  return std::shared_ptr<PixelMask>(mask.release(), KeepAsSpare{});
}

// Reads the stored mask of `height` x `width` elements into `stored`, which
// holds `storedSize` bytes: the whole two-dimensional box, from contiguous or
// compact storage or from every chunk it touches; `progress` is told how far
// it is final.
void readStoredMask(const Dataset& dataset, uint64_t height, uint64_t width, char* stored,
                    uint64_t storedSize, const DecodeProgress& progress) {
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
  dataset.readRegion({0, 0}, {height, width}, stored, storedSize, progress);
}

}  // namespace

std::shared_ptr<const PixelMask> readPixelMask(const H5File& file, const char* path, MaskBits bits,
                                               std::shared_ptr<const MaskRuns>* runs) {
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
  std::shared_ptr<PixelMask> pixelMask =
      unwrittenMask(static_cast<int>(width), static_cast<int>(height));
  // Every byte of the stored mask is written by the read: no need to clear it.
  const uint64_t storedSize = count * elementSize;
  // Kept for the thread's next header, so that it is not faulted in again.
  const CallBuffer storedBuffer(BufferUse::kStoredMask, storedSize);
  char* stored = storedBuffer.get();
  // A type not converted is refused once the mask has been read, as one
  // that cannot be read is refused first.
  const StoredType type = dataset.storedType();
  const GroupKernel kernel = kernelFor(type);
  if (!kernel) {
    aloud([&]() { readStoredMask(dataset, height, width, stored, storedSize, {}); });
    throw HostError(kFlagSeriesNotRead, hostline::kUnsupportedMaskDatatype);
  }
  std::optional<MaskRuns::Builder> builder;
  if (runs) builder.emplace(count);
  MaskFill fill(kernel, stored, elementSize, count, rejectedBits(bits), *pixelMask,
                builder ? &*builder : nullptr);
  aloud([&]() { readStoredMask(dataset, height, width, stored, storedSize, fill.progress()); });
  fill.convertTo(count);
  if (fill.anyOutOfRange()) {
    throw NotFound(type.isFloat() ? "pixel mask value not an integer in [0, 0xffffffff]"
                                  : "pixel mask value not in range [0, 0xffffffff]");
  }
  if (runs) *runs = std::make_shared<const MaskRuns>(builder->finish());
  return pixelMask;
}

std::shared_ptr<const PixelMask> noMaskedPixels(int width, int height) {
  const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  std::shared_ptr<PixelMask> pixelMask = unwrittenMask(width, height);
  std::fill_n(pixelMask->values.get(), count, MaskValue{0});
  std::fill_n(pixelMask->maskedGroups.get(), (count + kMaskGroup - 1) / kMaskGroup, uint8_t{0});
  return pixelMask;
}

}  // namespace h5toxds
