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
// Three kernels do the same work: a plain scalar one, one on SSE2 and one on
// AVX2; `bitUnshuffle` uses the fastest that the processor runs.
#pragma once

#include <cstdint>

namespace h5toxds {

// The block size in elements that the filter uses when its block size is 0:
// 8 KiB of elements, rounded down to a multiple of 8, but at least 128.
uint64_t bitshuffleDefaultBlock(uint64_t elementSize);

// Writes to `out` the `elementCount` elements of `elementSize` bytes whose
// bit-shuffled form is at `in`, both holding elementCount * elementSize bytes
// and not overlapping. `blockElements` is the filter's block size in elements,
// 0 standing for bitshuffleDefaultBlock(elementSize). Raises Damaged for an
// element size of 0 or a block size that is not a multiple of 8, before
// writing anything. Safe to call from many threads at once.
void bitUnshuffle(const char* in, char* out, uint64_t elementCount, uint64_t elementSize,
                  uint64_t blockElements = 0);

// The kernels one by one, with bitUnshuffle's contract, for tests and
// benchmarks. `avx2` may only be called where avx2Supported() holds.
namespace bitunshuffle {
void scalar(const char* in, char* out, uint64_t elementCount, uint64_t elementSize,
            uint64_t blockElements);
void sse2(const char* in, char* out, uint64_t elementCount, uint64_t elementSize,
          uint64_t blockElements);
void avx2(const char* in, char* out, uint64_t elementCount, uint64_t elementSize,
          uint64_t blockElements);
bool avx2Supported();
}  // namespace bitunshuffle

}  // namespace h5toxds
