// Variable-length strings (datatype class 9, kind 1) as datasets and
// attributes store them: each element is the string's length in bytes (4),
// then the global heap ID of its bytes, the collection's address (of the
// file's size of offsets) and the object's index (4).
#pragma once

#include <cstdint>
#include <string>

#include "reader/bytes/H5Object.h"
#include "reader/objects/H5DatatypeMsg.h"

namespace h5toxds {

// Bytes of one stored element in a file of `offsets`-byte addresses.
constexpr uint64_t variableLengthStringSize(uint64_t offsets) {
  return 4 + offsets + 4;
}

// Whether `datatype` is a variable-length string whose elements are stored
// as above.
bool isVariableLengthString(const H5DatatypeMsg& datatype);

// The bytes of the string whose element lies at `element` (in the file or
// copied out of it): the first `length` bytes of its object in the global
// heap of `file`, whose size of offsets the element's address has. A length of 0,
// or a collection address of 0 or undefined, is the empty string (a null
// string as libhdf5 stores it); an object shorter than the length is Damaged.
std::string readVariableLengthString(const H5Object& element, const H5Bytes& file);

}  // namespace h5toxds
