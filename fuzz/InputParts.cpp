/*
 * Cuts a fuzz input into parts that point into the caller's bytes without copying them, so a Part
 * is valid only as long as that buffer. Names, in contrast, are copied out.
 */
#include "fuzz/InputParts.h"

#include <algorithm>

namespace fuzz {

std::vector<Part> splitAt(const uint8_t* data, size_t size, const std::string& marker,
                          size_t limit) {
  std::vector<Part> parts;
  const uint8_t* end = data + size;
  const uint8_t* begin = data;
  // Leaves room for the final piece: limit 2 allows one cut, and later markers stay inside the
  // last piece.
  while (parts.size() + 1 < limit) {
    const uint8_t* found = std::search(begin, end, marker.begin(), marker.end());
    if (found == end) break;
    parts.push_back(Part{begin, static_cast<size_t>(found - begin)});
    begin = found + marker.size();
  }
  parts.push_back(Part{begin, static_cast<size_t>(end - begin)});
  return parts;
}

void splitName(const Part& part, std::string& name, Part& rest) {
  const uint8_t* end = part.data + part.size;
  const uint8_t* newline = std::find(part.data, end, '\n');
  name.assign(reinterpret_cast<const char*>(part.data), static_cast<size_t>(newline - part.data));
  const uint8_t* after = newline == end ? end : newline + 1;
  // Assigned last, because a caller may pass the same object as `part` and `rest`.
  rest = Part{after, static_cast<size_t>(end - after)};
}

bool usableFileName(const std::string& name, const std::string& reserved) {
  if (name.empty() || name.size() > 200 || name == "." || name == ".." || name == reserved) {
    return false;
  }
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace fuzz
