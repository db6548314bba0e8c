// The N-bit filter (filter id 5) over an atomic type: each element's
// significant bits, `precision` of them from bit `offset`, packed one
// element after the other into a most-significant-bit-first stream, nothing
// else stored. The client data describe the type: the number of values,
// a flag that says the chunk was stored as it is (a type without padding
// bits), the elements in the chunk, then the type's class (1 atomic, 2
// array, 3 compound, 4 a type not packed) and for an atomic one its size,
// byte order (0 little-, 1 big-endian), precision and offset.
//
// Decoded, each element holds its significant bits at their place and zero
// padding bits, in the element's byte order. Arrays and compounds are
// refused by name.
#pragma once

#include <cstdint>
#include <vector>

#include "dataset/filters/ChunkFilter.h"

namespace h5toxds {

class NbitFilter : public ChunkFilter {
 public:
  // Reads the client data. Raises Damaged for a count that contradicts the
  // first value or a type whose bits do not lie in its element, Unsupported
  // for array, compound and other classes and elements of more than 8
  // bytes.
  explicit NbitFilter(const std::vector<uint32_t>& clientData);

  // Writes elements-in-chunk times element size bytes (the stored bytes as
  // they are, where the flag says so). Raises Damaged for packed data that
  // runs past `inSize` or a result larger than `capacity`.
  uint64_t decode(const char* in, uint64_t inSize, char* out, uint64_t capacity) const override;

 private:
  bool storedAsIs = false;
  uint64_t elements = 0;
  unsigned elementSize = 0;
  bool bigEndian = false;
  unsigned precision = 0;
  unsigned offset = 0;
};

}  // namespace h5toxds
