#include "reader/groups/H5SymbolTableEntry.h"

namespace h5toxds {

namespace {

constexpr uint64_t kLinkNameOffset = 0;
constexpr uint64_t kObjectHeaderAddress = 8;
constexpr uint64_t kCacheType = 16;
constexpr uint64_t kScratchPad = 24;
// Scratch-pad, cache type 1.
constexpr uint64_t kScratchBTree = 0;
constexpr uint64_t kScratchHeap = 8;
// Scratch-pad, cache type 2.
constexpr uint64_t kScratchLinkValue = 0;

}  // namespace

H5SymbolTableEntry::H5SymbolTableEntry(const H5Bytes& file, uint64_t address)
    : H5Object(file, address, "symbol table entry") {}

H5SymbolTableEntry::H5SymbolTableEntry(const H5Object& view) : H5Object(view) {
  setStructureName("symbol table entry");
}

uint64_t H5SymbolTableEntry::linkNameOffset() const {
  return read<uint64_t>(kLinkNameOffset);
}

uint64_t H5SymbolTableEntry::objectHeaderAddress() const {
  return read<uint64_t>(kObjectHeaderAddress);
}

H5ObjectHeader H5SymbolTableEntry::objectHeader() const {
  return H5ObjectHeader(viewAtAddress(read<uint64_t>(kObjectHeaderAddress), "object header"));
}

uint32_t H5SymbolTableEntry::cacheType() const {
  return read<uint32_t>(kCacheType);
}

H5Object H5SymbolTableEntry::scratchSpace() const {
  return viewAt(kScratchPad, "scratch-pad");
}

uint64_t H5SymbolTableEntry::addressOfBTree() const {
  return scratchSpace().read<uint64_t>(kScratchBTree);
}

uint64_t H5SymbolTableEntry::addressOfHeap() const {
  return scratchSpace().read<uint64_t>(kScratchHeap);
}

uint32_t H5SymbolTableEntry::offsetToLinkValue() const {
  return scratchSpace().read<uint32_t>(kScratchLinkValue);
}

}  // namespace h5toxds
