#include "reader/heaps/H5GlobalHeap.h"

#include "reader/bytes/ReaderError.h"

namespace h5toxds {

namespace {

// Collection header.
constexpr uint64_t kSignature = 0;
constexpr uint64_t kSignatureSize = 4;
constexpr uint64_t kVersion = 4;
constexpr uint8_t kCollectionVersion = 1;
constexpr uint64_t kCollectionSize = 8;
constexpr uint64_t kFirstObject = 16;

// Object header, from the object's start.
constexpr uint64_t kObjectIndex = 0;
constexpr uint64_t kObjectSize = 8;
constexpr uint64_t kObjectHeaderSize = 16;
constexpr uint64_t kObjectAlignment = 8;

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
  if (size < kFirstObject) {
    damagedCollection("size " + std::to_string(size) + " is smaller than its header");
  }
  // Checked, not read: the objects are read one at a time.
  if (offset() > fileSize() || size > fileSize() - offset()) damaged(0, size);
}

uint64_t H5GlobalHeap::collectionSize() const {
  return read<uint64_t>(kCollectionSize);
}

H5GlobalHeap::HeapObject H5GlobalHeap::object(uint32_t index) const {
  if (index == kFreeSpaceIndex || index > kMaxObjectIndex) {
    damagedCollection("no object " + std::to_string(index) + " can be stored in a collection");
  }
  const uint64_t size = collectionSize();
  // Each step moves at least one object header on, so the walk ends within
  // size / 16 steps.
  for (uint64_t pos = kFirstObject; size - pos >= kObjectHeaderSize;) {
    const uint16_t found = read<uint16_t>(pos + kObjectIndex);
    if (found == kFreeSpaceIndex) break;
    const uint64_t dataSize = read<uint64_t>(pos + kObjectSize);
    const uint64_t room = size - pos - kObjectHeaderSize;
    if (dataSize > room) {
      damagedCollection("object " + std::to_string(found) + " at " + std::to_string(pos) + " of " +
                        std::to_string(dataSize) + " bytes runs past the collection");
    }
    if (found == index) return HeapObject{pos + kObjectHeaderSize, dataSize};
    const uint64_t padded =
        dataSize + (kObjectAlignment - dataSize % kObjectAlignment) % kObjectAlignment;
    if (padded > room) break;
    pos += kObjectHeaderSize + padded;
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
