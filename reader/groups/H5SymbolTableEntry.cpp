#include "reader/groups/H5SymbolTableEntry.h"

#include <string>

#include "reader/bytes/ReaderError.h"
#include "reader/groups/H5SymbolTableNode.h"
#include "reader/heaps/H5LocalHeap.h"
#include "reader/indexes/H5BTreeV1Node.h"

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

// Index of the first child whose upper key names `name` or a later name:
// keys 1 to entries used are scanned in order. Returns `entries` when the
// name sorts after every key.
uint64_t childFor(const H5BTreeV1Node& node, const H5LocalHeap& heap, const std::string& name) {
  const uint64_t entries = node.entriesUsed();
  for (uint64_t k = 1; k <= entries; ++k) {
    if (heap.stringAt(node.groupKey(k)).compare(name) >= 0) return k - 1;
  }
  return entries;
}

}  // namespace

H5SymbolTableEntry::H5SymbolTableEntry(const H5Mapping& file, uint64_t address)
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

uint64_t H5SymbolTableEntry::getAddressOfBTree() const {
  return scratchSpace().read<uint64_t>(kScratchBTree);
}

uint64_t H5SymbolTableEntry::getAddressOfHeap() const {
  return scratchSpace().read<uint64_t>(kScratchHeap);
}

uint32_t H5SymbolTableEntry::getOffsetToLinkValue() const {
  return scratchSpace().read<uint32_t>(kScratchLinkValue);
}

H5SymbolTableEntry H5SymbolTableEntry::find(const std::string& name) const {
  const H5LocalHeap heap(viewAtAddress(getAddressOfHeap(), "local heap"));
  H5BTreeV1Node node(viewAtAddress(getAddressOfBTree(), "version-1 B-tree node"));
  if (node.nodeLevel() > kMaxTreeLevel) {
    throw Damaged(damagedAt("group B-tree", node.getOffset()) + " has level " +
                  std::to_string(node.nodeLevel()) + ", above the limit of " +
                  std::to_string(kMaxTreeLevel));
  }
  // Each child lies one level below its parent, so the walk ends after at
  // most kMaxTreeLevel steps, whatever the addresses in the file.
  // A name that is not there is NotFound at every level of the tree.
  while (node.nodeLevel() > 0) {
    if (node.entriesUsed() == 0) throw NotFound("Not found");
    const uint64_t k = childFor(node, heap, name);
    if (k == node.entriesUsed()) throw NotFound("Not found");
    H5BTreeV1Node child(node.viewAtAddress(node.groupChildAddress(k), "version-1 B-tree node"));
    if (child.nodeLevel() + 1 != node.nodeLevel()) {
      throw Damaged(damagedAt("group B-tree node", child.getOffset()) + " has level " +
                    std::to_string(child.nodeLevel()) + " below a node of level " +
                    std::to_string(node.nodeLevel()));
    }
    node = child;
  }
  if (node.entriesUsed() == 0) throw NotFound("Not found");
  const uint64_t k = childFor(node, heap, name);
  if (k == node.entriesUsed()) throw NotFound("Not found");
  const H5SymbolTableNode symbols(
      node.viewAtAddress(node.groupChildAddress(k), "symbol table node"));
  const uint16_t count = symbols.numberOfSymbols();
  for (uint16_t i = 0; i < count; ++i) {
    H5SymbolTableEntry candidate = symbols.entry(i);
    if (heap.stringAt(candidate.linkNameOffset()) == name) return candidate;
  }
  throw NotFound("Not found");
}
