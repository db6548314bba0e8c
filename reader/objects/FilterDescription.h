// One filter of a dataset's filter pipeline, and the ids of the filters
// that the reader decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace h5toxds {

struct FilterDescription {
  uint16_t id = 0;
  std::string name;
  std::vector<uint32_t> clientData;
};

// The identifiers of the HDF5 filters, as a filter pipeline message stores
// them. Ids below 256 are libhdf5's own filters; the others are registered
// with the format's maintainers for third-party filters.
namespace FilterId {
constexpr uint16_t kDeflate = 1;
constexpr uint16_t kShuffle = 2;
constexpr uint16_t kFletcher32 = 3;
constexpr uint16_t kSzip = 4;
constexpr uint16_t kNbit = 5;
constexpr uint16_t kScaleOffset = 6;
constexpr uint16_t kBzip2 = 307;
constexpr uint16_t kLzf = 32000;
constexpr uint16_t kBlosc = 32001;
// The LZ4 filter: blocks of raw LZ4 behind a 12-byte header.
constexpr uint16_t kLz4 = 32004;
// The bitshuffle filter; in its LZ4 mode the blocks are bit-transposed.
constexpr uint16_t kBitshuffle = 32008;
constexpr uint16_t kZfp = 32013;
constexpr uint16_t kZstd = 32015;
constexpr uint16_t kBlosc2 = 32026;
}  // namespace FilterId

}  // namespace h5toxds
