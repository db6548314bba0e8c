// Chunks written by the bitshuffle filter in its LZ4 mode (filter id 32008).
//
// Such a chunk begins with a 12-byte big-endian header (total decompressed
// size: 8 bytes, block size in bytes: 4 bytes) followed by bitshuffle's own
// stream: for every block of elements a 4-byte big-endian compressed size and
// one raw LZ4 block of the bit-transposed elements; the last, partial block
// rounded down to a multiple of 8 elements; then the remaining (count mod 8)
// elements stored as they are.
#pragma once

#include <cstdint>

#include "dataset/DecodeProgress.h"

// Decodes the stored chunk of `inSize` bytes at `in` into `out`, which holds
// `capacity` bytes of elements `elementSize` bytes wide, and returns the
// chunk's total decompressed size. Every block is decoded with LZ4's checked
// decoder against the stored size, then bit-unshuffled by our own kernel
// (BitUnshuffle.h) while it is in the cache. Raises Damaged for a total above the capacity, a total
// that is not a whole number of elements (an element size of 0 included), a block size that
// bitshuffle refuses, a block that does not decode to its length, and a header, block header, block
// or trailing elements that run past the stored size. After an error `out` may hold part of the
// chunk. Safe to call from many threads at once.
uint64_t bshufUncompressLz4(const char* in, uint64_t inSize, char* out, uint64_t capacity,
                            uint64_t elementSize, const DecodeProgress& progress = {});

// Bytes [from, to) of the same chunk (to at most its total) into `out`,
// which holds to - from bytes; returns the chunk's total decompressed size.
// Only the blocks that hold those bytes are decoded: the blocks before them
// are passed over by their stored sizes, the blocks after them are not read.
// The header is checked as above; so are the blocks decoded.
uint64_t bshufUncompressLz4Range(const char* in, uint64_t inSize, uint64_t capacity,
                                 uint64_t elementSize, uint64_t from, uint64_t to, char* out);
