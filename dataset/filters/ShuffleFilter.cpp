#include "dataset/filters/ShuffleFilter.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "dataset/filters/StoredChunk.h"
#include "reader/bytes/ReaderError.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace h5toxds {

namespace {

constexpr size_t kElementSizeValue = 0;

// Elements un-transposed per step of the tiled loop: one cache line of each
// plane.
constexpr uint64_t kTile = 64;

// Elements are un-transposed and told to the progress in blocks of this
// many bytes of output, so that the caller works on each while it is in the
// cache.
constexpr uint64_t kProgressBlock = 16384;

// Elements [from, to) of `count`.
void unshuffleTiled(const unsigned char* in, unsigned char* out, uint64_t count, uint64_t size,
                    uint64_t from, uint64_t to) {
  for (uint64_t start = from; start < to; start += kTile) {
    const uint64_t end = to - start < kTile ? to : start + kTile;
    for (uint64_t j = 0; j < size; ++j) {
      const unsigned char* plane = in + j * count;
      for (uint64_t i = start; i < end; ++i) out[i * size + j] = plane[i];
    }
  }
}

#if defined(__SSE2__)
// 16 elements per step: the planes' bytes interleaved by the unpack
// instructions, byte pairs first, then pairs of pairs.
inline __m128i load(const unsigned char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
inline void store(unsigned char* at, __m128i value) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), value);
}

// Elements [first, last) of `count`, in steps of 16 from `first`; returns
// the first element not done.
uint64_t unshuffle2(const unsigned char* in, unsigned char* out, uint64_t count, uint64_t first,
                    uint64_t last) {
  const unsigned char* p0 = in;
  const unsigned char* p1 = in + count;
  uint64_t i = first;
  for (; i + 16 <= last; i += 16) {
    const __m128i a = load(p0 + i), b = load(p1 + i);
    store(out + 2 * i, _mm_unpacklo_epi8(a, b));
    store(out + 2 * i + 16, _mm_unpackhi_epi8(a, b));
  }
  return i;
}

uint64_t unshuffle4(const unsigned char* in, unsigned char* out, uint64_t count, uint64_t first,
                    uint64_t last) {
  uint64_t i = first;
  for (; i + 16 <= last; i += 16) {
    const __m128i a = load(in + i), b = load(in + count + i);
    const __m128i c = load(in + 2 * count + i), d = load(in + 3 * count + i);
    const __m128i abLow = _mm_unpacklo_epi8(a, b), abHigh = _mm_unpackhi_epi8(a, b);
    const __m128i cdLow = _mm_unpacklo_epi8(c, d), cdHigh = _mm_unpackhi_epi8(c, d);
    unsigned char* to = out + 4 * i;
    store(to, _mm_unpacklo_epi16(abLow, cdLow));
    store(to + 16, _mm_unpackhi_epi16(abLow, cdLow));
    store(to + 32, _mm_unpacklo_epi16(abHigh, cdHigh));
    store(to + 48, _mm_unpackhi_epi16(abHigh, cdHigh));
  }
  return i;
}

uint64_t unshuffle8(const unsigned char* in, unsigned char* out, uint64_t count, uint64_t first,
                    uint64_t last) {
  uint64_t i = first;
  for (; i + 16 <= last; i += 16) {
    __m128i p[8];
    for (uint64_t j = 0; j < 8; ++j) p[j] = load(in + j * count + i);
    // Bytes 0-3 and 4-7 of each element, as 32-bit lanes of four elements.
    __m128i low[4], high[4];
    for (uint64_t half = 0; half < 2; ++half) {
      const __m128i* q = p + 4 * half;
      const __m128i l01 = _mm_unpacklo_epi8(q[0], q[1]), h01 = _mm_unpackhi_epi8(q[0], q[1]);
      const __m128i l23 = _mm_unpacklo_epi8(q[2], q[3]), h23 = _mm_unpackhi_epi8(q[2], q[3]);
      __m128i* lanes = half == 0 ? low : high;
      lanes[0] = _mm_unpacklo_epi16(l01, l23);
      lanes[1] = _mm_unpackhi_epi16(l01, l23);
      lanes[2] = _mm_unpacklo_epi16(h01, h23);
      lanes[3] = _mm_unpackhi_epi16(h01, h23);
    }
    unsigned char* to = out + 8 * i;
    for (uint64_t k = 0; k < 4; ++k) {
      store(to + 32 * k, _mm_unpacklo_epi32(low[k], high[k]));
      store(to + 32 * k + 16, _mm_unpackhi_epi32(low[k], high[k]));
    }
  }
  return i;
}
#endif

}  // namespace

ShuffleFilter::ShuffleFilter(const std::vector<uint32_t>& clientData) {
  if (clientData.size() <= kElementSizeValue) {
    throw Damaged("shuffle filter: no element size in the client data");
  }
  elementSize = clientData[kElementSizeValue];
  if (elementSize == 0) throw Damaged("shuffle filter: element size 0 in the client data");
}

void ShuffleFilter::unshuffleReference(const unsigned char* in, unsigned char* out, uint64_t count,
                                       uint64_t size) {
  for (uint64_t i = 0; i < count; ++i) {
    for (uint64_t j = 0; j < size; ++j) out[i * size + j] = in[j * count + i];
  }
}

void ShuffleFilter::unshuffle(const unsigned char* in, unsigned char* out, uint64_t count,
                              uint64_t size) {
  unshuffleRange(in, out, count, size, 0, count);
}

void ShuffleFilter::unshuffleRange(const unsigned char* in, unsigned char* out, uint64_t count,
                                   uint64_t size, uint64_t from, uint64_t to) {
  uint64_t done = from;
#if defined(__SSE2__)
  if (size == 2) done = unshuffle2(in, out, count, from, to);
  if (size == 4) done = unshuffle4(in, out, count, from, to);
  if (size == 8) done = unshuffle8(in, out, count, from, to);
#endif
  unshuffleTiled(in, out, count, size, done, to);
}

uint64_t ShuffleFilter::decode(const char* in, uint64_t inSize, char* out, uint64_t capacity) {
  return decodeWithProgress(in, inSize, out, capacity, {});
}

uint64_t ShuffleFilter::decodeWithProgress(const char* in, uint64_t inSize, char* out,
                                           uint64_t capacity, const DecodeProgress& progress) {
  const StoredChunk chunk(in, inSize, "shuffle chunk");
  if (inSize > capacity) {
    chunk.damaged("stored size of " + std::to_string(inSize) + " bytes exceeds the " +
                  std::to_string(capacity) + " bytes of the chunk");
  }
  const uint64_t count = inSize / elementSize;
  if (elementSize == 1 || count <= 1) {
    if (inSize > 0) std::memcpy(out, in, inSize);
    return inSize;
  }
  const uint64_t planes = count * elementSize;
  // Blocks of whole elements, a multiple of 16 of them.
  const uint64_t step = std::max<uint64_t>(16, kProgressBlock / elementSize / 16 * 16);
  for (uint64_t from = 0; from < count; from += step) {
    const uint64_t to = std::min(count, from + step);
    unshuffleRange(reinterpret_cast<const unsigned char*>(in),
                   reinterpret_cast<unsigned char*>(out), count, elementSize, from, to);
    progress(to * elementSize);
  }
  if (inSize > planes) std::memcpy(out + planes, in + planes, inSize - planes);
  return inSize;
}

}  // namespace h5toxds
