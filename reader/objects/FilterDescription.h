// One filter of a dataset's filter pipeline, and the ids of the filters
// that the reader decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FilterDescription {
  uint16_t id = 0;
  std::string name;
  std::vector<uint32_t> clientData;
};

namespace FilterId {
// The LZ4 filter: blocks of raw LZ4 behind a 12-byte header.
constexpr uint16_t kLz4 = 32004;
// The bitshuffle filter; in its LZ4 mode the blocks are bit-transposed.
constexpr uint16_t kBitshuffle = 32008;
// The bitshuffle filter's client data value that holds the element size.
constexpr size_t kBitshuffleElementSizeValue = 2;
}  // namespace FilterId
