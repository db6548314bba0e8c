#include "dataset/filters/ShuffleFilter.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "dataset/PlaneInterleave.h"
#include "dataset/VectorOps.h"
#include "dataset/filters/StoredChunk.h"
#include "reader/bytes/ReaderError.h"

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

// The vector kernels: elements [from, to) of 2, 4 and 8 bytes as many as
// whole registers cover, the rest by the tiled loop.
template <typename O>
inline void vectorUnshuffle(const unsigned char* in, unsigned char* out, uint64_t count,
                            uint64_t size, uint64_t from, uint64_t to) {
  unshuffleTiled(in, out, count, size, interleavePlanes<O>(in, count, size, from, to, out), to);
}

void scalarUnshuffleRange(const unsigned char* in, unsigned char* out, uint64_t count,
                          uint64_t size, uint64_t from, uint64_t to) {
  unshuffleTiled(in, out, count, size, from, to);
}

// 4-byte elements [from, to), each then stored saturated: read as a 32-bit
// integer of the processor's order, v | (v >> 31).
void saturatedTiled(const unsigned char* in, unsigned char* out, uint64_t count, uint64_t from,
                    uint64_t to) {
  unshuffleTiled(in, out, count, 4, from, to);
  for (uint64_t i = from; i < to; ++i) {
    int32_t v;
    std::memcpy(&v, out + 4 * i, 4);
    v |= v >> 31;
    std::memcpy(out + 4 * i, &v, 4);
  }
}

// The saturating vector kernels: as many 4-byte elements as whole registers
// cover, saturated in the registers they are stored from, the rest by the
// tiled loop.
template <typename O>
inline void vectorUnshuffleSaturated(const unsigned char* in, unsigned char* out, uint64_t count,
                                     uint64_t from, uint64_t to) {
  saturatedTiled(in, out, count, interleavePlanes<O, true>(in, count, 4, from, to, out), to);
}

#ifdef H5TOXDS_X86_64
H5TOXDS_KERNEL_ENTRY void x86Sse2UnshuffleRange(const unsigned char* in, unsigned char* out,
                                                uint64_t count, uint64_t size, uint64_t from,
                                                uint64_t to) {
  vectorUnshuffle<Sse2Ops>(in, out, count, size, from, to);
}
H5TOXDS_KERNEL_ENTRY void x86Sse2UnshuffleSaturated(const unsigned char* in, unsigned char* out,
                                                    uint64_t count, uint64_t from, uint64_t to) {
  vectorUnshuffleSaturated<Sse2Ops>(in, out, count, from, to);
}
H5TOXDS_KERNEL_ENTRY H5TOXDS_TARGET_AVX2 void x86Avx2UnshuffleRange(const unsigned char* in,
                                                                    unsigned char* out,
                                                                    uint64_t count, uint64_t size,
                                                                    uint64_t from, uint64_t to) {
  vectorUnshuffle<Avx2Ops>(in, out, count, size, from, to);
  _mm256_zeroupper();  // the caller's SSE code must not pay for this kernel
}
H5TOXDS_KERNEL_ENTRY H5TOXDS_TARGET_AVX2 void x86Avx2UnshuffleSaturated(
    const unsigned char* in, unsigned char* out, uint64_t count, uint64_t from, uint64_t to) {
  vectorUnshuffleSaturated<Avx2Ops>(in, out, count, from, to);
  _mm256_zeroupper();
}
#endif

#ifdef H5TOXDS_ARM64
H5TOXDS_KERNEL_ENTRY void armNeonUnshuffleRange(const unsigned char* in, unsigned char* out,
                                                uint64_t count, uint64_t size, uint64_t from,
                                                uint64_t to) {
  vectorUnshuffle<NeonOps>(in, out, count, size, from, to);
}
H5TOXDS_KERNEL_ENTRY void armNeonUnshuffleSaturated(const unsigned char* in, unsigned char* out,
                                                    uint64_t count, uint64_t from, uint64_t to) {
  vectorUnshuffleSaturated<NeonOps>(in, out, count, from, to);
}
#endif

// Every element of the planes, by a kernel's ranged form.
template <void (*Range)(const unsigned char*, unsigned char*, uint64_t, uint64_t, uint64_t,
                        uint64_t)>
void wholeOf(const unsigned char* in, unsigned char* out, uint64_t count, uint64_t size) {
  Range(in, out, count, size, 0, count);
}

// The kernel unshuffle runs, picked once as the library is loaded.
const ShuffleFilter::UnshuffleKernel kChosen = [] {
  ShuffleFilter::UnshuffleKernel best = ShuffleFilter::unshuffleKernels()[0];
  for (const ShuffleFilter::UnshuffleKernel& k : ShuffleFilter::unshuffleKernels()) {
    if (runs(k.set)) best = k;
  }
  return best;
}();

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
  kChosen.range(in, out, count, size, 0, count);
}

void ShuffleFilter::unshuffleSaturated(const unsigned char* in, unsigned char* out, uint64_t count,
                                       uint64_t from, uint64_t to) {
  kChosen.saturated(in, out, count, from, to);
}

void ShuffleFilter::unshuffleRange(const unsigned char* in, unsigned char* out, uint64_t count,
                                   uint64_t size, uint64_t from, uint64_t to) {
  kChosen.range(in, out, count, size, from, to);
}

const std::vector<ShuffleFilter::UnshuffleKernel>& ShuffleFilter::unshuffleKernels() {
  static const std::vector<UnshuffleKernel> all = {
      {InstructionSet::kScalar, wholeOf<scalarUnshuffleRange>, scalarUnshuffleRange,
       saturatedTiled},
#ifdef H5TOXDS_X86_64
      {InstructionSet::kX86Sse2, wholeOf<x86Sse2UnshuffleRange>, x86Sse2UnshuffleRange,
       x86Sse2UnshuffleSaturated},
      {InstructionSet::kX86Avx2, wholeOf<x86Avx2UnshuffleRange>, x86Avx2UnshuffleRange,
       x86Avx2UnshuffleSaturated},
#endif
#ifdef H5TOXDS_ARM64
      {InstructionSet::kArmNeon, wholeOf<armNeonUnshuffleRange>, armNeonUnshuffleRange,
       armNeonUnshuffleSaturated},
#endif
  };
  return all;
}

uint64_t ShuffleFilter::decode(const char* in, uint64_t inSize, char* out,
                               uint64_t capacity) const {
  return decodeWithProgress(in, inSize, out, capacity, {});
}

uint64_t ShuffleFilter::decodeWithProgress(const char* in, uint64_t inSize, char* out,
                                           uint64_t capacity,
                                           const DecodeProgress& progress) const {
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
  const auto* from8 = reinterpret_cast<const unsigned char*>(in);
  auto* out8 = reinterpret_cast<unsigned char*>(out);
  // 4-byte elements stored saturated where the caller asks: no pass of its
  // own over each block.
  const bool saturate = elementSize == 4 && progress.wantsSaturated();
  // Blocks of whole elements, a multiple of 16 of them.
  const uint64_t step = std::max<uint64_t>(16, kProgressBlock / elementSize / 16 * 16);
  for (uint64_t from = 0; from < count; from += step) {
    const uint64_t to = std::min(count, from + step);
    if (saturate) {
      unshuffleSaturated(from8, out8, count, from, to);
    } else {
      unshuffleRange(from8, out8, count, elementSize, from, to);
    }
    progress(to * elementSize, saturate);
  }
  if (inSize > planes) std::memcpy(out + planes, in + planes, inSize - planes);
  return inSize;
}

}  // namespace h5toxds
