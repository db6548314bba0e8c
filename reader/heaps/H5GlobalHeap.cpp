#include "reader/heaps/H5GlobalHeap.h"

#include "reader/bytes/ReaderError.h"

namespace h5toxds {

namespace {

// Collection header: signature, version, 3 reserved bytes and the
// collection's size (a length); the objects follow it, aligned to 8 bytes.
constexpr uint64_t kSignature = 0;
constexpr uint64_t kSignatureSize = 4;
constexpr uint64_t kVersion = 4;
constexpr uint8_t kCollectionVersion = 1;
constexpr uint64_t kCollectionSize = 8;
constexpr uint64_t kObjectAlignment = 8;

uint64_t aligned(uint64_t size) {
  return size + (kObjectAlignment - size % kObjectAlignment) % kObjectAlignment;
}

// Object header, from the object's start: index (2), reference count (2),
// 4 reserved bytes, the object's size (a length), padded to a multiple of 8
// bytes; its data follows, padded so too.
constexpr uint64_t kObjectIndex = 0;
constexpr uint64_t kObjectSize = 8;

struct CollectionFields {
  uint64_t firstObject;
  uint64_t objectHeaderSize;
};

CollectionFields collectionFields(const H5Object& collection) {
  return CollectionFields{aligned(kCollectionSize + collection.lengthSize()),
                          aligned(kObjectSize + collection.lengthSize())};
}

// The index of the free space; object indexes are 2 bytes wide.
constexpr uint32_t kFreeSpaceIndex = 0;
constexpr uint32_t kMaxObjectIndex = 0xFFFF;

}  // namespace

H5GlobalHeap::H5GlobalHeap(const H5Bytes& file, uint64_t address)
    : H5Object(file, address, "global heap collection") {
  if (readString(kSignature, kSignatureSize) != "GCOL") damagedCollection("no GCOL signature");
  const uint8_t version = read<uint8_t>(kVersion);
  if (version != kCollectionVersion) {
    damagedCollection("version " + std::to_string(version) + " (only 1 exists)");
  }
  const uint64_t size = collectionSize();
  if (size < collectionFields(*this).firstObject) {
    damagedCollection("size " + std::to_string(size) + " is smaller than its header");
  }
  // Checked, not read: the objects are read one at a time.
  if (offset() > fileSize() || size > fileSize() - offset()) damaged(0, size);
}

uint64_t H5GlobalHeap::collectionSize() const {
  return readLength(kCollectionSize);
}

H5GlobalHeap::HeapObject H5GlobalHeap::object(uint32_t index) const {
  if (index == kFreeSpaceIndex || index > kMaxObjectIndex) {
    damagedCollection("no object " + std::to_string(index) + " can be stored in a collection");
  }
  const uint64_t size = collectionSize();
  const CollectionFields fields = collectionFields(*this);
  const uint64_t objectHeaderSize = fields.objectHeaderSize;
  // Each step moves at least one object header on, so the walk ends within
  // size / 16 steps.
  for (uint64_t pos = fields.firstObject; size - pos >= objectHeaderSize;) {
    const uint16_t found = read<uint16_t>(pos + kObjectIndex);
    if (found == kFreeSpaceIndex) break;
    const uint64_t dataSize = readLength(pos + kObjectSize);
    const uint64_t room = size - pos - objectHeaderSize;
    if (dataSize > room) {
      damagedCollection("object " + std::to_string(found) + " at " + std::to_string(pos) + " of " +
                        std::to_string(dataSize) + " bytes runs past the collection");
    }
    if (found == index) return HeapObject{pos + objectHeaderSize, dataSize};
    const uint64_t padded = aligned(dataSize);
    if (padded > room) break;
    pos += objectHeaderSize + padded;
  }
  damagedCollection("holds no object " + std::to_string(index));
}

std::string H5GlobalHeap::objectBytes(uint32_t index) const {
  const HeapObject found = object(index);
  return readString(found.position, found.size);
}

void H5GlobalHeap::damagedCollection(const std::string& what) const {
  throw Damaged(damagedAt("global heap collection", offset()) + ": " + what);
}

}  // namespace h5toxds
