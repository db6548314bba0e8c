#include "dataset/filters/Lz4Filter.h"

#include "dataset/Lz4Decode.h"

uint64_t Lz4Filter::decode(const char* in, uint64_t inSize, char* out, uint64_t capacity) {
  return lz4Decode(in, inSize, out, capacity);
}
