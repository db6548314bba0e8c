// A value as a master file stores it, decoded: numbers (integers and IEEE
// floats of any size and byte order, as doubles) or texts (fixed-length
// strings, and variable-length strings kept in the file's global heap).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/bytes/H5Object.h"

namespace h5toxds {

struct StoredValue {
  bool isText = false;
  std::vector<double> numbers;
  std::vector<std::string> texts;

  // `elements` elements of the type whose datatype message is `datatype`,
  // stored in `value` (`size` bytes); variable-length strings are read from
  // the global heap of `file`. Types that are neither numbers nor strings
  // are Unsupported; a value shorter than its elements is Damaged.
  static StoredValue decode(const H5Object& datatype, uint64_t elements, const H5Object& value,
                            uint64_t size, const H5Bytes& file);

  // The number of elements of the dataspace message `dataspace` (`size`
  // bytes): 0 for a null dataspace, 1 for a scalar.
  static uint64_t elementsOf(const H5Object& dataspace, uint64_t size);
};

}  // namespace h5toxds
