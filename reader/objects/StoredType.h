// The type of a dataset's stored numbers, as far as frames and header values
// are read by value: integers of 1, 2, 4 or 8 bytes, signed or not, and IEEE
// floating-point numbers of 2, 4 or 8 bytes, each in either byte order. Every
// other datatype is of kind kOther and is read by no value reader.
//
// Also the loads the value readers share: one element in its byte order, and
// a 2-byte float widened to a float.
#pragma once

#include <cstdint>
#include <cstring>

namespace h5toxds {

struct StoredType {
  enum class Kind : uint8_t { kOther, kUnsigned, kSigned, kFloat };

  Kind kind = Kind::kOther;
  // Bytes per element.
  uint8_t size = 0;
  bool bigEndian = false;
  // An enumeration whose members are stored as integers of this type (h5py
  // stores bool so, over a signed byte).
  bool enumeration = false;

  bool isNumber() const { return kind != Kind::kOther; }
  bool isInteger() const { return kind == Kind::kUnsigned || kind == Kind::kSigned; }
  bool isFloat() const { return kind == Kind::kFloat; }

  bool operator==(const StoredType& other) const {
    return kind == other.kind && size == other.size && bigEndian == other.bigEndian &&
           enumeration == other.enumeration;
  }
  bool operator!=(const StoredType& other) const { return !(*this == other); }
};

namespace stored {

inline uint8_t byteSwapped(uint8_t v) {
  return v;
}
inline uint16_t byteSwapped(uint16_t v) {
  return __builtin_bswap16(v);
}
inline uint32_t byteSwapped(uint32_t v) {
  return __builtin_bswap32(v);
}
inline uint64_t byteSwapped(uint64_t v) {
  return __builtin_bswap64(v);
}

// The element at `p` as the unsigned integer U of its size, its bytes put in
// the host's (little-endian) order.
template <typename U, bool kBigEndian>
inline U load(const char* p) {
  U v;
  std::memcpy(&v, p, sizeof v);
  return kBigEndian ? byteSwapped(v) : v;
}

template <typename To, typename From>
inline To bitCast(From from) {
  static_assert(sizeof(To) == sizeof(From), "same size");
  To to;
  std::memcpy(&to, &from, sizeof to);
  return to;
}

// An IEEE 2-byte float, exactly, as a float. Branch-free, so that loops of
// it vectorise; subnormal halves are made from their integer mantissa, so
// that the result does not depend on how the processor treats subnormal
// floats.
inline float halfToFloat(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  const uint32_t magnitude = h & 0x7fffu;
  const uint32_t exponent = magnitude >> 10;
  // Exponent and mantissa moved to a float's places, the exponent rebiased
  // from 15 to 127.
  const uint32_t normal = (magnitude << 13) + ((127u - 15u) << 23);
  const uint32_t infinityOrNaN = (magnitude << 13) | 0x7f800000u;
  const uint32_t subnormal = bitCast<uint32_t>(static_cast<float>(magnitude) * 0x1p-24f);
  const uint32_t bits = exponent == 0 ? subnormal : exponent == 31 ? infinityOrNaN : normal;
  return bitCast<float>(bits | sign);
}

}  // namespace stored

}  // namespace h5toxds
