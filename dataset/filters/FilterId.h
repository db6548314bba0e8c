// The identifiers of the HDF5 filters, as a filter pipeline message stores
// them, and the names that messages about a filter give it. Ids below 256 are
// libhdf5's own filters; the others are registered with the format's
// maintainers for third-party filters.
#pragma once

#include <cstdint>
#include <string>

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
constexpr uint16_t kLz4 = 32004;
constexpr uint16_t kBitshuffle = 32008;
constexpr uint16_t kZfp = 32013;
constexpr uint16_t kZstd = 32015;
constexpr uint16_t kBlosc2 = 32026;
}  // namespace FilterId

// The filter's usual name ("deflate", "szip", ...), or nullptr for an id
// this table does not know.
const char* filterName(uint16_t id);

// "filter 4 (szip)": the id and its name from the table, else the name the
// pipeline message stores (`storedName`, may be empty), else the id alone.
std::string filterLabel(uint16_t id, const std::string& storedName = {});
