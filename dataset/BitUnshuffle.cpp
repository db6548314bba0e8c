#include "dataset/BitUnshuffle.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "reader/bytes/ReaderError.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define H5TOXDS_X86 1
#define H5TOXDS_AVX2 __attribute__((target("avx2")))
#endif

namespace h5toxds {

// How a block is undone. The 8 rows 8j..8j+7 of a block, read at one byte
// column c, form an 8x8 bit matrix M with M[i][m] = bit m of row byte i = bit
// i of byte j of element 8c + m. Its transpose, read by rows, is byte j of
// the elements 8c..8c+7. The scalar kernel transposes each column's matrix in
// a 64-bit word and writes the 8 bytes to their elements.
//
// The vector kernels work on 16 or 32 columns at once in two passes. The
// first transposes the bit matrices of all columns in place across the 8 row
// registers (three rounds of exchanging bit groups between pairs of rows),
// then transposes the 8 rows' bytes, which leaves byte j of the elements in
// order: the byte plane j. For 1-byte elements the planes are the output;
// otherwise they go to a scratch block and the second pass interleaves the k
// planes into elements.

namespace {

// The filter's default block: kTargetBlockBytes of elements, rounded down to
// a multiple of kBlockMultiple, at least kMinDefaultBlock elements.
constexpr uint64_t kTargetBlockBytes = 8192;
constexpr uint64_t kBlockMultiple = 8;
constexpr uint64_t kMinDefaultBlock = 128;

// Byte planes of blocks up to this size are kept on the stack; default blocks
// are 8 KiB, or 128 elements for elements wider than 64 bytes.
constexpr uint64_t kStackScratchSize = 16384;

// Undoes one block of `n` elements (a multiple of 8) of `k` bytes from `in`
// to `out`; `scratch` holds n * k bytes where the kernel needs them.
using BlockKernel = void (*)(const uint8_t* in, uint8_t* out, uint8_t* scratch, uint64_t n,
                             uint64_t k);

// Transposes the 8x8 bit matrix whose row r is byte r of `x`: bit c of byte
// r moves to bit r of byte c. Each round exchanges the off-diagonal blocks of
// the 2x2, then 4x4, then 8x8 sub-matrices.
inline uint64_t transposeBits8x8(uint64_t x) {
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  return x;
}

// Byte j of the elements 8c..8c+7, as bytes 0..7 of the result, from the 8
// rows of `rowBytes` bytes at `rows` that hold the bits of byte j.
inline uint64_t elementBytesOfColumn(const uint8_t* rows, uint64_t rowBytes, uint64_t c) {
  uint64_t word = 0;
  for (uint64_t i = 0; i < 8; ++i) word |= uint64_t{rows[i * rowBytes + c]} << (8 * i);
  return transposeBits8x8(word);
}

void scalarBlock(const uint8_t* in, uint8_t* out, uint8_t* /*scratch*/, uint64_t n, uint64_t k) {
  const uint64_t rowBytes = n / 8;
  for (uint64_t j = 0; j < k; ++j) {
    const uint8_t* rows = in + 8 * j * rowBytes;
    for (uint64_t c = 0; c < rowBytes; ++c) {
      const uint64_t bytes = elementBytesOfColumn(rows, rowBytes, c);
      uint8_t* element = out + 8 * c * k + j;
      for (uint64_t m = 0; m < 8; ++m) element[m * k] = static_cast<uint8_t>(bytes >> (8 * m));
    }
  }
}

// Columns `from` onwards of the byte plane at `plane`, one at a time.
[[maybe_unused]] void planeColumnsScalar(const uint8_t* rows, uint64_t rowBytes, uint64_t from,
                                         uint8_t* plane) {
  for (uint64_t c = from; c < rowBytes; ++c) {
    const uint64_t bytes = elementBytesOfColumn(rows, rowBytes, c);
    for (uint64_t m = 0; m < 8; ++m) plane[8 * c + m] = static_cast<uint8_t>(bytes >> (8 * m));
  }
}

// Elements `from` onwards of the block, from its k byte planes of n bytes.
[[maybe_unused]] void interleaveScalar(const uint8_t* planes, uint64_t n, uint64_t k, uint64_t from,
                                       uint8_t* out) {
  for (uint64_t e = from; e < n; ++e) {
    for (uint64_t j = 0; j < k; ++j) out[e * k + j] = planes[j * n + e];
  }
}

#ifdef H5TOXDS_X86

// --- SSE2: 16 columns, 128 elements of a plane, at a time --------------------

inline __m128i load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store128(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// One round of the bit transpose between rows a (index bit S clear) and b:
// bits m of b with m & S clear trade places with bits m + S of a. `low`
// selects those bits m in every byte; 16-bit shifts stay within the bytes
// once masked.
template <int S>
inline void exchangeBits(__m128i& a, __m128i& b, __m128i low) {
  const __m128i t = _mm_and_si128(_mm_xor_si128(_mm_srli_epi16(a, S), b), low);
  b = _mm_xor_si128(b, t);
  a = _mm_xor_si128(a, _mm_slli_epi16(t, S));
}

inline void transposeBitsOfRows(__m128i r[8]) {
  const __m128i low1 = _mm_set1_epi8(0x55), low2 = _mm_set1_epi8(0x33);
  const __m128i low4 = _mm_set1_epi8(0x0F);
  exchangeBits<1>(r[0], r[1], low1);
  exchangeBits<1>(r[2], r[3], low1);
  exchangeBits<1>(r[4], r[5], low1);
  exchangeBits<1>(r[6], r[7], low1);
  exchangeBits<2>(r[0], r[2], low2);
  exchangeBits<2>(r[1], r[3], low2);
  exchangeBits<2>(r[4], r[6], low2);
  exchangeBits<2>(r[5], r[7], low2);
  exchangeBits<4>(r[0], r[4], low4);
  exchangeBits<4>(r[1], r[5], low4);
  exchangeBits<4>(r[2], r[6], low4);
  exchangeBits<4>(r[3], r[7], low4);
}

// Byte transpose of 8 rows of 16 bytes: g[x] holds byte columns 2x and 2x+1,
// each as bytes of rows 0..7.
inline void transposeBytes8(const __m128i r[8], __m128i g[8]) {
  const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpackhi_epi8(r[0], r[1]);
  const __m128i b0 = _mm_unpacklo_epi8(r[2], r[3]), b1 = _mm_unpackhi_epi8(r[2], r[3]);
  const __m128i c0 = _mm_unpacklo_epi8(r[4], r[5]), c1 = _mm_unpackhi_epi8(r[4], r[5]);
  const __m128i d0 = _mm_unpacklo_epi8(r[6], r[7]), d1 = _mm_unpackhi_epi8(r[6], r[7]);
  const __m128i e0 = _mm_unpacklo_epi16(a0, b0), e1 = _mm_unpackhi_epi16(a0, b0);
  const __m128i e2 = _mm_unpacklo_epi16(a1, b1), e3 = _mm_unpackhi_epi16(a1, b1);
  const __m128i f0 = _mm_unpacklo_epi16(c0, d0), f1 = _mm_unpackhi_epi16(c0, d0);
  const __m128i f2 = _mm_unpacklo_epi16(c1, d1), f3 = _mm_unpackhi_epi16(c1, d1);
  g[0] = _mm_unpacklo_epi32(e0, f0);
  g[1] = _mm_unpackhi_epi32(e0, f0);
  g[2] = _mm_unpacklo_epi32(e1, f1);
  g[3] = _mm_unpackhi_epi32(e1, f1);
  g[4] = _mm_unpacklo_epi32(e2, f2);
  g[5] = _mm_unpackhi_epi32(e2, f2);
  g[6] = _mm_unpacklo_epi32(e3, f3);
  g[7] = _mm_unpackhi_epi32(e3, f3);
}

// Columns `from` onwards of one byte plane.
void planeSse2(const uint8_t* rows, uint64_t rowBytes, uint64_t from, uint8_t* plane) {
  uint64_t c = from;
  for (; c + 16 <= rowBytes; c += 16) {
    __m128i r[8], g[8];
    for (uint64_t i = 0; i < 8; ++i) r[i] = load128(rows + i * rowBytes + c);
    transposeBitsOfRows(r);
    transposeBytes8(r, g);
    for (uint64_t x = 0; x < 8; ++x) store128(plane + 8 * c + 16 * x, g[x]);
  }
  planeColumnsScalar(rows, rowBytes, c, plane);
}

// Elements `from` onwards of the block from its byte planes, 16 at a time for
// elements of 2, 4 and 8 bytes.
void interleaveSse2(const uint8_t* planes, uint64_t n, uint64_t k, uint64_t from, uint8_t* out) {
  uint64_t e = from;
  if (k == 2) {
    for (; e + 16 <= n; e += 16) {
      const __m128i p0 = load128(planes + e), p1 = load128(planes + n + e);
      store128(out + 2 * e, _mm_unpacklo_epi8(p0, p1));
      store128(out + 2 * e + 16, _mm_unpackhi_epi8(p0, p1));
    }
  } else if (k == 4) {
    for (; e + 16 <= n; e += 16) {
      const __m128i p0 = load128(planes + e), p1 = load128(planes + n + e);
      const __m128i p2 = load128(planes + 2 * n + e), p3 = load128(planes + 3 * n + e);
      const __m128i a0 = _mm_unpacklo_epi8(p0, p1), a1 = _mm_unpackhi_epi8(p0, p1);
      const __m128i b0 = _mm_unpacklo_epi8(p2, p3), b1 = _mm_unpackhi_epi8(p2, p3);
      store128(out + 4 * e, _mm_unpacklo_epi16(a0, b0));
      store128(out + 4 * e + 16, _mm_unpackhi_epi16(a0, b0));
      store128(out + 4 * e + 32, _mm_unpacklo_epi16(a1, b1));
      store128(out + 4 * e + 48, _mm_unpackhi_epi16(a1, b1));
    }
  } else if (k == 8) {
    // Eight planes are eight rows: the same byte transpose as in a plane.
    for (; e + 16 <= n; e += 16) {
      __m128i p[8], g[8];
      for (uint64_t j = 0; j < 8; ++j) p[j] = load128(planes + j * n + e);
      transposeBytes8(p, g);
      for (uint64_t x = 0; x < 8; ++x) store128(out + 8 * e + 16 * x, g[x]);
    }
  }
  interleaveScalar(planes, n, k, e, out);
}

void sse2Block(const uint8_t* in, uint8_t* out, uint8_t* scratch, uint64_t n, uint64_t k) {
  const uint64_t rowBytes = n / 8;
  uint8_t* planes = k == 1 ? out : scratch;
  for (uint64_t j = 0; j < k; ++j) planeSse2(in + 8 * j * rowBytes, rowBytes, 0, planes + j * n);
  if (k > 1) interleaveSse2(planes, n, k, 0, out);
}

// --- AVX2: 32 columns, 256 elements of a plane, at a time --------------------
//
// The unpack instructions work within each 128-bit lane, so every result
// holds in its upper lane what the SSE2 code would compute for the second 16
// columns (or elements); storeLaneOrdered puts the lanes back in order.

H5TOXDS_AVX2 inline __m256i load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
H5TOXDS_AVX2 inline void store256(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Stores `count` (even) results whose lower lanes, in order, make the first
// 16 * count bytes at `dst` and whose upper lanes make the next 16 * count.
H5TOXDS_AVX2 inline void storeLaneOrdered(uint8_t* dst, const __m256i* v, uint64_t count) {
  const uint64_t half = 16 * count;
  for (uint64_t x = 0; x < count / 2; ++x) {
    store256(dst + 32 * x, _mm256_permute2x128_si256(v[2 * x], v[2 * x + 1], 0x20));
    store256(dst + half + 32 * x, _mm256_permute2x128_si256(v[2 * x], v[2 * x + 1], 0x31));
  }
}

template <int S>
H5TOXDS_AVX2 inline void exchangeBits(__m256i& a, __m256i& b, __m256i low) {
  const __m256i t = _mm256_and_si256(_mm256_xor_si256(_mm256_srli_epi16(a, S), b), low);
  b = _mm256_xor_si256(b, t);
  a = _mm256_xor_si256(a, _mm256_slli_epi16(t, S));
}

H5TOXDS_AVX2 inline void transposeBitsOfRows(__m256i r[8]) {
  const __m256i low1 = _mm256_set1_epi8(0x55), low2 = _mm256_set1_epi8(0x33);
  const __m256i low4 = _mm256_set1_epi8(0x0F);
  exchangeBits<1>(r[0], r[1], low1);
  exchangeBits<1>(r[2], r[3], low1);
  exchangeBits<1>(r[4], r[5], low1);
  exchangeBits<1>(r[6], r[7], low1);
  exchangeBits<2>(r[0], r[2], low2);
  exchangeBits<2>(r[1], r[3], low2);
  exchangeBits<2>(r[4], r[6], low2);
  exchangeBits<2>(r[5], r[7], low2);
  exchangeBits<4>(r[0], r[4], low4);
  exchangeBits<4>(r[1], r[5], low4);
  exchangeBits<4>(r[2], r[6], low4);
  exchangeBits<4>(r[3], r[7], low4);
}

H5TOXDS_AVX2 inline void transposeBytes8(const __m256i r[8], __m256i g[8]) {
  const __m256i a0 = _mm256_unpacklo_epi8(r[0], r[1]), a1 = _mm256_unpackhi_epi8(r[0], r[1]);
  const __m256i b0 = _mm256_unpacklo_epi8(r[2], r[3]), b1 = _mm256_unpackhi_epi8(r[2], r[3]);
  const __m256i c0 = _mm256_unpacklo_epi8(r[4], r[5]), c1 = _mm256_unpackhi_epi8(r[4], r[5]);
  const __m256i d0 = _mm256_unpacklo_epi8(r[6], r[7]), d1 = _mm256_unpackhi_epi8(r[6], r[7]);
  const __m256i e0 = _mm256_unpacklo_epi16(a0, b0), e1 = _mm256_unpackhi_epi16(a0, b0);
  const __m256i e2 = _mm256_unpacklo_epi16(a1, b1), e3 = _mm256_unpackhi_epi16(a1, b1);
  const __m256i f0 = _mm256_unpacklo_epi16(c0, d0), f1 = _mm256_unpackhi_epi16(c0, d0);
  const __m256i f2 = _mm256_unpacklo_epi16(c1, d1), f3 = _mm256_unpackhi_epi16(c1, d1);
  g[0] = _mm256_unpacklo_epi32(e0, f0);
  g[1] = _mm256_unpackhi_epi32(e0, f0);
  g[2] = _mm256_unpacklo_epi32(e1, f1);
  g[3] = _mm256_unpackhi_epi32(e1, f1);
  g[4] = _mm256_unpacklo_epi32(e2, f2);
  g[5] = _mm256_unpackhi_epi32(e2, f2);
  g[6] = _mm256_unpacklo_epi32(e3, f3);
  g[7] = _mm256_unpackhi_epi32(e3, f3);
}

H5TOXDS_AVX2 void planeAvx2(const uint8_t* rows, uint64_t rowBytes, uint8_t* plane) {
  uint64_t c = 0;
  for (; c + 32 <= rowBytes; c += 32) {
    __m256i r[8], g[8];
    for (uint64_t i = 0; i < 8; ++i) r[i] = load256(rows + i * rowBytes + c);
    transposeBitsOfRows(r);
    transposeBytes8(r, g);
    storeLaneOrdered(plane + 8 * c, g, 8);
  }
  planeSse2(rows, rowBytes, c, plane);
}

H5TOXDS_AVX2 void interleaveAvx2(const uint8_t* planes, uint64_t n, uint64_t k, uint8_t* out) {
  uint64_t e = 0;
  if (k == 2) {
    for (; e + 32 <= n; e += 32) {
      const __m256i p0 = load256(planes + e), p1 = load256(planes + n + e);
      const __m256i v[2] = {_mm256_unpacklo_epi8(p0, p1), _mm256_unpackhi_epi8(p0, p1)};
      storeLaneOrdered(out + 2 * e, v, 2);
    }
  } else if (k == 4) {
    for (; e + 32 <= n; e += 32) {
      const __m256i p0 = load256(planes + e), p1 = load256(planes + n + e);
      const __m256i p2 = load256(planes + 2 * n + e), p3 = load256(planes + 3 * n + e);
      const __m256i a0 = _mm256_unpacklo_epi8(p0, p1), a1 = _mm256_unpackhi_epi8(p0, p1);
      const __m256i b0 = _mm256_unpacklo_epi8(p2, p3), b1 = _mm256_unpackhi_epi8(p2, p3);
      const __m256i v[4] = {_mm256_unpacklo_epi16(a0, b0), _mm256_unpackhi_epi16(a0, b0),
                            _mm256_unpacklo_epi16(a1, b1), _mm256_unpackhi_epi16(a1, b1)};
      storeLaneOrdered(out + 4 * e, v, 4);
    }
  } else if (k == 8) {
    for (; e + 32 <= n; e += 32) {
      __m256i p[8], g[8];
      for (uint64_t j = 0; j < 8; ++j) p[j] = load256(planes + j * n + e);
      transposeBytes8(p, g);
      storeLaneOrdered(out + 8 * e, g, 8);
    }
  }
  interleaveSse2(planes, n, k, e, out);
}

H5TOXDS_AVX2 void avx2Block(const uint8_t* in, uint8_t* out, uint8_t* scratch, uint64_t n,
                            uint64_t k) {
  const uint64_t rowBytes = n / 8;
  uint8_t* planes = k == 1 ? out : scratch;
  for (uint64_t j = 0; j < k; ++j) planeAvx2(in + 8 * j * rowBytes, rowBytes, planes + j * n);
  if (k > 1) interleaveAvx2(planes, n, k, out);
}

#endif  // H5TOXDS_X86

// Cuts the elements into the filter's blocks and has `kernel` undo each; the
// last (count mod 8) elements are copied.
void unshuffleBlocks(BlockKernel kernel, bool needsScratch, const char* in, char* out,
                     uint64_t count, uint64_t k, uint64_t block) {
  if (k == 0) throw Damaged("bitshuffle data: element size of 0 bytes");
  if (block == 0) block = bitshuffleDefaultBlock(k);
  if (block % kBlockMultiple != 0) {
    throw Damaged("bitshuffle data: block of " + std::to_string(block) +
                  " elements, not a multiple of " + std::to_string(kBlockMultiple));
  }
  const uint64_t wholeBlocks = count / block;
  const uint64_t lastBlock = count % block - count % kBlockMultiple;
  const uint64_t tail = count % kBlockMultiple;

  const uint64_t largest = (wholeBlocks > 0 ? block : lastBlock) * k;
  alignas(32) uint8_t stackScratch[kStackScratchSize];
  std::unique_ptr<uint8_t[]> heapScratch;
  uint8_t* scratch = stackScratch;
  if (needsScratch && k > 1 && largest > kStackScratchSize) {
    heapScratch.reset(new uint8_t[largest]);
    scratch = heapScratch.get();
  }

  const uint8_t* from = reinterpret_cast<const uint8_t*>(in);
  uint8_t* to = reinterpret_cast<uint8_t*>(out);
  const uint64_t blockBytes = block * k;
  for (uint64_t b = 0; b < wholeBlocks; ++b) {
    kernel(from, to, scratch, block, k);
    from += blockBytes;
    to += blockBytes;
  }
  if (lastBlock > 0) {
    kernel(from, to, scratch, lastBlock, k);
    from += lastBlock * k;
    to += lastBlock * k;
  }
  if (tail > 0) std::memcpy(to, from, tail * k);
}

using Unshuffle = void (*)(const char*, char*, uint64_t, uint64_t, uint64_t);

Unshuffle fastestKernel() {
  return bitunshuffle::avx2Supported() ? bitunshuffle::avx2 : bitunshuffle::sse2;
}

}  // namespace

uint64_t bitshuffleDefaultBlock(uint64_t elementSize) {
  const uint64_t block = kTargetBlockBytes / elementSize / kBlockMultiple * kBlockMultiple;
  return block > kMinDefaultBlock ? block : kMinDefaultBlock;
}

void bitUnshuffle(const char* in, char* out, uint64_t elementCount, uint64_t elementSize,
                  uint64_t blockElements) {
  static const Unshuffle kernel = fastestKernel();
  kernel(in, out, elementCount, elementSize, blockElements);
}

namespace bitunshuffle {

void scalar(const char* in, char* out, uint64_t elementCount, uint64_t elementSize,
            uint64_t blockElements) {
  unshuffleBlocks(scalarBlock, false, in, out, elementCount, elementSize, blockElements);
}

#ifdef H5TOXDS_X86

void sse2(const char* in, char* out, uint64_t elementCount, uint64_t elementSize,
          uint64_t blockElements) {
  unshuffleBlocks(sse2Block, true, in, out, elementCount, elementSize, blockElements);
}

void avx2(const char* in, char* out, uint64_t elementCount, uint64_t elementSize,
          uint64_t blockElements) {
  unshuffleBlocks(avx2Block, true, in, out, elementCount, elementSize, blockElements);
}

bool avx2Supported() {
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return supported;
}

#else  // Other processors: the vector kernels fall back to the scalar one.

void sse2(const char* in, char* out, uint64_t elementCount, uint64_t elementSize,
          uint64_t blockElements) {
  scalar(in, out, elementCount, elementSize, blockElements);
}

void avx2(const char* in, char* out, uint64_t elementCount, uint64_t elementSize,
          uint64_t blockElements) {
  scalar(in, out, elementCount, elementSize, blockElements);
}

bool avx2Supported() {
  return false;
}

#endif  // H5TOXDS_X86

}  // namespace bitunshuffle

}  // namespace h5toxds
