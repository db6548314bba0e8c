// Fractal heap (FRHP): locates a managed object by its heap offset, and the
// object that a heap ID names. Used for the links of groups with dense link
// storage, dense attribute storage and the shared-message heap.
#pragma once

#include <cstdint>

#include "reader/bytes/H5Object.h"

namespace h5toxds {

// A heap object: where its bytes begin and how many there are.
struct H5HeapObject {
  H5Object bytes;
  uint64_t length = 0;
};

class H5FractalHeap;

// For tests, which walk a heap from a block of their choice.
namespace detail {

// The object at `offset` (counted from the start of the block's span) under
// the indirect block `block` of `heap`, descending through child indirect
// blocks.
H5Object heapObjectInIndirectBlock(const H5FractalHeap& heap, const H5Object& block,
                                   uint64_t offset);

}  // namespace detail

class H5FractalHeap : public H5Object {
 public:
  // View of the heap header at `address`, after checking its signature,
  // version and checksum: bytes that are no heap header are Damaged (a
  // ChecksumMismatch where only the checksum disagrees).
  H5FractalHeap(const H5Bytes& file, uint64_t address);
  explicit H5FractalHeap(const H5Object& view);

  // The object that the heap ID `id` of `idSize` bytes names: a managed
  // object of the heap's blocks, or a tiny object, whose bytes are the ID's
  // own. IDs of another version and huge objects are Unsupported, naming
  // `user` (what the ID belongs to); an ID whose fields do not fit its bytes
  // or whose object lies outside the file is Damaged or Unsupported.
  H5HeapObject objectOfId(const H5Object& id, uint64_t idSize, const char* user) const;

  // Bytes of the length field of a managed object's heap ID: the fewer of
  // those that an offset inside the largest direct block takes and of those
  // that encode the largest managed object's size, as libhdf5 sizes it.
  uint64_t idLengthSize() const;

  // View of the managed object at heap offset `offset`. Heaps with I/O
  // filters and a doubling table of width or starting block size 0 are
  // Unsupported; offsets outside the heap are Damaged.
  H5Object heapObject(uint64_t offset) const;

  // The object at `offset` of the direct block `block`.
  H5Object heapObjectInDirectBlock(const H5Object& block, uint64_t offset) const;

  // Header fields.
  uint64_t blockOffsetSize() const;
  uint16_t filtersEncodedLength() const;
  uint32_t maximumManagedObjectSize() const;
  bool filtersArePresent() const { return filtersEncodedLength() != 0; }
  bool blocksAreChecksummed() const;
  uint16_t tableWidth() const;
  uint64_t startingBlockSize() const;
  uint64_t maximumDirectBlockSize() const;
  uint16_t maximumHeapSize() const;
  uint64_t rootBlockAddress() const;
  uint16_t currentNumberOfRows() const;

  // Doubling table.
  uint64_t maximumNumberOfDirectBlocks() const;
  uint64_t row(uint64_t offset) const;
  uint64_t rowOffset(uint64_t row) const;
  uint64_t blockSize(uint64_t row) const;

 private:
  friend H5Object detail::heapObjectInIndirectBlock(const H5FractalHeap& heap,
                                                    const H5Object& block, uint64_t offset);
  // Signature, version and checksum of the header.
  void verifyHeader() const;
  // Width times starting block size, after refusing tables that cannot be
  // used (filters, zero width or block size, a product beyond 64 bits).
  uint64_t rowSpan() const;
  H5Object searchIndirectBlocks(H5Object block, uint64_t offset, uint64_t rows) const;
};

}  // namespace h5toxds
