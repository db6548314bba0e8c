// Symbol table node: a run of symbol table entries, the leaf children of a
// group's version-1 B-tree.
#pragma once

#include <cstdint>

#include "reader/bytes/H5Object.h"
#include "reader/groups/H5SymbolTableEntry.h"

namespace h5toxds {

class H5SymbolTableNode : public H5Object {
 public:
  H5SymbolTableNode(const H5Bytes& file, uint64_t offset);
  explicit H5SymbolTableNode(const H5Object& view);

  uint16_t numberOfSymbols() const;
  // Entry i; i is not compared with the count.
  H5SymbolTableEntry entry(uint64_t i) const;
};

}  // namespace h5toxds
