#include "reader/bytes/H5Object.h"

#include <sstream>

#include "reader/bytes/ReaderError.h"

H5Object::H5Object(const H5Mapping& file, uint64_t offset, const char* structure)
    : fileAddress(file.address), fileSize(file.size), offset(offset), structure(structure) {
  if (offset == kUndefinedAddress) throw NotFound("object pointing to invalid address");
}

uint64_t H5Object::readIntegerAt(uint64_t pos, uint64_t width) const {
  if (width > 8) {
    throw Unsupported("readIntegerAt: width " + std::to_string(width) + " is wider than 8 bytes");
  }
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(bytesAt(pos, width));
  uint64_t value = 0;
  for (uint64_t i = width; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

std::string H5Object::readString(uint64_t pos, uint64_t length) const {
  return std::string(bytesAt(pos, length), length);
}

std::string H5Object::readCString(uint64_t pos) const {
  const char* start = bytesAt(pos, 0);
  uint64_t available = fileSize - offset - pos;
  const void* end = std::memchr(start, 0, available);
  if (end == nullptr) damaged(pos, available + 1);
  return std::string(start, static_cast<const char*>(end) - start);
}

H5Object H5Object::viewAt(uint64_t pos, const char* name) const {
  if (pos > kUndefinedAddress - 1 - offset) damaged(pos, 0);
  H5Object view = *this;
  view.offset = offset + pos;
  view.structure = name;
  return view;
}

void H5Object::damaged(uint64_t pos, uint64_t length) const {
  std::ostringstream text;
  text << "damaged data: " << structure << " at position " << offset << ": " << length
       << " bytes at offset " << pos << " lie outside the file of " << fileSize << " bytes";
  throw Damaged(text.str());
}
