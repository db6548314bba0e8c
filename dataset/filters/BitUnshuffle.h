// Bit-unshuffle: undoes the bit transposition that the bitshuffle filter
// (filter id 32008) applies to the elements of a chunk before compressing it.
//
// The elements are cut into blocks of B elements (B a multiple of 8). A block
// of n elements of k bytes is stored as 8k rows of n/8 bytes: row 8j + i holds
// bit i (least significant first) of byte j of every element, element e at bit
// (e mod 8) of the row's byte e/8. The blocks of B elements come first; the
// rest of the elements, rounded down to a multiple of 8, form one shorter
// block; the last (count mod 8) elements are stored as they are.
//
// One kernel per instruction set does the work (InstructionSet.h): scalar,
// x86 SSE2 and AVX2, ARM NEON; `bitUnshuffle` uses the best that the
// processor runs, picked once when the library is loaded.
#pragma once

#include <cstdint>
#include <vector>

#include "dataset/InstructionSet.h"

namespace h5toxds {

// The filter's blocks hold a multiple of kBitshuffleBlockMultiple elements.
// When its block size is 0 it uses kBitshuffleTargetBlockBytes of elements,
// rounded down to that multiple, but at least kBitshuffleMinDefaultBlock
// elements: 8 KiB for elements up to 64 bytes, 128 elements beyond.
constexpr uint64_t kBitshuffleBlockMultiple = 8;
constexpr uint64_t kBitshuffleTargetBlockBytes = 8192;
constexpr uint64_t kBitshuffleMinDefaultBlock = 128;

// Blocks up to this size are worked on in buffers on the stack: every
// default block of elements up to 128 bytes.
constexpr uint64_t kBitshuffleStackBlockBytes = 2 * kBitshuffleTargetBlockBytes;

// The block size in elements that the filter uses when its block size is 0.
uint64_t bitshuffleDefaultBlock(uint64_t elementSize);

// Writes to `out` the `elementCount` elements of `elementSize` bytes whose
// bit-shuffled form is at `in`, both holding elementCount * elementSize bytes
// and not overlapping. `blockElements` is the filter's block size in elements,
// 0 standing for bitshuffleDefaultBlock(elementSize). Raises Damaged for an
// element size of 0 or a block size that is not a multiple of 8, before
// writing anything. Safe to call from many threads at once.
void bitUnshuffle(const char* in, char* out, uint64_t elementCount, uint64_t elementSize,
                  uint64_t blockElements = 0);

// bitUnshuffle of 4-byte elements, each stored saturated: read as a 32-bit
// integer of the processor's byte order, v becomes v | (v >> 31), the shift
// arithmetic, so that every value with its top bit set becomes -1 and every
// other stays as it is. The last (count mod 8) elements, stored as they are,
// are saturated as well; fewer than 8 elements are only copied so.
void bitUnshuffleSaturated(const char* in, char* out, uint64_t elementCount,
                           uint64_t blockElements = 0);

// bitUnshuffleSaturated of exactly one block, `elementCount` elements
// (a multiple of 8, at most kBitshuffleStackBlockBytes / 4 of them): the
// block kernel alone, without the cutting into blocks and its checks, for a
// decoder that calls it for each block of a chunk.
void bitUnshuffleBlockSaturated(const char* in, char* out, uint64_t elementCount);

// The kernels one by one, with bitUnshuffle's contract (the ...Saturated
// ones with bitUnshuffleSaturated's), for tests and benchmarks; each exists
// only in builds for its architecture and may only be called where runs()
// holds for its set.
namespace bitunshuffle {

using Unshuffle = void (*)(const char* in, char* out, uint64_t elementCount, uint64_t elementSize,
                           uint64_t blockElements);
using UnshuffleSaturated = void (*)(const char* in, char* out, uint64_t elementCount,
                                    uint64_t blockElements);

void scalar(const char* in, char* out, uint64_t elementCount, uint64_t elementSize,
            uint64_t blockElements);
void scalarSaturated(const char* in, char* out, uint64_t elementCount, uint64_t blockElements);
#ifdef H5TOXDS_X86_64
void x86Sse2(const char* in, char* out, uint64_t elementCount, uint64_t elementSize,
             uint64_t blockElements);
void x86Avx2(const char* in, char* out, uint64_t elementCount, uint64_t elementSize,
             uint64_t blockElements);
void x86Sse2Saturated(const char* in, char* out, uint64_t elementCount, uint64_t blockElements);
void x86Avx2Saturated(const char* in, char* out, uint64_t elementCount, uint64_t blockElements);
#endif
#ifdef H5TOXDS_ARM64
void armNeon(const char* in, char* out, uint64_t elementCount, uint64_t elementSize,
             uint64_t blockElements);
void armNeonSaturated(const char* in, char* out, uint64_t elementCount, uint64_t blockElements);
#endif

struct Kernel {
  InstructionSet set;
  Unshuffle run;
  UnshuffleSaturated saturated;
};

// Every kernel of this build, scalar first, each better than those before.
const std::vector<Kernel>& kernels();

// The instruction set of the kernel bitUnshuffle runs.
InstructionSet chosen();

}  // namespace bitunshuffle

}  // namespace h5toxds
