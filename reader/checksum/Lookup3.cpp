#include "reader/checksum/Lookup3.h"

namespace h5toxds {

namespace {

constexpr uint32_t kSeed = 0xdeadbeef;
constexpr size_t kBlock = 12;

inline uint32_t rot(uint32_t x, int k) {
  return (x << k) | (x >> (32 - k));
}

inline void mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= c;
  a ^= rot(c, 4);
  c += b;
  b -= a;
  b ^= rot(a, 6);
  a += c;
  c -= b;
  c ^= rot(b, 8);
  b += a;
  a -= c;
  a ^= rot(c, 16);
  c += b;
  b -= a;
  b ^= rot(a, 19);
  a += c;
  c -= b;
  c ^= rot(b, 4);
  b += a;
}

inline void finalMix(uint32_t& a, uint32_t& b, uint32_t& c) {
  c ^= b;
  c -= rot(b, 14);
  a ^= c;
  a -= rot(c, 11);
  b ^= a;
  b -= rot(a, 25);
  c ^= b;
  c -= rot(b, 16);
  a ^= c;
  a -= rot(c, 4);
  b ^= a;
  b -= rot(a, 14);
  c ^= b;
  c -= rot(b, 24);
}

// Little-endian word of up to four bytes of `k` starting at `pos`, of which
// only the first `count` are present.
inline uint32_t word(const unsigned char* k, size_t pos, size_t count) {
  uint32_t value = 0;
  for (size_t i = 0; i < count && i < 4; ++i) value |= static_cast<uint32_t>(k[pos + i]) << (8 * i);
  return value;
}

}  // namespace

uint32_t lookup3Hash(const void* data, size_t length, uint32_t initval) {
  const unsigned char* k = static_cast<const unsigned char*>(data);
  uint32_t a = kSeed + static_cast<uint32_t>(length) + initval;
  uint32_t b = a;
  uint32_t c = a;

  size_t pos = 0;
  size_t left = length;
  while (left > kBlock) {
    a += word(k, pos, 4);
    b += word(k, pos + 4, 4);
    c += word(k, pos + 8, 4);
    mix(a, b, c);
    pos += kBlock;
    left -= kBlock;
  }

  // The last 1 to 12 bytes; no bytes at all leave the seed as it is.
  if (left == 0) return c;
  a += word(k, pos, left);
  if (left > 4) b += word(k, pos + 4, left - 4);
  if (left > 8) c += word(k, pos + 8, left - 8);
  finalMix(a, b, c);
  return c;
}

uint32_t lookup3Hash(const std::string& s, uint32_t initval) {
  return lookup3Hash(s.data(), s.size(), initval);
}

}  // namespace h5toxds
