/*
 * Turns byte planes back into whole elements. decode checks the input size against the capacity,
 * copies chunks that have nothing to interleave, and otherwise hands the whole elements to
 * unshuffle before appending the leftover bytes. In unshuffle an SSE2 kernel, where one is
 * compiled in for the element size, takes elements in groups of 16 and returns how many it
 * finished; the tiled loop continues from that index, or does everything when no kernel ran.
 */
#include "dataset/filters/ShuffleFilter.h"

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

// Handles elements `from` to count - 1. The plane stride stays the full `count`, so both pointers
// must be the chunk's start even when a kernel has done a prefix.
void unshuffleTiled(const unsigned char* in, unsigned char* out, uint64_t count, uint64_t size,
                    uint64_t from) {
  for (uint64_t start = from; start < count; start += kTile) {
    // Comparing the remainder clips the last tile without overflowing start + kTile: count 100
    // gives tiles 0-63 and 64-99.
    const uint64_t end = count - start < kTile ? count : start + kTile;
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
  // Unaligned, because plane j starts at j * count, which need not be a multiple of 16.
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
inline void store(unsigned char* at, __m128i value) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), value);
}

uint64_t unshuffle2(const unsigned char* in, unsigned char* out, uint64_t count) {
  const unsigned char* p0 = in;
  const unsigned char* p1 = in + count;
  uint64_t i = 0;
  // A last group of fewer than 16 is left to the caller, since a full load would run into the next
  // plane or past the input: count 35 returns 32.
  for (; i + 16 <= count; i += 16) {
    const __m128i a = load(p0 + i), b = load(p1 + i);
    store(out + 2 * i, _mm_unpacklo_epi8(a, b));
    store(out + 2 * i + 16, _mm_unpackhi_epi8(a, b));
  }
  return i;
}

uint64_t unshuffle4(const unsigned char* in, unsigned char* out, uint64_t count) {
  uint64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i a = load(in + i), b = load(in + count + i);
    const __m128i c = load(in + 2 * count + i), d = load(in + 3 * count + i);
    // abLow holds a0 b0 a1 b1 and so on, cdLow c0 d0 c1 d1; joining their 16-bit pairs gives a0 b0
    // c0 d0, element 0 whole. The low halves carry elements 0-7 of the group and the high halves
    // 8-15, which fixes the order of the stores.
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

uint64_t unshuffle8(const unsigned char* in, unsigned char* out, uint64_t count) {
  uint64_t i = 0;
  for (; i + 16 <= count; i += 16) {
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
      // low[k] and high[k] hold the two halves of elements 4k to 4k + 3 of the group: k = 1 fills
      // bytes 32-63 with elements 4-7.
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
    // With count 3 and size 2, element 1 takes in[1] and in[4].
    for (uint64_t j = 0; j < size; ++j) out[i * size + j] = in[j * count + i];
  }
}

void ShuffleFilter::unshuffle(const unsigned char* in, unsigned char* out, uint64_t count,
                              uint64_t size) {
  uint64_t done = 0;
#if defined(__SSE2__)
  if (size == 2) done = unshuffle2(in, out, count);
  if (size == 4) done = unshuffle4(in, out, count);
  if (size == 8) done = unshuffle8(in, out, count);
#endif
  unshuffleTiled(in, out, count, size, done);
}

uint64_t ShuffleFilter::decode(const char* in, uint64_t inSize, char* out, uint64_t capacity) {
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
  unshuffle(reinterpret_cast<const unsigned char*>(in), reinterpret_cast<unsigned char*>(out),
            count, elementSize);
  // 11 bytes of 4-byte elements give count 2 and planes 8, so the last 3 bytes are copied here.
  if (inSize > planes) std::memcpy(out + planes, in + planes, inSize - planes);
  return inSize;
}

}  // namespace h5toxds
