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

struct ZSTD_DCtx_s;

class BitshuffleFilter : public ChunkFilter {
 public:
  // Raises Damaged for client data without an element size or with an
  // element size of 0. Compression values other than 2 and 3 are read as
  // none, as the filter itself reads them.
  explicit BitshuffleFilter(const std::vector<uint32_t>& clientData);
  ~BitshuffleFilter() override;

  // `capacity` is the chunk's decoded size. Raises Damaged for a header,
  // block or trailing elements that run past `inSize`, a total above
  // `capacity` or not a whole number of elements, a block size that is not a
  // multiple of 8 elements, and a block that does not decode to its length.
  uint64_t decode(const char* in, uint64_t inSize, char* out, uint64_t capacity) override;

 private:
  enum class Compression { kNone, kLz4, kZstd };

  uint64_t decodeUncompressed(const char* in, uint64_t inSize, char* out, uint64_t capacity);
  uint64_t decodeBlocks(const char* in, uint64_t inSize, char* out, uint64_t capacity);
  // Decodes one stored block to exactly `length` bytes of scratch.
  void decodeBlock(const char* block, uint64_t stored, uint64_t length, uint64_t offset);

  uint64_t elementSize;
  uint64_t blockElements;
  Compression compression;
  std::vector<char> scratch;
  ZSTD_DCtx_s* zstd = nullptr;
};
