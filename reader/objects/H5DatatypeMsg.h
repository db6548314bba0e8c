// Datatype message (type 3): class, element size and signedness, and the
// stored number type of fixed-point, IEEE floating-point and integer-based
// enumeration types.
#pragma once

#include <cstdint>

#include "reader/bytes/H5Object.h"
#include "reader/objects/IntegerBits.h"
#include "reader/objects/StoredType.h"

namespace h5toxds {

class H5DatatypeMsg : public H5Object {
 public:
  H5DatatypeMsg(const H5Bytes& file, uint64_t address)
      : H5Object(file, address, "datatype message") {}
  explicit H5DatatypeMsg(const H5Object& view) : H5Object(view) {
    setStructureName("datatype message");
  }

  uint8_t version() const;
  // The class number: 0 fixed-point, 1 floating-point, ...
  uint8_t typeId() const;
  uint32_t dataSize() const;
  // Every class but fixed-point counts as signed.
  bool isSigned() const;

  // The stored numbers' type: a fixed-point type of 1, 2, 4 or 8 bytes whose
  // value takes every bit of the element; an IEEE binary16, binary32 or
  // binary64 type in either byte order; an enumeration over such an integer
  // type. Anything else (other classes, padded or offset values, VAX order,
  // non-IEEE layouts) is of kind kOther.
  StoredType storedType() const;

  // Where a fixed-point type's value lies in its element (IntegerBits); of
  // size 0 for every other class and for an element of another size.
  IntegerBits integerBits() const;
  // The type of the element that holds a fixed-point value of any valid
  // precision and bit offset: the ordinary integer of its size, signedness
  // and byte order, whose value integerBits() takes out; as storedType()
  // for every other type.
  StoredType containerType() const;

 private:
  StoredType fixedPointType(bool anyBits = false) const;
  StoredType floatingPointType() const;
};

}  // namespace h5toxds
