// The bitshuffle filter (filter id 32008). Client data: major and minor
// version, element size, block size in elements (0: the library's default),
// compression (0 none, 2 LZ4, 3 zstd; missing: none), zstd level.
//
// Uncompressed, the chunk is the bit-transposed elements, block by block,
// as the bitshuffle library lays them out, the same size as the data.
// Compressed, it begins with a 12-byte big-endian header (total decoded size:
// 8 bytes, block size in bytes: 4 bytes); then for every block a 4-byte
// big-endian stored size and one LZ4 block or zstd frame of the
// bit-transposed elements; the last block covers the rest rounded down to a
// multiple of 8 elements; the remaining (count mod 8) elements follow as they
// are.
//
// A bitshuffle filter built without zstd accepts compression 3 and writes
// the uncompressed layout: a zstd chunk as long as the decoded chunk whose
// header does not give that size is read as such.
#pragma once

#include <cstdint>
#include <vector>

#include "dataset/filters/ChunkFilter.h"
#include "dataset/filters/ChunkFraming.h"

struct ZSTD_DCtx_s;

namespace h5toxds {

class BitshuffleFilter : public ChunkFilter {
 public:
  // Raises Damaged for client data without an element size or with an
  // element size of 0. Compression values other than 2 and 3 are read as
  // none, as the filter itself reads them.
  explicit BitshuffleFilter(const std::vector<uint32_t>& clientData);

  // `capacity` is the chunk's decoded size. Compressed blocks are decoded
  // one at a time into a scratch buffer (on the stack for blocks up to
  // 16 KiB) and bit-unshuffled from there by our own kernel (BitUnshuffle.h)
  // into their place in `out` while they are in the cache; `progress` is
  // told after each whole block (before the next one, where it is told
  // before blocks) and once the chunk is complete. A block of saturated
  // elements that the caller writes itself
  // (DecodeProgress::reachedBeforeBlock) is decoded but left unwritten. Raises
  // Damaged for a header, block or trailing elements that run past `inSize`,
  // a total above `capacity` or not a whole number of elements, a block size
  // that is not a multiple of 8 elements, and a block that does not decode
  // to its length. After an error `out` may hold part of the chunk.
  uint64_t decodeWithProgress(const char* in, uint64_t inSize, char* out, uint64_t capacity,
                              const DecodeProgress& progress) const override;
  uint64_t decode(const char* in, uint64_t inSize, char* out, uint64_t capacity) const override {
    return decodeWithProgress(in, inSize, out, capacity, {});
  }

  // True when client data `clientData` selects the LZ4 mode, whose chunks
  // decodeRange reads in part.
  static bool decodesRange(const std::vector<uint32_t>& clientData);

  // Bytes [from, to) of a chunk in the LZ4 mode (to at most its total) into
  // `out`, which holds to - from bytes; returns the chunk's total decoded
  // size. The same block loop as a whole chunk's: the blocks before `from`
  // are passed over by their stored sizes, those after `to` are not read.
  // The header is checked as for a whole chunk against `capacity`; so are
  // the blocks decoded.
  uint64_t decodeRange(const char* in, uint64_t inSize, uint64_t capacity, uint64_t from,
                       uint64_t to, char* out) const;

 private:
  enum class Compression { kNone, kLz4, kZstd };

  uint64_t decodeUncompressed(const char* in, uint64_t inSize, char* out, uint64_t capacity) const;
  // Bytes [from, to) of a compressed chunk into `out` (out[0] is byte
  // `from`); `progress` is told bytes of `out`.
  uint64_t decodeBlocks(const char* in, uint64_t inSize, char* out, uint64_t capacity,
                        uint64_t from, uint64_t to, const DecodeProgress& progress) const;
  // Decodes one stored block of `chunk` to exactly `length` bytes at
  // `scratch`; one that does not is refused by undecodable().
  // `zstd` is the thread's zstd context, in the zstd mode.
  void decodeBlock(const StoredChunk& chunk, const ChunkFraming::Block& block, uint64_t length,
                   char* scratch, ZSTD_DCtx_s* zstd) const;
  [[noreturn]] void undecodable(const StoredChunk& chunk, const ChunkFraming::Block& block,
                                uint64_t length) const;

  uint64_t elementSize;
  uint64_t blockElements;
  Compression compression;
};

}  // namespace h5toxds
