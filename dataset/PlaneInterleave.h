// Byte planes to elements, over one set of vector operations (VectorOps.h):
// the k planes of n bytes at `planes`, plane j holding byte j of every
// element, become the n elements of k bytes at `out`. Both the bitshuffle
// and the shuffle filter end with this step.
#pragma once

#include <cstdint>
#include <type_traits>

namespace h5toxds {

// The byte transpose of 8 registers of rows: g[x] holds the byte columns of
// the 8 rows that the x-th store of storeInOrder puts out (for 16-byte
// registers columns 2x and 2x + 1, each as the bytes of rows 0..7).
template <typename O>
inline void transposeBytes8(const typename O::Vec r[8], typename O::Vec g[8]) {
  using Vec = typename O::Vec;
  Vec a[8], b[8];
  for (int x = 0; x < 4; ++x) {
    O::template zipLo<8>(a[2 * x], r[2 * x], r[2 * x + 1]);
    O::template zipHi<8>(a[2 * x + 1], r[2 * x], r[2 * x + 1]);
  }
  // a: 0 = rows 0,1 low, 1 = rows 0,1 high, 2 = rows 2,3 low, ... 6, 7 = rows 6,7.
  for (int x = 0; x < 2; ++x) {
    O::template zipLo<16>(b[4 * x], a[4 * x], a[4 * x + 2]);
    O::template zipHi<16>(b[4 * x + 1], a[4 * x], a[4 * x + 2]);
    O::template zipLo<16>(b[4 * x + 2], a[4 * x + 1], a[4 * x + 3]);
    O::template zipHi<16>(b[4 * x + 3], a[4 * x + 1], a[4 * x + 3]);
  }
  // b: 0..3 = rows 0-3 by quarters of the columns, 4..7 = rows 4-7.
  for (int x = 0; x < 4; ++x) {
    O::template zipLo<32>(g[2 * x], b[x], b[4 + x]);
    O::template zipHi<32>(g[2 * x + 1], b[x], b[4 + x]);
  }
}

// The 4 byte planes of 4-byte elements saturated before they are
// interleaved: an element whose most significant byte (plane 3: every
// processor with vector kernels is little-endian) has its top bit set
// becomes all ones in every plane, v | (v >> 31) of the element read as a
// 32-bit integer.
template <typename O>
inline void saturatePlanes4(typename O::Vec p[4]) {
  typename O::Vec sign;
  O::signFill8(sign, p[3]);
  for (int j = 0; j < 4; ++j) O::bitOr(p[j], p[j], sign);
}

// Elements [from, to) of the n in planes of n bytes, of k = 2, 4 or 8 bytes,
// as many as whole registers cover (other k: none); returns the first
// element not written. With kSaturate (k = 4 only) each element is stored
// saturated (saturatePlanes4).
template <typename O, bool kSaturate = false>
inline uint64_t interleavePlanes(const uint8_t* planes, uint64_t n, uint64_t k, uint64_t from,
                                 uint64_t to, uint8_t* out) {
  using Vec = typename O::Vec;
  constexpr uint64_t w = O::kBytes;
  uint64_t e = from;
  if (k == 2) {
    for (; e + w <= to; e += w) {
      Vec p0, p1, v[2];
      O::load(p0, planes + e);
      O::load(p1, planes + n + e);
      O::template zipLo<8>(v[0], p0, p1);
      O::template zipHi<8>(v[1], p0, p1);
      O::storeInOrder(out + 2 * e, v, 2);
    }
  } else if (k == 4) {
    for (; e + w <= to; e += w) {
      Vec p[4], a[4], v[4];
      for (uint64_t j = 0; j < 4; ++j) O::load(p[j], planes + j * n + e);
      if constexpr (kSaturate) saturatePlanes4<O>(p);
      O::template zipLo<8>(a[0], p[0], p[1]);
      O::template zipHi<8>(a[1], p[0], p[1]);
      O::template zipLo<8>(a[2], p[2], p[3]);
      O::template zipHi<8>(a[3], p[2], p[3]);
      O::template zipLo<16>(v[0], a[0], a[2]);
      O::template zipHi<16>(v[1], a[0], a[2]);
      O::template zipLo<16>(v[2], a[1], a[3]);
      O::template zipHi<16>(v[3], a[1], a[3]);
      O::storeInOrder(out + 4 * e, v, 4);
    }
  } else if (k == 8) {
    // Eight planes are eight rows: the byte transpose.
    for (; e + w <= to; e += w) {
      Vec p[8], g[8];
      for (uint64_t j = 0; j < 8; ++j) O::load(p[j], planes + j * n + e);
      transposeBytes8<O>(p, g);
      O::storeInOrder(out + 8 * e, g, 8);
    }
  } else {
    return e;
  }
  if constexpr (!std::is_void<typename O::Narrower>::value) {
    e = interleavePlanes<typename O::Narrower, kSaturate>(planes, n, k, e, to, out);
  }
  return e;
}

// Elements [from, n): the rest of the planes.
template <typename O, bool kSaturate = false>
inline uint64_t interleavePlanes(const uint8_t* planes, uint64_t n, uint64_t k, uint64_t from,
                                 uint8_t* out) {
  return interleavePlanes<O, kSaturate>(planes, n, k, from, n, out);
}

}  // namespace h5toxds
