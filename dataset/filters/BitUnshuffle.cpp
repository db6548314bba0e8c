#include "dataset/filters/BitUnshuffle.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "dataset/PlaneInterleave.h"
#include "dataset/VectorOps.h"
#include "reader/bytes/ReaderError.h"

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
//
// The saturating kernels (4-byte elements only) do the same, each element
// made v | (v >> 31) in registers on its way to its one store: for the vector
// kernels its 4 planes' registers as the interleave loads them, the top byte's
// sign spread over all four (PlaneInterleave.h); for the scalar one the
// element put together from its 4 bytes; the raw tail copied an element at a
// time.

namespace {

// Byte planes of blocks up to this size are kept on the stack.
constexpr uint64_t kStackScratchSize = kBitshuffleStackBlockBytes;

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

// Stores at `p` the 4-byte element whose bytes are `bytes`, saturated: read as
// a 32-bit integer of the processor's order, every value with its top bit set
// becomes -1.
inline void storeSaturated(uint8_t* p, const uint8_t bytes[4]) {
  int32_t v;
  std::memcpy(&v, bytes, sizeof v);
  v |= v >> 31;
  std::memcpy(p, &v, sizeof v);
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

// A block of 4-byte elements (k is 4), each stored saturated: the 4 bytes of
// the 8 elements of a column are found first, then each element put together
// and stored.
void scalarSaturatedBlock(const uint8_t* in, uint8_t* out, uint8_t* /*scratch*/, uint64_t n,
                          uint64_t /*k*/) {
  const uint64_t rowBytes = n / 8;
  for (uint64_t c = 0; c < rowBytes; ++c) {
    uint64_t planeBytes[4];
    for (uint64_t j = 0; j < 4; ++j) {
      planeBytes[j] = elementBytesOfColumn(in + 8 * j * rowBytes, rowBytes, c);
    }
    for (uint64_t m = 0; m < 8; ++m) {
      uint8_t element[4];
      for (uint64_t j = 0; j < 4; ++j) element[j] = static_cast<uint8_t>(planeBytes[j] >> (8 * m));
      storeSaturated(out + 4 * (8 * c + m), element);
    }
  }
}

// The ends the vector kernels leave (inline: a build without vector kernels
// does not use them).

// Columns `from` onwards of the byte plane at `plane`, one at a time.
inline void planeColumnsScalar(const uint8_t* rows, uint64_t rowBytes, uint64_t from,
                               uint8_t* plane) {
  for (uint64_t c = from; c < rowBytes; ++c) {
    const uint64_t bytes = elementBytesOfColumn(rows, rowBytes, c);
    for (uint64_t m = 0; m < 8; ++m) plane[8 * c + m] = static_cast<uint8_t>(bytes >> (8 * m));
  }
}

// Elements `from` onwards of the block, from its k byte planes of n bytes.
inline void interleaveScalar(const uint8_t* planes, uint64_t n, uint64_t k, uint64_t from,
                             uint8_t* out) {
  for (uint64_t e = from; e < n; ++e) {
    for (uint64_t j = 0; j < k; ++j) out[e * k + j] = planes[j * n + e];
  }
}

// Elements `from` onwards of a block of 4-byte elements, from its 4 byte
// planes of n bytes, each stored saturated.
inline void interleaveSaturatedScalar(const uint8_t* planes, uint64_t n, uint64_t from,
                                      uint8_t* out) {
  for (uint64_t e = from; e < n; ++e) {
    const uint8_t element[4] = {planes[e], planes[n + e], planes[2 * n + e], planes[3 * n + e]};
    storeSaturated(out + 4 * e, element);
  }
}

// --- The vector kernels, over one set of vector operations ------------------

// One round of the bit transpose between rows a (index bit S clear) and b:
// bits m of b with m & S clear trade places with bits m + S of a. `low`
// selects those bits m in every byte.
template <typename O, int S>
inline void exchangeBits(typename O::Vec& a, typename O::Vec& b, const typename O::Vec& low) {
  typename O::Vec t;
  O::template shiftRight<S>(t, a);
  O::bitXor(t, t, b);
  O::bitAnd(t, t, low);
  O::bitXor(b, b, t);
  O::template shiftLeft<S>(t, t);
  O::bitXor(a, a, t);
}

// The bit matrices of all columns of 8 rows transposed in place.
template <typename O>
inline void transposeBitsOfRows(typename O::Vec r[8]) {
  typename O::Vec low1, low2, low4;
  O::splat(low1, 0x55);
  O::splat(low2, 0x33);
  O::splat(low4, 0x0F);
  for (int i : {0, 2, 4, 6}) exchangeBits<O, 1>(r[i], r[i + 1], low1);
  for (int i : {0, 1, 4, 5}) exchangeBits<O, 2>(r[i], r[i + 2], low2);
  for (int i : {0, 1, 2, 3}) exchangeBits<O, 4>(r[i], r[i + 4], low4);
}

// Columns [from, rowBytes) of one byte plane, as many as whole registers
// cover; returns the first column not done.
template <typename O>
inline uint64_t planeColumns(const uint8_t* rows, uint64_t rowBytes, uint64_t from,
                             uint8_t* plane) {
  using Vec = typename O::Vec;
  uint64_t c = from;
  for (; c + O::kBytes <= rowBytes; c += O::kBytes) {
    Vec r[8], g[8];
    for (uint64_t i = 0; i < 8; ++i) O::load(r[i], rows + i * rowBytes + c);
    transposeBitsOfRows<O>(r);
    transposeBytes8<O>(r, g);
    O::storeInOrder(plane + 8 * c, g, 8);
  }
  if constexpr (!std::is_void<typename O::Narrower>::value) {
    c = planeColumns<typename O::Narrower>(rows, rowBytes, c, plane);
  }
  return c;
}

// One block by the vector operations O: each byte plane as far as whole
// registers of columns go, the rest column by column; then the planes
// interleaved into elements the same way. With kSaturate (k is 4) every
// element is stored saturated.
template <typename O, bool kSaturate = false>
inline void vectorBlock(const uint8_t* in, uint8_t* out, uint8_t* scratch, uint64_t n, uint64_t k) {
  const uint64_t rowBytes = n / 8;
  uint8_t* planes = k == 1 ? out : scratch;
  for (uint64_t j = 0; j < k; ++j) {
    const uint8_t* rows = in + 8 * j * rowBytes;
    uint8_t* plane = planes + j * n;
    planeColumnsScalar(rows, rowBytes, planeColumns<O>(rows, rowBytes, 0, plane), plane);
  }
  if constexpr (kSaturate) {
    interleaveSaturatedScalar(planes, n, interleavePlanes<O, true>(planes, n, 4, 0, out), out);
  } else {
    if (k > 1) interleaveScalar(planes, n, k, interleavePlanes<O>(planes, n, k, 0, out), out);
  }
}

#ifdef H5TOXDS_X86_64

H5TOXDS_KERNEL_ENTRY void x86Sse2Block(const uint8_t* in, uint8_t* out, uint8_t* scratch,
                                       uint64_t n, uint64_t k) {
  vectorBlock<Sse2Ops>(in, out, scratch, n, k);
}

H5TOXDS_KERNEL_ENTRY H5TOXDS_TARGET_AVX2 void x86Avx2Block(const uint8_t* in, uint8_t* out,
                                                           uint8_t* scratch, uint64_t n,
                                                           uint64_t k) {
  vectorBlock<Avx2Ops>(in, out, scratch, n, k);
  // SSE code after dirty upper register halves runs several times slower on
  // some processors: the caller's next pass must not pay for this kernel.
  _mm256_zeroupper();
}

H5TOXDS_KERNEL_ENTRY void x86Sse2SaturatedBlock(const uint8_t* in, uint8_t* out, uint8_t* scratch,
                                                uint64_t n, uint64_t k) {
  vectorBlock<Sse2Ops, true>(in, out, scratch, n, k);
}

H5TOXDS_KERNEL_ENTRY H5TOXDS_TARGET_AVX2 void x86Avx2SaturatedBlock(const uint8_t* in, uint8_t* out,
                                                                    uint8_t* scratch, uint64_t n,
                                                                    uint64_t k) {
  vectorBlock<Avx2Ops, true>(in, out, scratch, n, k);
  _mm256_zeroupper();
}

#endif  // H5TOXDS_X86_64

#ifdef H5TOXDS_ARM64

H5TOXDS_KERNEL_ENTRY void armNeonBlock(const uint8_t* in, uint8_t* out, uint8_t* scratch,
                                       uint64_t n, uint64_t k) {
  vectorBlock<NeonOps>(in, out, scratch, n, k);
}

H5TOXDS_KERNEL_ENTRY void armNeonSaturatedBlock(const uint8_t* in, uint8_t* out, uint8_t* scratch,
                                                uint64_t n, uint64_t k) {
  vectorBlock<NeonOps, true>(in, out, scratch, n, k);
}

#endif  // H5TOXDS_ARM64

// Cuts the elements into the filter's blocks and has `kernel` undo each; the
// last (count mod 8) elements are copied, each stored saturated when
// `saturated` (the kernel's elements are then too, and k is 4).
void unshuffleBlocks(BlockKernel kernel, bool needsScratch, bool saturated, const char* in,
                     char* out, uint64_t count, uint64_t k, uint64_t block) {
  if (k == 0) throw Damaged("bitshuffle data: element size of 0 bytes");
  if (block == 0) block = bitshuffleDefaultBlock(k);
  if (block % kBitshuffleBlockMultiple != 0) {
    throw Damaged("bitshuffle data: block of " + std::to_string(block) +
                  " elements, not a multiple of " + std::to_string(kBitshuffleBlockMultiple));
  }
  const uint64_t wholeBlocks = count / block;
  const uint64_t lastBlock = count % block - count % kBitshuffleBlockMultiple;
  const uint64_t tail = count % kBitshuffleBlockMultiple;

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
  if (saturated) {
    for (uint64_t e = 0; e < tail; ++e) storeSaturated(to + 4 * e, from + 4 * e);
  } else if (tail > 0) {
    std::memcpy(to, from, tail * k);
  }
}

// The kernel bitUnshuffle runs: the best this build has that the processor
// runs, picked once as the library is loaded (nothing calls a kernel from an
// initialiser of its own).
const bitunshuffle::Kernel kChosen = [] {
  bitunshuffle::Kernel best = bitunshuffle::kernels()[0];
  for (const bitunshuffle::Kernel& k : bitunshuffle::kernels()) {
    if (runs(k.set)) best = k;
  }
  return best;
}();

// The saturating block kernel of the chosen set, for one block at a time.
const BlockKernel kChosenSaturatedBlock = [] {
  switch (kChosen.set) {
#ifdef H5TOXDS_X86_64
    case InstructionSet::kX86Sse2:
      return x86Sse2SaturatedBlock;
    case InstructionSet::kX86Avx2:
      return x86Avx2SaturatedBlock;
#endif
#ifdef H5TOXDS_ARM64
    case InstructionSet::kArmNeon:
      return armNeonSaturatedBlock;
#endif
    default:
      return scalarSaturatedBlock;
  }
}();

}  // namespace

uint64_t bitshuffleDefaultBlock(uint64_t elementSize) {
  const uint64_t block = kBitshuffleTargetBlockBytes / elementSize / kBitshuffleBlockMultiple *
                         kBitshuffleBlockMultiple;
  return block > kBitshuffleMinDefaultBlock ? block : kBitshuffleMinDefaultBlock;
}

void bitUnshuffle(const char* in, char* out, uint64_t elementCount, uint64_t elementSize,
                  uint64_t blockElements) {
  kChosen.run(in, out, elementCount, elementSize, blockElements);
}

void bitUnshuffleSaturated(const char* in, char* out, uint64_t elementCount,
                           uint64_t blockElements) {
  kChosen.saturated(in, out, elementCount, blockElements);
}

void bitUnshuffleBlockSaturated(const char* in, char* out, uint64_t elementCount) {
  alignas(32) uint8_t scratch[kStackScratchSize];
  kChosenSaturatedBlock(reinterpret_cast<const uint8_t*>(in), reinterpret_cast<uint8_t*>(out),
                        scratch, elementCount, 4);
}

namespace bitunshuffle {

void scalar(const char* in, char* out, uint64_t elementCount, uint64_t elementSize,
            uint64_t blockElements) {
  unshuffleBlocks(scalarBlock, false, false, in, out, elementCount, elementSize, blockElements);
}

void scalarSaturated(const char* in, char* out, uint64_t elementCount, uint64_t blockElements) {
  unshuffleBlocks(scalarSaturatedBlock, false, true, in, out, elementCount, 4, blockElements);
}

#ifdef H5TOXDS_X86_64

void x86Sse2(const char* in, char* out, uint64_t elementCount, uint64_t elementSize,
             uint64_t blockElements) {
  unshuffleBlocks(x86Sse2Block, true, false, in, out, elementCount, elementSize, blockElements);
}

void x86Avx2(const char* in, char* out, uint64_t elementCount, uint64_t elementSize,
             uint64_t blockElements) {
  unshuffleBlocks(x86Avx2Block, true, false, in, out, elementCount, elementSize, blockElements);
}

void x86Sse2Saturated(const char* in, char* out, uint64_t elementCount, uint64_t blockElements) {
  unshuffleBlocks(x86Sse2SaturatedBlock, true, true, in, out, elementCount, 4, blockElements);
}

void x86Avx2Saturated(const char* in, char* out, uint64_t elementCount, uint64_t blockElements) {
  unshuffleBlocks(x86Avx2SaturatedBlock, true, true, in, out, elementCount, 4, blockElements);
}

#endif  // H5TOXDS_X86_64

#ifdef H5TOXDS_ARM64

void armNeon(const char* in, char* out, uint64_t elementCount, uint64_t elementSize,
             uint64_t blockElements) {
  unshuffleBlocks(armNeonBlock, true, false, in, out, elementCount, elementSize, blockElements);
}

void armNeonSaturated(const char* in, char* out, uint64_t elementCount, uint64_t blockElements) {
  unshuffleBlocks(armNeonSaturatedBlock, true, true, in, out, elementCount, 4, blockElements);
}

#endif  // H5TOXDS_ARM64

const std::vector<Kernel>& kernels() {
  static const std::vector<Kernel> all = {
      {InstructionSet::kScalar, scalar, scalarSaturated},
#ifdef H5TOXDS_X86_64
      {InstructionSet::kX86Sse2, x86Sse2, x86Sse2Saturated},
      {InstructionSet::kX86Avx2, x86Avx2, x86Avx2Saturated},
#endif
#ifdef H5TOXDS_ARM64
      {InstructionSet::kArmNeon, armNeon, armNeonSaturated},
#endif
  };
  return all;
}

InstructionSet chosen() {
  return kChosen.set;
}

}  // namespace bitunshuffle

}  // namespace h5toxds
