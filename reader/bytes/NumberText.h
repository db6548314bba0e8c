// Numbers as the reader's messages write them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace h5toxds {

// `value` in decimal.
std::string decimal(uint64_t value);

// The values in decimal, `separator` between them; nothing for no values.
std::string joined(const std::vector<uint64_t>& values, const char* separator = ",");

// As joined with commas, the value with all 64 bits set (an unlimited count
// or extent) written "U".
std::string joinedExtents(const std::vector<uint64_t>& values);

}  // namespace h5toxds
