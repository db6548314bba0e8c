/*
 * Turns a failed bounds check or a decoder's complaint into a thrown Damaged error.
 */
#include "dataset/filters/StoredChunk.h"

#include "reader/bytes/ReaderError.h"

namespace h5toxds {

void StoredChunk::damaged(const std::string& what) const {
  throw Damaged(std::string(filter) + ": " + what);
}

// Bytes 6 to 9 of an 8-byte chunk end here.
void StoredChunk::pastEnd(uint64_t pos, uint64_t length, const char* field) const {
  damaged(std::string(field) + " of " + std::to_string(length) + " bytes at offset " +
          std::to_string(pos) + " runs past the stored size of " + std::to_string(storedSize) +
          " bytes");
}

}  // namespace h5toxds
