// A file image built byte by byte in memory and viewed through its H5Bytes
// like a file's: for structures that libhdf5 will not write (damaged or
// unusual ones).
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "reader/bytes/H5Object.h"
#include "reader/checksum/Lookup3.h"

using namespace h5toxds;

namespace testdata {

class ByteImage {
 public:
  explicit ByteImage(size_t size = 0, char fill = 0) : bytes(size, fill) {}

  // Little-endian value of type T at `pos`; the image grows as needed.
  template <typename T>
  ByteImage& put(uint64_t pos, T value) {
    reserve(pos, sizeof(T));
    std::memcpy(bytes.data() + pos, &value, sizeof(T));
    return *this;
  }
  ByteImage& u8(uint64_t pos, uint8_t v) { return put(pos, v); }
  ByteImage& u16(uint64_t pos, uint16_t v) { return put(pos, v); }
  ByteImage& u32(uint64_t pos, uint32_t v) { return put(pos, v); }
  ByteImage& u64(uint64_t pos, uint64_t v) { return put(pos, v); }

  // Unsigned little-endian value of `width` bytes at `pos`.
  ByteImage& putInt(uint64_t pos, uint64_t value, uint64_t width) {
    reserve(pos, width);
    for (uint64_t i = 0; i < width; ++i) bytes[pos + i] = static_cast<char>(value >> (8 * i));
    return *this;
  }

  ByteImage& putBytes(uint64_t pos, const std::string& data) {
    reserve(pos, data.size());
    std::memcpy(bytes.data() + pos, data.data(), data.size());
    return *this;
  }

  // Writes the lookup3 checksum of the `covered` bytes at `pos` behind them,
  // as the newer metadata structures carry it.
  ByteImage& seal(uint64_t pos, uint64_t covered) {
    reserve(pos, covered + 4);
    return put<uint32_t>(pos + covered, lookup3Hash(bytes.data() + pos, covered, 0));
  }

  void resize(size_t size) { bytes.resize(size, 0); }
  size_t size() const { return bytes.size(); }

  // Valid until the image changes size.
  H5Bytes fileBytes() const { return H5Bytes{bytes.data(), bytes.size()}; }

  std::vector<char> bytes;

 private:
  // Room for `length` bytes at `pos`; positions far outside any test image
  // (such as the undefined address) are a mistake in the test.
  void reserve(uint64_t pos, uint64_t length) {
    if (pos > kMaxSize || length > kMaxSize - pos) throw std::length_error("test image too large");
    if (pos + length > bytes.size()) bytes.resize(pos + length, 0);
  }

  static constexpr uint64_t kMaxSize = uint64_t{1} << 30;
};

}  // namespace testdata
