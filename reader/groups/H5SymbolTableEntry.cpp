/*
 * Reads the fields of one symbol table entry, whose positions depend on the file's length and
 * address sizes. Each accessor gets its position from entryFields, and those for the scratch-pad
 * read through a sub-view that starts there. None of them checks the cache type, so a caller must
 * consult cacheType before choosing between the B-tree and heap addresses and the link value
 * offset.
 */
#include "reader/groups/H5SymbolTableEntry.h"

namespace h5toxds {

namespace {

// The link name offset (a length), then the object header address, the
// cache type, 4 reserved bytes and the scratch-pad.
constexpr uint64_t kLinkNameOffset = 0;
// Byte positions relative to the entry's start, not the values stored there.
struct EntryFields {
  uint64_t objectHeaderAddress;
  uint64_t cacheType;
  uint64_t scratchPad;
};
// With 8-byte lengths and addresses the positions are 8, 16 and 24; with 4-byte ones they are 4, 8
// and 16.
EntryFields entryFields(const H5Object& entry) {
  const uint64_t address = kLinkNameOffset + entry.lengthSize();
  const uint64_t cacheType = address + entry.addressSize();
  return EntryFields{address, cacheType, cacheType + 8};
}
// Scratch-pad, cache type 1: the B-tree address, then the heap's.
constexpr uint64_t kScratchBTree = 0;
// Scratch-pad, cache type 2.
constexpr uint64_t kScratchLinkValue = 0;

}  // namespace

H5SymbolTableEntry::H5SymbolTableEntry(const H5Bytes& file, uint64_t address)
    : H5Object(file, address, "symbol table entry") {}

H5SymbolTableEntry::H5SymbolTableEntry(const H5Object& view) : H5Object(view) {
  setStructureName("symbol table entry");
}

uint64_t H5SymbolTableEntry::linkNameOffset() const {
  return readLength(kLinkNameOffset);
}

uint64_t H5SymbolTableEntry::objectHeaderAddress() const {
  return readAddress(entryFields(*this).objectHeaderAddress);
}

H5ObjectHeader H5SymbolTableEntry::objectHeader() const {
  return H5ObjectHeader(viewAtAddress(objectHeaderAddress(), "object header"));
}

uint32_t H5SymbolTableEntry::cacheType() const {
  return read<uint32_t>(entryFields(*this).cacheType);
}

H5Object H5SymbolTableEntry::scratchSpace() const {
  return viewAt(entryFields(*this).scratchPad, "scratch-pad");
}

uint64_t H5SymbolTableEntry::addressOfBTree() const {
  return scratchSpace().readAddress(kScratchBTree);
}

uint64_t H5SymbolTableEntry::addressOfHeap() const {
  return scratchSpace().readAddress(kScratchBTree + addressSize());
}

uint32_t H5SymbolTableEntry::offsetToLinkValue() const {
  // Four bytes wide whatever the file's length size, hence no readLength here.
  return scratchSpace().read<uint32_t>(kScratchLinkValue);
}

}  // namespace h5toxds
