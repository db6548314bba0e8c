#include "reader/groups/H5SymbolTableMsg.h"

namespace h5toxds {

namespace {

constexpr uint64_t kBTreeAddress = 0;
constexpr uint64_t kLocalHeapAddress = 8;

}  // namespace

H5SymbolTableMsg::H5SymbolTableMsg(const H5Bytes& file, uint64_t address)
    : H5Object(file, address, "symbol table message") {}

H5SymbolTableMsg::H5SymbolTableMsg(const H5Object& view) : H5Object(view) {
  setStructureName("symbol table message");
}

uint64_t H5SymbolTableMsg::bTreeAddress() const {
  return read<uint64_t>(kBTreeAddress);
}

uint64_t H5SymbolTableMsg::localHeapAddress() const {
  return read<uint64_t>(kLocalHeapAddress);
}

}  // namespace h5toxds
