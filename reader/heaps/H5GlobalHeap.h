// Global heap collection (GCOL): a run of numbered objects, found by a heap
// ID (collection address + object index). Objects follow the 16-byte
// collection header one after the other, each behind a 16-byte object header
// and padded to a multiple of 8 bytes; index 0 marks the free space at the
// end. The collection carries no checksum.
#pragma once

#include <cstdint>
#include <string>

#include "reader/bytes/H5Object.h"

namespace h5toxds {

class H5GlobalHeap : public H5Object {
 public:
  // View of the collection at `address`. Raises Damaged unless the
  // signature and version are those of a collection and the collection lies
  // inside the file; NotFound at the undefined address.
  H5GlobalHeap(const H5Bytes& file, uint64_t address);

  // Bytes of the whole collection, its header included.
  uint64_t collectionSize() const;

  // The data of object `index` (a heap ID's object index): its position in
  // the collection and its size. An index the collection does not hold
  // (0, above 65535, or not met before the free space or the end) and an
  // object that runs past the collection are Damaged.
  struct HeapObject {
    uint64_t position = 0;
    uint64_t size = 0;
  };
  HeapObject object(uint32_t index) const;

  // The data bytes of object `index`, copied out.
  std::string objectBytes(uint32_t index) const;

 private:
  [[noreturn]] void damagedCollection(const std::string& what) const;
};

}  // namespace h5toxds
