// Symbol table message (header message type 17): the version-1 B-tree and
// the local heap of an old-style group, as its own object header stores them.
// The copy in the parent's symbol table entry (the scratch-pad) may be stale;
// this one is not.
#pragma once

#include <cstdint>

#include "reader/bytes/H5Object.h"

namespace h5toxds {

class H5SymbolTableMsg : public H5Object {
 public:
  H5SymbolTableMsg(const H5Bytes& file, uint64_t offset);
  explicit H5SymbolTableMsg(const H5Object& view);

  uint64_t bTreeAddress() const;
  uint64_t localHeapAddress() const;
};

}  // namespace h5toxds
