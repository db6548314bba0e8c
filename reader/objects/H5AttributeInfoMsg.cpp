/*
 * Looks up an attribute by name in dense storage. The constructor checks the version and that the
 * body has room for the fields, whose positions depend on the flags. findAttribute() hashes the
 * name, takes the records with that hash from the name index, follows each heap ID to an attribute
 * message and compares the full name. The messages come from the object's own fractal heap or, for
 * shared attributes, from the shared-message heap.
 */
#include "reader/objects/H5AttributeInfoMsg.h"

#include "reader/bytes/H5HeaderMessage.h"
#include "reader/bytes/MessageType.h"
#include "reader/bytes/ReaderError.h"
#include "reader/checksum/Lookup3.h"
#include "reader/heaps/H5FractalHeap.h"
#include "reader/indexes/H5BTreeVersion2.h"
#include "reader/objects/SharedMessages.h"

namespace h5toxds {

namespace {

constexpr uint64_t kVersion = 0;
constexpr uint64_t kFlags = 1;
constexpr uint8_t kFlagCreationOrderTracked = 0x01;
constexpr uint8_t kFlagCreationOrderIndexed = 0x02;
// The maximum creation index (2 bytes) is there only when creation order is
// tracked; the heap and name-index addresses follow.
constexpr uint64_t kAddresses = 2;
constexpr uint64_t kMaximumCreationIndexSize = 2;

// Name-index record (type 8): heap ID (8 bytes), message flags (1), creation
// order (4), hash of the name (4).
constexpr uint8_t kNameIndexRecordType = 8;
constexpr uint64_t kRecordHeapId = 0;
constexpr uint64_t kRecordHeapIdSize = 8;
constexpr uint64_t kRecordMessageFlags = 8;
constexpr uint64_t kRecordHash = 13;

}  // namespace

H5AttributeInfoMsg::H5AttributeInfoMsg(const H5Object& view, uint64_t bodySize) : H5Object(view) {
  setStructureName("attribute info message");
  const uint8_t v = read<uint8_t>(kVersion);
  if (v != 0) {
    throw Unsupported("attribute info message version " + std::to_string(v) + " at position " +
                      std::to_string(offset()) + " not supported.");
  }
  // With 8-byte addresses and creation order tracked, this is 2 + 2 + 16 = 20 bytes. An index on
  // creation order adds a third address, counted here though no method reads it: 28 bytes.
  uint64_t needed = addressesPosition() + 2 * addressSize();
  if (indexesCreationOrder()) needed += addressSize();
  if (needed > bodySize) {
    throw Damaged(damagedAt("attribute info message", offset()) + " needs " +
                  std::to_string(needed) + " bytes, its body holds " + std::to_string(bodySize));
  }
}

uint8_t H5AttributeInfoMsg::flags() const {
  return read<uint8_t>(kFlags);
}

bool H5AttributeInfoMsg::tracksCreationOrder() const {
  return (flags() & kFlagCreationOrderTracked) != 0;
}

bool H5AttributeInfoMsg::indexesCreationOrder() const {
  return (flags() & kFlagCreationOrderIndexed) != 0;
}

uint64_t H5AttributeInfoMsg::addressesPosition() const {
  // The addresses start at byte 4 when creation order is tracked, otherwise at byte 2.
  return kAddresses + (tracksCreationOrder() ? kMaximumCreationIndexSize : 0);
}

uint64_t H5AttributeInfoMsg::fractalHeapAddress() const {
  return readAddress(addressesPosition());
}

uint64_t H5AttributeInfoMsg::nameIndexAddress() const {
  return readAddress(addressesPosition() + addressSize());
}

std::optional<H5AttributeMsg> H5AttributeInfoMsg::findAttribute(const std::string& name) const {
  if (!isDense()) return std::nullopt;
  const uint64_t treeAddress = nameIndexAddress();
  // A heap without an index is an error, not an empty result: its attributes could not be found by
  // name.
  if (treeAddress == kUndefinedAddress) {
    throw Damaged(damagedAt("attribute info message", offset()) + " has a heap but no name index");
  }
  const H5BTreeVersion2 nameIndex(fileBytes(), treeAddress);
  // The hash occupies bytes 13 to 16, so a record shorter than 17 bytes would have its hash read
  // from beyond its end.
  if (nameIndex.recordType() != kNameIndexRecordType || nameIndex.recordSize() < kRecordHash + 4) {
    throw Damaged(damagedAt("attribute name index", treeAddress) + " has records of type " +
                  std::to_string(nameIndex.recordType()) + " and " +
                  std::to_string(nameIndex.recordSize()) + " bytes");
  }
  const H5FractalHeap heap(fileBytes(), fractalHeapAddress());
  const uint32_t hash = lookup3Hash(name, 0);
  // Different names can share a hash, so each candidate's stored name is compared and the search
  // goes on after a mismatch.
  for (uint64_t address : nameIndex.recordAddressesByHash(hash, kRecordHash)) {
    const H5Object id(fileBytes(), address + kRecordHeapId, "attribute heap ID");
    // A shared attribute's ID is one of the shared-message heap.
    if (id.read<uint8_t>(kRecordMessageFlags) & MessageFlag::kShared) {
      const H5HeaderMessage shared = SharedMessages::fromHeap(id, MessageType::kAttribute, 0);
      H5AttributeMsg attribute(shared, shared.size);
      if (attribute.name() == name) return attribute;
      continue;
    }
    const H5HeapObject object = heap.objectOfId(id, kRecordHeapIdSize, "attribute");
    H5AttributeMsg attribute(object.bytes, object.length);
    if (attribute.name() == name) return attribute;
  }
  return std::nullopt;
}

}  // namespace h5toxds
