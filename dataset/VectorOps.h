// The few vector operations the transposing kernels are written over, one
// set per instruction set, each built only for its architecture. A kernel is
// a template over a set; a new instruction set is one more set here.
//
// Every set has
//   Vec, kBytes              the register type and its width in bytes;
//   load, store              kBytes bytes, unaligned;
//   splat                    every byte the same;
//   bitAnd, bitOr, bitXor;
//   shiftRight<S>, shiftLeft<S>  by S bits, only ever used where the bits
//                            moved across a byte boundary are masked off;
//   signFill8                each byte's top bit copied into all its bits;
//   zipLo<W>, zipHi<W>       for W of 8, 16 and 32 bits: the W-bit units of
//                            the lower (upper) halves of a and b taken in
//                            turn, a first, within each 128-bit lane;
//   storeInOrder             stores `count` (even) results of zips so that
//                            their bytes come in the order the units had;
//   Narrower                 the set that finishes what is too short for a
//                            whole register, or void.
// Operands are passed by reference and results written to the first one, so
// that the templates over a set, compiled for the baseline, never pass a
// wider register by value; each instruction set's kernel is one function
// built for its instructions with everything inlined into it (flatten).
#pragma once

#include <cstdint>

#include "dataset/InstructionSet.h"

#ifdef H5TOXDS_X86_64
#include <immintrin.h>
#endif
#ifdef H5TOXDS_ARM64
#include <arm_neon.h>
#endif

namespace h5toxds {

// The attributes of an instruction set's kernel entry point.
#define H5TOXDS_KERNEL_ENTRY __attribute__((flatten))

#ifdef H5TOXDS_X86_64

struct Sse2Ops {
  using Vec = __m128i;
  using Narrower = void;
  static constexpr uint64_t kBytes = 16;

  static void load(Vec& v, const uint8_t* p) {
    v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static void store(uint8_t* p, const Vec& v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
  static void splat(Vec& v, uint8_t byte) { v = _mm_set1_epi8(static_cast<char>(byte)); }
  static void bitAnd(Vec& r, const Vec& a, const Vec& b) { r = _mm_and_si128(a, b); }
  static void bitOr(Vec& r, const Vec& a, const Vec& b) { r = _mm_or_si128(a, b); }
  static void bitXor(Vec& r, const Vec& a, const Vec& b) { r = _mm_xor_si128(a, b); }
  static void signFill8(Vec& r, const Vec& a) { r = _mm_cmplt_epi8(a, _mm_setzero_si128()); }
  template <int S>
  static void shiftRight(Vec& r, const Vec& a) {
    r = _mm_srli_epi16(a, S);
  }
  template <int S>
  static void shiftLeft(Vec& r, const Vec& a) {
    r = _mm_slli_epi16(a, S);
  }
  template <int W>
  static void zipLo(Vec& r, const Vec& a, const Vec& b) {
    static_assert(W == 8 || W == 16 || W == 32, "zips of bytes, pairs and quads");
    if constexpr (W == 8) r = _mm_unpacklo_epi8(a, b);
    if constexpr (W == 16) r = _mm_unpacklo_epi16(a, b);
    if constexpr (W == 32) r = _mm_unpacklo_epi32(a, b);
  }
  template <int W>
  static void zipHi(Vec& r, const Vec& a, const Vec& b) {
    static_assert(W == 8 || W == 16 || W == 32, "zips of bytes, pairs and quads");
    if constexpr (W == 8) r = _mm_unpackhi_epi8(a, b);
    if constexpr (W == 16) r = _mm_unpackhi_epi16(a, b);
    if constexpr (W == 32) r = _mm_unpackhi_epi32(a, b);
  }
  static void storeInOrder(uint8_t* dst, const Vec* v, uint64_t count) {
    for (uint64_t x = 0; x < count; ++x) store(dst + kBytes * x, v[x]);
  }
};

// The zips work within each 128-bit lane, so that every result holds in its
// upper lane what Sse2Ops would compute for the second half of the input;
// storeInOrder puts the lanes back in order.
struct Avx2Ops {
  using Vec = __m256i;
  using Narrower = Sse2Ops;
  static constexpr uint64_t kBytes = 32;

  H5TOXDS_TARGET_AVX2 static void load(Vec& v, const uint8_t* p) {
    v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  H5TOXDS_TARGET_AVX2 static void store(uint8_t* p, const Vec& v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  H5TOXDS_TARGET_AVX2 static void splat(Vec& v, uint8_t byte) {
    v = _mm256_set1_epi8(static_cast<char>(byte));
  }
  H5TOXDS_TARGET_AVX2 static void bitAnd(Vec& r, const Vec& a, const Vec& b) {
    r = _mm256_and_si256(a, b);
  }
  H5TOXDS_TARGET_AVX2 static void bitOr(Vec& r, const Vec& a, const Vec& b) {
    r = _mm256_or_si256(a, b);
  }
  H5TOXDS_TARGET_AVX2 static void bitXor(Vec& r, const Vec& a, const Vec& b) {
    r = _mm256_xor_si256(a, b);
  }
  H5TOXDS_TARGET_AVX2 static void signFill8(Vec& r, const Vec& a) {
    r = _mm256_cmpgt_epi8(_mm256_setzero_si256(), a);
  }
  template <int S>
  H5TOXDS_TARGET_AVX2 static void shiftRight(Vec& r, const Vec& a) {
    r = _mm256_srli_epi16(a, S);
  }
  template <int S>
  H5TOXDS_TARGET_AVX2 static void shiftLeft(Vec& r, const Vec& a) {
    r = _mm256_slli_epi16(a, S);
  }
  template <int W>
  H5TOXDS_TARGET_AVX2 static void zipLo(Vec& r, const Vec& a, const Vec& b) {
    static_assert(W == 8 || W == 16 || W == 32, "zips of bytes, pairs and quads");
    if constexpr (W == 8) r = _mm256_unpacklo_epi8(a, b);
    if constexpr (W == 16) r = _mm256_unpacklo_epi16(a, b);
    if constexpr (W == 32) r = _mm256_unpacklo_epi32(a, b);
  }
  template <int W>
  H5TOXDS_TARGET_AVX2 static void zipHi(Vec& r, const Vec& a, const Vec& b) {
    static_assert(W == 8 || W == 16 || W == 32, "zips of bytes, pairs and quads");
    if constexpr (W == 8) r = _mm256_unpackhi_epi8(a, b);
    if constexpr (W == 16) r = _mm256_unpackhi_epi16(a, b);
    if constexpr (W == 32) r = _mm256_unpackhi_epi32(a, b);
  }
  // The lower lanes of the results, in order, make the first 16 * count
  // bytes at dst; the upper lanes the next 16 * count.
  H5TOXDS_TARGET_AVX2 static void storeInOrder(uint8_t* dst, const Vec* v, uint64_t count) {
    const uint64_t half = 16 * count;
    for (uint64_t x = 0; x < count / 2; ++x) {
      store(dst + 32 * x, _mm256_permute2x128_si256(v[2 * x], v[2 * x + 1], 0x20));
      store(dst + half + 32 * x, _mm256_permute2x128_si256(v[2 * x], v[2 * x + 1], 0x31));
    }
  }
};

#endif  // H5TOXDS_X86_64

#ifdef H5TOXDS_ARM64

struct NeonOps {
  using Vec = uint8x16_t;
  using Narrower = void;
  static constexpr uint64_t kBytes = 16;

  static void load(Vec& v, const uint8_t* p) { v = vld1q_u8(p); }
  static void store(uint8_t* p, const Vec& v) { vst1q_u8(p, v); }
  static void splat(Vec& v, uint8_t byte) { v = vdupq_n_u8(byte); }
  static void bitAnd(Vec& r, const Vec& a, const Vec& b) { r = vandq_u8(a, b); }
  static void bitOr(Vec& r, const Vec& a, const Vec& b) { r = vorrq_u8(a, b); }
  static void bitXor(Vec& r, const Vec& a, const Vec& b) { r = veorq_u8(a, b); }
  static void signFill8(Vec& r, const Vec& a) {
    r = vreinterpretq_u8_s8(vshrq_n_s8(vreinterpretq_s8_u8(a), 7));
  }
  template <int S>
  static void shiftRight(Vec& r, const Vec& a) {
    r = vshrq_n_u8(a, S);
  }
  template <int S>
  static void shiftLeft(Vec& r, const Vec& a) {
    r = vshlq_n_u8(a, S);
  }
  template <int W>
  static void zipLo(Vec& r, const Vec& a, const Vec& b) {
    static_assert(W == 8 || W == 16 || W == 32, "zips of bytes, pairs and quads");
    if constexpr (W == 8) r = vzip1q_u8(a, b);
    if constexpr (W == 16) {
      r = vreinterpretq_u8_u16(vzip1q_u16(vreinterpretq_u16_u8(a), vreinterpretq_u16_u8(b)));
    }
    if constexpr (W == 32) {
      r = vreinterpretq_u8_u32(vzip1q_u32(vreinterpretq_u32_u8(a), vreinterpretq_u32_u8(b)));
    }
  }
  template <int W>
  static void zipHi(Vec& r, const Vec& a, const Vec& b) {
    static_assert(W == 8 || W == 16 || W == 32, "zips of bytes, pairs and quads");
    if constexpr (W == 8) r = vzip2q_u8(a, b);
    if constexpr (W == 16) {
      r = vreinterpretq_u8_u16(vzip2q_u16(vreinterpretq_u16_u8(a), vreinterpretq_u16_u8(b)));
    }
    if constexpr (W == 32) {
      r = vreinterpretq_u8_u32(vzip2q_u32(vreinterpretq_u32_u8(a), vreinterpretq_u32_u8(b)));
    }
  }
  static void storeInOrder(uint8_t* dst, const Vec* v, uint64_t count) {
    for (uint64_t x = 0; x < count; ++x) store(dst + kBytes * x, v[x]);
  }
};

#endif  // H5TOXDS_ARM64

}  // namespace h5toxds
