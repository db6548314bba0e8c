// Where an integer's value lies in its element: `precision` bits from bit
// `offset` (bits counted from the least significant of the element, in its
// byte order), signed values in two's complement of `precision` bits. The
// other bits are padding, whatever they hold. Most writers use every bit
// (offset 0, precision 8 × size): such an integer is ordinary and its
// element is its value.
#pragma once

#include <cstdint>

namespace h5toxds {

struct IntegerBits {
  // Bytes of the element: 1, 2, 4 or 8; 0 for no integer read here.
  uint8_t size = 0;
  uint16_t offset = 0;
  uint16_t precision = 0;
  bool isSigned = false;
  bool bigEndian = false;

  // An integer type whose value lies within an element of 1, 2, 4 or 8
  // bytes; false for every other description.
  bool valid() const {
    return (size == 1 || size == 2 || size == 4 || size == 8) && precision >= 1 &&
           offset + precision <= 8u * size;
  }
  // The value takes every bit of the element.
  bool ordinary() const { return offset == 0 && precision == 8u * size; }
  // All ones of the precision, as an unsigned value.
  uint64_t allOnes() const {
    return precision >= 64 ? ~uint64_t{0} : (uint64_t{1} << precision) - 1;
  }

  // The value of an element whose bits, most significant first, are `raw`:
  // shifted down, masked to the precision, a signed one sign-extended to 64
  // bits.
  uint64_t valueOf(uint64_t raw) const;

  // Each of the `count` elements at `data` replaced by its value, as an
  // ordinary integer of the element's size and byte order (a value that does
  // not fit is cut to the element, which only an unsigned value of the full
  // element's precision could need). Nothing changes for an ordinary type.
  void normalise(char* data, uint64_t count) const;

  // Each of the `count` elements at `data`, already normalised, that holds
  // all ones of the precision made all ones of the element: an unsigned
  // value's marker of an overloaded or defective pixel, as the element's
  // own all ones marks it (a signed one is -1 either way).
  void widenAllOnes(char* data, uint64_t count) const;
};

}  // namespace h5toxds
