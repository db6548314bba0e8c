/*
 * Reads a node's entry count and computes where entry i starts, since entries are packed at a
 * fixed size.
 */
#include "reader/groups/H5SymbolTableNode.h"

namespace h5toxds {

namespace {

// Signature (0), version (4) and reserved byte (5) are not read.
constexpr uint64_t kNumberOfSymbols = 6;
constexpr uint64_t kFirstEntry = 8;

}  // namespace

H5SymbolTableNode::H5SymbolTableNode(const H5Bytes& file, uint64_t address)
    : H5Object(file, address, "symbol table node") {}

H5SymbolTableNode::H5SymbolTableNode(const H5Object& view) : H5Object(view) {
  setStructureName("symbol table node");
}

uint16_t H5SymbolTableNode::numberOfSymbols() const {
  return read<uint16_t>(kNumberOfSymbols);
}

H5SymbolTableEntry H5SymbolTableNode::entry(uint64_t i) const {
  const uint64_t size = H5SymbolTableEntry::sizeIn(*this);
  // Keeps the position below kUndefinedAddress, so neither product nor sum can wrap; with 40-byte
  // entries, entry 2 starts at 8 + 80 = 88.
  if (i > (kUndefinedAddress - 1 - kFirstEntry) / size) damaged(i, 0);
  return H5SymbolTableEntry(viewAt(kFirstEntry + size * i, "symbol table entry"));
}

}  // namespace h5toxds
