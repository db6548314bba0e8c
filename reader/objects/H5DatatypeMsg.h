// Datatype message (type 3): class, element size and signedness.
#pragma once

#include <cstdint>

#include "reader/bytes/H5Object.h"

class H5DatatypeMsg : public H5Object {
 public:
  H5DatatypeMsg(const H5Mapping& file, uint64_t offset)
      : H5Object(file, offset, "datatype message") {}
  explicit H5DatatypeMsg(const H5Object& view) : H5Object(view) {
    setStructureName("datatype message");
  }

  uint8_t version() const;
  // The class number: 0 fixed-point, 1 floating-point, ...
  uint8_t typeId() const;
  uint32_t dataSize() const;
  // Every class but fixed-point counts as signed.
  bool isSigned() const;
};
