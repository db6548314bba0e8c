/*
 * Decodes a whole chunk with one lzf_decompress call, after checking that its size fits the
 * library's unsigned int, and turns a zero result into a Damaged error.
 */
#include "dataset/filters/LzfFilter.h"

#include <lzf.h>

#include <cerrno>
#include <climits>
#include <string>

#include "dataset/filters/StoredChunk.h"

namespace h5toxds {

uint64_t LzfFilter::decode(const char* in, uint64_t inSize, char* out, uint64_t capacity) const {
  const StoredChunk chunk(in, inSize, "LZF chunk");
  // LZF counts in unsigned int; HDF5 chunks stay below 4 GiB.
  if (inSize > UINT_MAX) {
    chunk.damaged("stored size of " + std::to_string(inSize) + " bytes is beyond LZF's range");
  }
  if (inSize == 0) chunk.damaged("empty stream");
  // Capped, not just cast: a capacity of exactly 4 GiB would otherwise become 0.
  const unsigned int room = capacity > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(capacity);
  // lzf_decompress reports failure as 0 and the cause in errno; cleared so that an older E2BIG is
  // not taken for its own.
  errno = 0;
  const unsigned int decoded = lzf_decompress(in, static_cast<unsigned int>(inSize), out, room);
  if (decoded == 0) {
    if (errno == E2BIG) {
      chunk.damaged("the stream decodes to more than the " + std::to_string(capacity) +
                    " bytes of the chunk");
    }
    chunk.damaged("the stream of " + std::to_string(inSize) + " bytes is corrupt");
  }
  return decoded;
}

}  // namespace h5toxds
