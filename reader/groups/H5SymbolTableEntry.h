// Symbol table entry (40 bytes in a file of 8-byte offsets and lengths): one
// member of an old-style group, or, in the superblock, the root group itself.
#pragma once

#include <cstdint>

#include "reader/bytes/H5Object.h"
#include "reader/objects/H5ObjectHeader.h"

namespace h5toxds {

class H5SymbolTableEntry : public H5Object {
 public:
  // Cache types of the scratch-pad.
  static constexpr uint32_t kNothingCached = 0;
  static constexpr uint32_t kGroupCached = 1;
  static constexpr uint32_t kSoftLink = 2;
  // Bytes of an entry: the link name offset (a length), the object header
  // address, the cache type, 4 reserved bytes and the 16-byte scratch-pad.
  static uint64_t sizeIn(const H5Object& file) {
    return file.lengthSize() + file.addressSize() + 24;
  }

  H5SymbolTableEntry(const H5Bytes& file, uint64_t offset);
  explicit H5SymbolTableEntry(const H5Object& view);

  // Offset of the member's name in the local heap of the group holding it.
  uint64_t linkNameOffset() const;
  // The entry's object header address as stored (undefined for a soft link).
  uint64_t objectHeaderAddress() const;
  // The header at the entry's object header address, messages decoded.
  H5ObjectHeader objectHeader() const;
  uint32_t cacheType() const;
  // View of the 16-byte scratch-pad.
  H5Object scratchSpace() const;
  // Cache type 1: the group's B-tree root and local heap.
  uint64_t addressOfBTree() const;
  uint64_t addressOfHeap() const;
  // Cache type 2: offset of the soft link's value in the local heap of the
  // group holding the entry.
  uint32_t offsetToLinkValue() const;
};

}  // namespace h5toxds
