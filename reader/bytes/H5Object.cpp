/*
 * Decodes integers and strings at offsets from a structure's origin and makes views of
 * neighbouring structures. Reads go through bytesAt, which checks the range against the file's
 * size first. Making a view checks no such range; the first read through it does.
 */
#include "reader/bytes/H5Object.h"

#include <algorithm>

#include "reader/bytes/ReaderError.h"

namespace h5toxds {

H5Object::H5Object(const H5Bytes& file, uint64_t address, const char* name)
    : memory(file.memory),
      sizeOfFile(file.size),
      image(file.image),
      origin(address),
      structure(name),
      sizeOfOffsets(file.offsets),
      sizeOfLengths(file.lengths) {
  if (address == kUndefinedAddress) throw NotFound("object pointing to invalid address");
}

uint64_t H5Object::readIntegerAt(uint64_t pos, uint64_t width) const {
  if (width > 8) {
    throw Unsupported("readIntegerAt: width " + std::to_string(width) + " is wider than 8 bytes");
  }
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(bytesAt(pos, width));
  uint64_t value = 0;
  // From the last byte down, as the lowest is stored first: 34 12 gives 0x12, then 0x1234. Width 0
  // gives 0.
  for (uint64_t i = width; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

std::string H5Object::readString(uint64_t pos, uint64_t length) const {
  return std::string(bytesAt(pos, length), length);
}

std::string H5Object::readCString(uint64_t pos) const {
  // Asks for no bytes, only the range check: without it the subtraction below could wrap.
  bytesAt(pos, 0);
  const uint64_t available = sizeOfFile - origin - pos;
  // Looked for a stretch at a time: an image reads only what it is asked for.
  constexpr uint64_t kStretch = 4096;
  std::string text;
  for (uint64_t scanned = 0; scanned < available;) {
    const uint64_t n = std::min(kStretch, available - scanned);
    const char* start = bytesAt(pos + scanned, n);
    const void* end = std::memchr(start, 0, n);
    if (end != nullptr) {
      return text.append(start, static_cast<size_t>(static_cast<const char*>(end) - start));
    }
    text.append(start, n);
    scanned += n;
  }
  // No zero byte up to the file's end: the string needs at least one byte more than there is.
  damaged(pos, available + 1);
}

H5Object H5Object::viewAt(uint64_t pos, const char* name) const {
  // Keeps origin + pos from wrapping or landing on kUndefinedAddress.
  if (pos > kUndefinedAddress - 1 - origin) damaged(pos, 0);
  H5Object view = *this;
  view.origin = origin + pos;
  view.structure = name;
  return view;
}

void H5Object::damaged(uint64_t pos, uint64_t length) const {
  throw BeyondFileEnd(damagedAt(structure, origin) + ": " + std::to_string(length) +
                      " bytes at offset " + std::to_string(pos) + " lie outside the file of " +
                      std::to_string(sizeOfFile) + " bytes");
}

}  // namespace h5toxds
