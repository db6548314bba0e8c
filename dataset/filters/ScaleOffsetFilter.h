// The scale-offset filter (filter id 6) for integers. libhdf5 writes 20
// client data values: scale type (2 for integers), scale factor, elements in
// the chunk, type class (0 integer, 1 float), element size, sign, byte order
// (0 little-, 1 big-endian), fill value defined (0 or 1), then the fill value
// in values 8 to 19, little-endian 32-bit words of its little-endian bytes.
//
// The stored chunk begins with a 21-byte header: the number of bits per
// packed value (4 bytes, little-endian), the width of the minimum (1 byte),
// the minimum itself (that many bytes, little-endian, two's complement), zero
// bytes up to 21. Then element k's packed value p occupies bits
// [k*bits, (k+1)*bits) of a most-significant-bit-first stream and decodes to
// p + minimum, modulo the element's width; with a fill value defined, p of all
// ones decodes to the fill value. bits equal to the element's width means the
// elements follow unpacked; bits 0 means no packed data.
#pragma once

#include <cstdint>
#include <vector>

#include "dataset/filters/ChunkFilter.h"

namespace h5toxds {

class ScaleOffsetFilter : public ChunkFilter {
 public:
  // Reads the client data. Raises Damaged for a count other than 20 or
  // values that contradict each other, Unsupported for floating-point data
  // (both scale types of floats) and element sizes other than 1, 2, 4 and 8.
  explicit ScaleOffsetFilter(const std::vector<uint32_t>& clientData);

  // Writes elements-in-chunk times element size bytes in the byte order of
  // the client data. Raises Damaged for a header or packed data that runs
  // past `inSize`, a bit count above the element's width, or a result larger
  // than `capacity`.
  uint64_t decode(const char* in, uint64_t inSize, char* out, uint64_t capacity) const override;

 private:
  uint64_t elements;
  unsigned elementSize;
  bool bigEndian;
  bool fillDefined;
  uint64_t fillValue;
};

}  // namespace h5toxds
