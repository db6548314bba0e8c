/*
 * Builds message text from numbers by appending to one string, with the separator written before
 * every value but the first, so an empty list gives an empty string.
 */
#include "reader/bytes/NumberText.h"

#include <cstddef>

namespace h5toxds {

namespace {

constexpr uint64_t kUnlimited = ~uint64_t{0};

}  // namespace

std::string decimal(uint64_t value) {
  return std::to_string(value);
}

std::string joined(const std::vector<uint64_t>& values, const char* separator) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += separator;
    text += decimal(values[i]);
  }
  return text;
}

std::string joinedExtents(const std::vector<uint64_t>& values) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ',';
    // The values 4 and kUnlimited give "4,U".
    text += values[i] == kUnlimited ? std::string("U") : decimal(values[i]);
  }
  return text;
}

}  // namespace h5toxds
