/*
 * Turns integers that fill only part of their element into ordinary ones, in place and without
 * changing their byte order. normalise() has to run before widenAllOnes(), which compares whole
 * elements and would miss a marker with padding bits still set. Both pick a loop by element size,
 * so that the work is done in an unsigned type of that width. valueOf() does the same extraction
 * for one value, but extends it to 64 bits.
 */
#include "reader/objects/IntegerBits.h"

#include <cstring>

#include "reader/objects/StoredType.h"

namespace h5toxds {

namespace {

template <typename U, bool kBigEndian>
void normaliseAll(char* data, uint64_t count, const IntegerBits& bits) {
  const U mask = static_cast<U>(bits.allOnes());
  const U sign = static_cast<U>(U{1} << (bits.precision - 1));
  const unsigned shift = bits.offset;
  for (uint64_t i = 0; i < count; ++i) {
    char* at = data + i * sizeof(U);
    U v = static_cast<U>(stored::load<U, kBigEndian>(at) >> shift) & mask;
    // Fills the bits above the precision with the sign: for 12 bits in a 2-byte element, 0x0800
    // becomes 0xf800 (-2048), while 0x07ff stays 2047.
    if (bits.isSigned && (v & sign) != 0) v = static_cast<U>(v | static_cast<U>(~mask));
    if (kBigEndian) v = stored::byteSwapped(v);
    std::memcpy(at, &v, sizeof v);
  }
}

template <typename U>
void widenAll(char* data, uint64_t count, const IntegerBits& bits) {
  // All ones of the precision in the element's byte order.
  U marker = static_cast<U>(bits.allOnes());
  // Swapping the marker once spares a swap per element; the all-ones replacement reads the same in
  // either order.
  if (bits.bigEndian) marker = stored::byteSwapped(marker);
  const U element = static_cast<U>(~U{0});
  for (uint64_t i = 0; i < count; ++i) {
    char* at = data + i * sizeof(U);
    U v;
    std::memcpy(&v, at, sizeof v);
    if (v == marker) std::memcpy(at, &element, sizeof element);
  }
}

template <bool kBigEndian>
void normaliseBySize(char* data, uint64_t count, const IntegerBits& bits) {
  switch (bits.size) {
    case 1:
      normaliseAll<uint8_t, kBigEndian>(data, count, bits);
      break;
    case 2:
      normaliseAll<uint16_t, kBigEndian>(data, count, bits);
      break;
    case 4:
      normaliseAll<uint32_t, kBigEndian>(data, count, bits);
      break;
    case 8:
      normaliseAll<uint64_t, kBigEndian>(data, count, bits);
      break;
    default:
      break;
  }
}

}  // namespace

uint64_t IntegerBits::valueOf(uint64_t raw) const {
  const uint64_t mask = allOnes();
  // A shift by 64 or more is undefined in C++, so such an offset gives 0.
  uint64_t v = (offset >= 64 ? 0 : raw >> offset) & mask;
  if (isSigned && precision < 64 && (v >> (precision - 1)) != 0) v |= ~mask;
  return v;
}

void IntegerBits::normalise(char* data, uint64_t count) const {
  // valid() keeps the precision at 1 or more, so the shift by precision - 1 that finds the sign
  // bit cannot go negative.
  if (!valid() || ordinary()) return;
  if (bigEndian) {
    normaliseBySize<true>(data, count, *this);
  } else {
    normaliseBySize<false>(data, count, *this);
  }
}

void IntegerBits::widenAllOnes(char* data, uint64_t count) const {
  if (!valid() || ordinary() || isSigned) return;
  switch (size) {
    case 1:
      widenAll<uint8_t>(data, count, *this);
      break;
    case 2:
      widenAll<uint16_t>(data, count, *this);
      break;
    case 4:
      widenAll<uint32_t>(data, count, *this);
      break;
    case 8:
      widenAll<uint64_t>(data, count, *this);
      break;
    default:
      break;
  }
}

}  // namespace h5toxds
