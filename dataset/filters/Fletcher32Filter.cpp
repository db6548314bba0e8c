/*
 * Checks a chunk's trailing checksum against one computed over the bytes before it, then passes
 * those bytes on. decode tests the sizes first, so that the length cannot wrap and no byte is
 * summed for data that would not fit, and copies only after the checksum has matched.
 */
#include "dataset/filters/Fletcher32Filter.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "dataset/filters/StoredChunk.h"

namespace h5toxds {

namespace {

constexpr unsigned kChecksumSize = 4;
// Words summed before both sums are folded back to 17 bits: 360 keeps the
// second sum inside 32 bits.
constexpr uint64_t kWordsPerFold = 360;

// Adds the carries above bit 15 back in, which keeps the sum's value modulo 65535.
inline uint32_t fold(uint32_t sum) {
  return (sum & 0xffff) + (sum >> 16);
}

std::string hex(uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

}  // namespace

// Bytes 01 02 03 give sum1 = sum2 = 0x0102 after the one whole word; the odd byte adds 0x0300, so
// sum1 is 0x0402, sum2 0x0504 and the result 0x05040402.
uint32_t Fletcher32Filter::checksum(const unsigned char* data, uint64_t length) {
  uint32_t sum1 = 0;
  uint32_t sum2 = 0;
  uint64_t words = length / 2;
  while (words > 0) {
    const uint64_t run = words > kWordsPerFold ? kWordsPerFold : words;
    words -= run;
    for (uint64_t k = 0; k < run; ++k) {
      sum1 += (static_cast<uint32_t>(data[0]) << 8) | data[1];
      sum2 += sum1;
      data += 2;
    }
    sum1 = fold(sum1);
    sum2 = fold(sum2);
  }
  if (length % 2 != 0) {
    sum1 += static_cast<uint32_t>(data[0]) << 8;
    sum2 += sum1;
    sum1 = fold(sum1);
    sum2 = fold(sum2);
  }
  // One fold can leave up to 0x1fffe; a second brings it within 16 bits, so the halves cannot
  // overlap below.
  sum1 = fold(sum1);
  sum2 = fold(sum2);
  return (sum2 << 16) | sum1;
}

uint64_t Fletcher32Filter::decode(const char* in, uint64_t inSize, char* out,
                                  uint64_t capacity) const {
  const StoredChunk chunk(in, inSize, "fletcher32 chunk");
  if (inSize < kChecksumSize) {
    chunk.damaged("stored size of " + std::to_string(inSize) +
                  " bytes leaves no room for the 4-byte checksum");
  }
  const uint64_t length = inSize - kChecksumSize;
  if (length > capacity) {
    chunk.damaged("data of " + std::to_string(length) + " bytes exceeds the " +
                  std::to_string(capacity) + " bytes of the chunk");
  }
  const uint32_t stored =
      static_cast<uint32_t>(chunk.littleEndian(length, kChecksumSize, "checksum"));
  const uint32_t computed = checksum(reinterpret_cast<const unsigned char*>(in), length);
  // Swaps the bytes within each half: 0x05040402 becomes 0x04050204.
  const uint32_t swapped = ((computed & 0x00ff00ffu) << 8) | ((computed >> 8) & 0x00ff00ffu);
  if (stored != computed && stored != swapped) {
    chunk.damaged("stored checksum " + hex(stored) + " does not match the computed " +
                  hex(computed) + " of " + std::to_string(length) + " bytes");
  }
  if (out != in && length > 0) std::memcpy(out, in, length);
  return length;
}

}  // namespace h5toxds
