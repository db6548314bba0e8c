// Attribute message (header message type 0x000C), versions 1 to 3: the
// attribute's name, its datatype and dataspace messages and its value, all in
// the message body. Found in an object header (compact storage) or as an
// object of the fractal heap of dense attribute storage.
#pragma once

#include <cstdint>
#include <string>

#include "reader/bytes/H5HeaderMessage.h"
#include "reader/bytes/H5Object.h"

namespace h5toxds {

class H5AttributeMsg : public H5Object {
 public:
  // The message whose body of `bodySize` bytes is `view`. Versions other than
  // 1 to 3 are Unsupported; parts that do not fit the body are Damaged.
  explicit H5AttributeMsg(const H5Object& view, uint64_t bodySize = kUnknownMessageSize);

  uint8_t version() const;
  const std::string& name() const { return attributeName; }

  // The value of a scalar (one-element) attribute as a 64-bit signed integer:
  // fixed-point of 1 to 8 bytes in either byte order and signedness, or an
  // IEEE float of 4 or 8 bytes that holds an integer; a shared datatype or
  // dataspace is read where it lies (SharedMessages). Any other type or
  // shape and values outside int64 are Unsupported, with the attribute's
  // name.
  int64_t integerValue() const;

  // The parts of the message as stored, for readers of other value types:
  // the datatype and dataspace messages with their sizes (a shared one read
  // where it lies) and the value's bytes (kUnknownMessageSize when the
  // body's size is not known).
  H5HeaderMessage datatypeMessage() const;
  H5HeaderMessage dataspaceMessage() const;
  H5Object valueBytes() const { return viewAt(dataPosition, "attribute value"); }
  uint64_t valueSize() const { return dataSize; }

 private:
  void parse(uint64_t bodySize);
  int64_t fixedPointValue(const H5Object& type, uint64_t size) const;
  int64_t floatValue(const H5Object& type, uint64_t size) const;
  // The element's bytes in little-endian order.
  uint64_t littleEndianElement(uint64_t size, bool bigEndian) const;
  [[noreturn]] void unsupported(const std::string& what) const;
  uint8_t messageFlags() const;

  std::string attributeName;
  uint64_t datatypePosition = 0;
  uint64_t datatypeSize = 0;
  uint64_t dataspacePosition = 0;
  uint64_t dataspaceSize = 0;
  uint64_t dataPosition = 0;
  uint64_t dataSize = 0;
};

}  // namespace h5toxds
