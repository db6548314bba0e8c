#include "dataset/filters/ShuffleFilter.h"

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

void unshuffleTiled(const unsigned char* in, unsigned char* out, uint64_t count, uint64_t size,
                    uint64_t from) {
  for (uint64_t start = from; start < count; start += kTile) {
    const uint64_t end = count - start < kTile ? count : start + kTile;
    for (uint64_t j = 0; j < size; ++j) {
      const unsigned char* plane = in + j * count;
      for (uint64_t i = start; i < end; ++i) out[i * size + j] = plane[i];
    }
  }
}

// The vector kernels: elements of 2, 4 and 8 bytes as many as whole
// registers cover, the rest by the tiled loop.
template <typename O>
inline void vectorUnshuffle(const unsigned char* in, unsigned char* out, uint64_t count,
                            uint64_t size) {
  unshuffleTiled(in, out, count, size, interleavePlanes<O>(in, count, size, 0, out));
}

void scalarUnshuffle(const unsigned char* in, unsigned char* out, uint64_t count, uint64_t size) {
  unshuffleTiled(in, out, count, size, 0);
}

#ifdef H5TOXDS_X86_64
H5TOXDS_KERNEL_ENTRY void x86Sse2Unshuffle(const unsigned char* in, unsigned char* out,
                                           uint64_t count, uint64_t size) {
  vectorUnshuffle<Sse2Ops>(in, out, count, size);
}
H5TOXDS_KERNEL_ENTRY H5TOXDS_TARGET_AVX2 void x86Avx2Unshuffle(const unsigned char* in,
                                                               unsigned char* out, uint64_t count,
                                                               uint64_t size) {
  vectorUnshuffle<Avx2Ops>(in, out, count, size);
  _mm256_zeroupper();  // the caller's SSE code must not pay for this kernel
}
#endif

#ifdef H5TOXDS_ARM64
H5TOXDS_KERNEL_ENTRY void armNeonUnshuffle(const unsigned char* in, unsigned char* out,
                                           uint64_t count, uint64_t size) {
  vectorUnshuffle<NeonOps>(in, out, count, size);
}
#endif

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
    for (uint64_t j = 0; j < size; ++j) out[i * size + j] = in[j * count + i];
  }
}

void ShuffleFilter::unshuffle(const unsigned char* in, unsigned char* out, uint64_t count,
                              uint64_t size) {
  kChosen.run(in, out, count, size);
}

const std::vector<ShuffleFilter::UnshuffleKernel>& ShuffleFilter::unshuffleKernels() {
  static const std::vector<UnshuffleKernel> all = {
      {InstructionSet::kScalar, scalarUnshuffle},
#ifdef H5TOXDS_X86_64
      {InstructionSet::kX86Sse2, x86Sse2Unshuffle},
      {InstructionSet::kX86Avx2, x86Avx2Unshuffle},
#endif
#ifdef H5TOXDS_ARM64
      {InstructionSet::kArmNeon, armNeonUnshuffle},
#endif
  };
  return all;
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
  if (inSize > planes) std::memcpy(out + planes, in + planes, inSize - planes);
  return inSize;
}

}  // namespace h5toxds
