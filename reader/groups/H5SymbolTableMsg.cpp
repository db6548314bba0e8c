/*
 * Decodes the message's two addresses on request, placing the second by the file's address size.
 */
#include "reader/groups/H5SymbolTableMsg.h"

namespace h5toxds {

namespace {

// The B-tree address, then the local heap's.
constexpr uint64_t kBTreeAddress = 0;

}  // namespace

H5SymbolTableMsg::H5SymbolTableMsg(const H5Bytes& file, uint64_t address)
    : H5Object(file, address, "symbol table message") {}

H5SymbolTableMsg::H5SymbolTableMsg(const H5Object& view) : H5Object(view) {
  setStructureName("symbol table message");
}

uint64_t H5SymbolTableMsg::bTreeAddress() const {
  return readAddress(kBTreeAddress);
}

// The heap address directly follows the B-tree address: at byte 8 with 8-byte addresses, at 4 with
// 4-byte ones.
uint64_t H5SymbolTableMsg::localHeapAddress() const {
  return readAddress(kBTreeAddress + addressSize());
}

}  // namespace h5toxds
