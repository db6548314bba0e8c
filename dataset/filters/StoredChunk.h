// The stored bytes of one chunk as a filter decoder reads them: every field
// read through a bounded helper that raises Damaged, naming the filter, the
// field and its offset, when the field runs past the stored size.
#pragma once

#include <cstdint>
#include <string>

namespace h5toxds {

class StoredChunk {
 public:
  // `filter` begins every message ("deflate chunk", ...).
  StoredChunk(const char* in, uint64_t inSize, const char* name)
      : bytes(in), storedSize(inSize), filter(name) {}

  uint64_t size() const { return storedSize; }

  // `length` bytes at `pos`, named `field` in the message.
  const char* bytesAt(uint64_t pos, uint64_t length, const char* field) const {
    if (pos > storedSize || length > storedSize - pos) pastEnd(pos, length, field);
    return bytes + pos;
  }
  // Unsigned integers of `width` bytes (1 to 8) at `pos`. Inline: a block
  // decoder reads one for every block of a chunk.
  uint64_t bigEndian(uint64_t pos, unsigned width, const char* field) const {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(bytesAt(pos, width, field));
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) value = (value << 8) | at[i];
    return value;
  }
  uint64_t littleEndian(uint64_t pos, unsigned width, const char* field) const {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(bytesAt(pos, width, field));
    uint64_t value = 0;
    for (unsigned i = width; i > 0; --i) value = (value << 8) | at[i - 1];
    return value;
  }

  // A Damaged error whose message begins with the filter's name.
  [[noreturn]] void damaged(const std::string& what) const;

 private:
  [[noreturn]] void pastEnd(uint64_t pos, uint64_t length, const char* field) const;

  const char* bytes;
  uint64_t storedSize;
  const char* filter;
};

}  // namespace h5toxds
