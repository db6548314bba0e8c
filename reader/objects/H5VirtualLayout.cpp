/*
 * Checks that a data layout message describes a virtual dataset, reads the heap ID it holds and
 * follows that ID to the mappings. The constructor does the checks, so the accessors can read at
 * fixed positions without repeating them. mappings() opens the global heap collection at the
 * stored address and hands the bytes of the indexed object to H5VirtualMappingBlock. Nothing is
 * cached: each call reads the heap and decodes again.
 */
#include "reader/objects/H5VirtualLayout.h"

#include <string>

#include "reader/bytes/ReaderError.h"
#include "reader/heaps/H5GlobalHeap.h"
#include "reader/objects/H5DataLayoutMsg.h"

namespace h5toxds {

namespace {

constexpr uint64_t kVersion = 0;
constexpr uint64_t kLayoutClass = 1;
constexpr uint8_t kVirtualVersion = 4;
// The heap ID: collection address, then the 4-byte object index.
constexpr uint64_t kHeapAddress = 2;
constexpr uint64_t kHeapIndexSize = 4;

}  // namespace

H5VirtualLayout::H5VirtualLayout(const H5Object& view, uint64_t bodySize) : H5Object(view) {
  setStructureName("virtual data layout message");
  const uint8_t version = read<uint8_t>(kVersion);
  const uint8_t layout = read<uint8_t>(kLayoutClass);
  if (version != kVirtualVersion || layout != LayoutClass::kVirtual) {
    throw Unsupported("Data Layout Message version " + std::to_string(version) + " class " +
                      std::to_string(layout) + " is not a virtual layout");
  }
  // The address width comes from the file: with 8-byte addresses the heap ID ends at 2 + 8 + 4 =
  // 14, with 4-byte ones at 10.
  const uint64_t bodyEnd = kHeapAddress + addressSize() + kHeapIndexSize;
  if (bodySize < bodyEnd) {
    throw Damaged(damagedAt("virtual data layout message", offset()) + " holds " +
                  std::to_string(bodySize) + " bytes, too few for its heap ID");
  }
  bytesAt(0, bodyEnd);
}

bool H5VirtualLayout::isVirtual(const H5Object& view) {
  return view.read<uint8_t>(kVersion) == kVirtualVersion &&
         view.read<uint8_t>(kLayoutClass) == LayoutClass::kVirtual;
}

uint64_t H5VirtualLayout::heapCollectionAddress() const {
  return readAddress(kHeapAddress);
}

uint32_t H5VirtualLayout::heapObjectIndex() const {
  return read<uint32_t>(kHeapAddress + addressSize());
}

std::vector<VirtualMapping> H5VirtualLayout::mappings() const {
  const uint64_t address = heapCollectionAddress();
  const uint32_t index = heapObjectIndex();
  // A virtual dataset without mappings stores no heap object.
  if (address == kUndefinedAddress) return {};
  const H5GlobalHeap heap(fileBytes(), address);
  const std::string where = "global heap object " + std::to_string(index) +
                            " of the collection at position " + std::to_string(address);
  // The block is a temporary and its mappings() a reference into it; returning by value copies the
  // list before the block is destroyed.
  return H5VirtualMappingBlock(heap.objectBytes(index), where, lengthSize()).mappings();
}

}  // namespace h5toxds
