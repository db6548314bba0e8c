// Local heap of a symbol-table group: the names of its members and the values
// of its soft links, as zero-terminated strings in the heap's data segment.
#pragma once

#include <cstdint>
#include <string>

#include "reader/bytes/H5Object.h"

namespace h5toxds {

class H5LocalHeap : public H5Object {
 public:
  H5LocalHeap(const H5Bytes& file, uint64_t offset);
  explicit H5LocalHeap(const H5Object& view);

  // The string at `offset` of the data segment, up to its first zero byte.
  std::string stringAt(uint64_t offset) const;

 private:
  void parse();

  H5Object segment;
};

}  // namespace h5toxds
