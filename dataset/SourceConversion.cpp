#include "dataset/SourceConversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "reader/bytes/ReaderError.h"

namespace h5toxds {

namespace {

// A 2-byte float as stored: its bits.
struct Half {
  uint16_t bits;
};

// What a float to integer conversion gives where libhdf5 leaves it to the
// processor: a NaN, or a value equal to the destination's maximum rounded up
// to the float type (2^31, 2^32, 2^63, 2^64). The x86-64 instructions give
// the "integer indefinite" value of the width they convert to: 32 bits for
// destinations up to 4 signed bytes (then cut to the destination), 64 bits
// for 4 unsigned bytes (cut to the lower 32) and 8 bytes; an unsigned 8-byte
// result is made from the difference to 2^63 for values at or above it.
template <typename D>
D processorResult(bool nan) {
  if constexpr (sizeof(D) < 4) {
    return 0;
  } else if constexpr (sizeof(D) == 4) {
    return std::is_signed_v<D> ? std::numeric_limits<D>::min() : D{0};
  } else if constexpr (std::is_signed_v<D>) {
    return std::numeric_limits<D>::min();
  } else {
    return nan ? D{1} << 63 : D{0};
  }
}

template <typename D, typename S>
D convertOne(S v) {
  if constexpr (std::is_same_v<S, Half>) {
    // libhdf5 converts 2-byte floats in software: a NaN becomes 0 as an
    // integer.
    const float value = stored::halfToFloat(v.bits);
    if constexpr (std::is_integral_v<D>) {
      if (std::isnan(value)) return D{0};
    }
    return convertOne<D>(value);
  } else if constexpr (std::is_integral_v<S> && std::is_integral_v<D>) {
    // Saturated at the destination's range.
    if constexpr (std::is_signed_v<S>) {
      if (v < 0) {
        if constexpr (!std::is_signed_v<D>) {
          return D{0};
        } else {
          const int64_t wide = v;
          const int64_t low = std::numeric_limits<D>::min();
          return wide < low ? std::numeric_limits<D>::min() : static_cast<D>(wide);
        }
      }
    }
    const uint64_t magnitude = static_cast<uint64_t>(v);
    const uint64_t high = static_cast<uint64_t>(std::numeric_limits<D>::max());
    return magnitude > high ? std::numeric_limits<D>::max() : static_cast<D>(magnitude);
  } else if constexpr (std::is_integral_v<S>) {
    return static_cast<D>(v);
  } else if constexpr (std::is_floating_point_v<D>) {
    // Floats beyond the narrower type's range are infinite.
    if constexpr (sizeof(D) < sizeof(S)) {
      constexpr S kMax = static_cast<S>(std::numeric_limits<D>::max());
      if (v > kMax) return std::numeric_limits<D>::infinity();
      if (v < -kMax) return -std::numeric_limits<D>::infinity();
    }
    return static_cast<D>(v);
  } else {
    // Float to integer: truncated toward zero, saturated.
    constexpr S kHigh = static_cast<S>(std::numeric_limits<D>::max());
    constexpr S kLow = static_cast<S>(std::numeric_limits<D>::min());
    constexpr bool kHighRoundsUp =
        static_cast<long double>(kHigh) > static_cast<long double>(std::numeric_limits<D>::max());
    if (v > kHigh) return std::numeric_limits<D>::max();
    if (v < kLow) return std::numeric_limits<D>::min();
    if (std::isnan(v)) return processorResult<D>(true);
    if (kHighRoundsUp && !(v < kHigh)) return processorResult<D>(false);
    return static_cast<D>(v);
  }
}

template <typename S, typename D>
void kernelOf(const char* in, uint64_t count, char* out) {
  for (uint64_t i = 0; i < count; ++i) {
    S v;
    std::memcpy(&v, in + i * sizeof(S), sizeof(S));
    const D d = convertOne<D>(v);
    std::memcpy(out + i * sizeof(D), &d, sizeof(D));
  }
}

using Kernel = void (*)(const char*, uint64_t, char*);

template <typename S>
Kernel kernelTo(const StoredType& to) {
  const bool isSigned = to.kind == StoredType::Kind::kSigned;
  if (to.isFloat()) {
    if (to.size == 4) return kernelOf<S, float>;
    if (to.size == 8) return kernelOf<S, double>;
    return nullptr;
  }
  switch (to.size) {
    case 1:
      return isSigned ? kernelOf<S, int8_t> : kernelOf<S, uint8_t>;
    case 2:
      return isSigned ? kernelOf<S, int16_t> : kernelOf<S, uint16_t>;
    case 4:
      return isSigned ? kernelOf<S, int32_t> : kernelOf<S, uint32_t>;
    case 8:
      return isSigned ? kernelOf<S, int64_t> : kernelOf<S, uint64_t>;
    default:
      return nullptr;
  }
}

Kernel kernelFor(const StoredType& from, const StoredType& to) {
  if (!from.isNumber() || !to.isNumber() || from.enumeration || to.enumeration) return nullptr;
  const bool isSigned = from.kind == StoredType::Kind::kSigned;
  if (from.isFloat()) {
    switch (from.size) {
      case 2:
        return kernelTo<Half>(to);
      case 4:
        return kernelTo<float>(to);
      case 8:
        return kernelTo<double>(to);
      default:
        return nullptr;
    }
  }
  switch (from.size) {
    case 1:
      return isSigned ? kernelTo<int8_t>(to) : kernelTo<uint8_t>(to);
    case 2:
      return isSigned ? kernelTo<int16_t>(to) : kernelTo<uint16_t>(to);
    case 4:
      return isSigned ? kernelTo<int32_t>(to) : kernelTo<uint32_t>(to);
    case 8:
      return isSigned ? kernelTo<int64_t>(to) : kernelTo<uint64_t>(to);
    default:
      return nullptr;
  }
}

// Reverses the bytes of each of `count` elements of `size` bytes at `p`.
void swapEach(char* p, uint64_t count, uint8_t size) {
  for (uint64_t i = 0; i < count; ++i) {
    char* element = p + i * size;
    for (uint8_t a = 0, b = static_cast<uint8_t>(size - 1); a < b; ++a, --b) {
      std::swap(element[a], element[b]);
    }
  }
}

std::string typeName(const StoredType& type) {
  std::string kind = type.kind == StoredType::Kind::kFloat      ? "float"
                     : type.kind == StoredType::Kind::kSigned   ? "signed integer"
                     : type.kind == StoredType::Kind::kUnsigned ? "unsigned integer"
                                                                : "non-numeric type";
  if (type.enumeration) kind = "enumeration over " + kind;
  return std::to_string(type.size) + "-byte " + kind;
}

// Elements converted at a time where the source's bytes are swapped first.
constexpr uint64_t kSwapBlock = 2048;

}  // namespace

bool SourceConversion::converts(const StoredType& from, const StoredType& to) {
  return kernelFor(from, to) != nullptr;
}

SourceConversion::SourceConversion(const StoredType& from, const StoredType& to)
    : kernel(kernelFor(from, to)),
      fromSize(from.size),
      toSize(to.size),
      swapIn(from.bigEndian && from.size > 1),
      swapOut(to.bigEndian && to.size > 1) {
  if (!kernel) {
    throw Unsupported("conversion of " + typeName(from) + " numbers to " + typeName(to) +
                      " numbers not supported");
  }
}

void SourceConversion::convert(const char* in, uint64_t count, char* out) const {
  if (!swapIn) {
    kernel(in, count, out);
    if (swapOut) swapEach(out, count, toSize);
    return;
  }
  alignas(8) char swapped[kSwapBlock * 8];
  for (uint64_t done = 0; done < count; done += kSwapBlock) {
    const uint64_t n = std::min(kSwapBlock, count - done);
    std::memcpy(swapped, in + done * fromSize, n * fromSize);
    swapEach(swapped, n, fromSize);
    char* to = out + done * toSize;
    kernel(swapped, n, to);
    if (swapOut) swapEach(to, n, toSize);
  }
}

}  // namespace h5toxds
