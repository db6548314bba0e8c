/*
 * Assembles integers one byte at a time, so the result depends on neither the host's byte order
 * nor alignment, and builds the error messages. Both readers go through bytesAt, which throws
 * before a byte outside the chunk is touched.
 */
#include "dataset/filters/StoredChunk.h"

#include "reader/bytes/ReaderError.h"

namespace h5toxds {

uint64_t StoredChunk::bigEndian(uint64_t pos, unsigned width, const char* field) const {
  const unsigned char* at = reinterpret_cast<const unsigned char*>(bytesAt(pos, width, field));
  uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) value = (value << 8) | at[i];
  return value;
}

uint64_t StoredChunk::littleEndian(uint64_t pos, unsigned width, const char* field) const {
  const unsigned char* at = reinterpret_cast<const unsigned char*>(bytesAt(pos, width, field));
  uint64_t value = 0;
  // Walks from the last byte down, so the first ends up lowest: bytes 34 12 give 0x12, then
  // 0x1234.
  for (unsigned i = width; i > 0; --i) value = (value << 8) | at[i - 1];
  return value;
}

void StoredChunk::damaged(const std::string& what) const {
  throw Damaged(std::string(filter) + ": " + what);
}

void StoredChunk::pastEnd(uint64_t pos, uint64_t length, const char* field) const {
  damaged(std::string(field) + " of " + std::to_string(length) + " bytes at offset " +
          std::to_string(pos) + " runs past the stored size of " + std::to_string(storedSize) +
          " bytes");
}

}  // namespace h5toxds
