// A file image built byte by byte, for structures that libhdf5 will not
// write (damaged or unusual ones).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "reader/objects/H5Object.h"

namespace testdata {

class ByteImage {
 public:
  explicit ByteImage(size_t size = 4096, char fill = 0) : bytes(size, fill) {}

  template <typename T>
  ByteImage& put(uint64_t pos, T value) {
    grow(pos + sizeof(T));
    std::memcpy(bytes.data() + pos, &value, sizeof(T));
    return *this;
  }
  ByteImage& putBytes(uint64_t pos, const std::string& data) {
    grow(pos + data.size());
    std::memcpy(bytes.data() + pos, data.data(), data.size());
    return *this;
  }
  ByteImage& u8(uint64_t pos, uint8_t v) { return put(pos, v); }
  ByteImage& u16(uint64_t pos, uint16_t v) { return put(pos, v); }
  ByteImage& u32(uint64_t pos, uint32_t v) { return put(pos, v); }
  ByteImage& u64(uint64_t pos, uint64_t v) { return put(pos, v); }
  void resize(size_t size) { bytes.resize(size); }

  H5Mapping mapping() const { return H5Mapping{bytes.data(), bytes.size()}; }
  std::vector<char> bytes;

 private:
  void grow(uint64_t size) {
    if (bytes.size() < size) bytes.resize(size);
  }
};

}  // namespace testdata
