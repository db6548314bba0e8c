#include "reader/objects/H5SharedMessageTable.h"

#include <cstring>
#include <string>

#include "reader/bytes/MessageType.h"
#include "reader/bytes/ReaderError.h"
#include "reader/checksum/MetadataChecksum.h"

namespace h5toxds {

namespace {

constexpr uint64_t kSignature = 0;
constexpr uint64_t kFirstIndex = 4;
// One index: version, index type (list or B-tree), the message types it
// holds as a bit field, the minimum message size, the list and B-tree
// cutoffs, the number of messages (2 bytes, as libhdf5 writes it), the
// index's address and the heap's.
constexpr uint64_t kIndexVersion = 0;
constexpr uint64_t kIndexMessageTypes = 2;
constexpr uint64_t kIndexAddress = 14;
struct IndexFields {
  uint64_t heapAddress;
  uint64_t size;
};
IndexFields indexFields(const H5Object& table) {
  return IndexFields{kIndexAddress + table.addressSize(), kIndexAddress + 2 * table.addressSize()};
}
// Message types 0 to 15 fit the bit field.
constexpr uint16_t kTypesInBitField = 16;

}  // namespace

H5SharedMessageTable::H5SharedMessageTable(const H5Bytes& file, uint64_t address, uint8_t indexes)
    : H5Object(file, address, "shared-message table"), indexCount(indexes) {
  if (std::memcmp(bytesAt(kSignature, 4), "SMTB", 4) != 0) {
    throw Damaged(damagedAt("shared-message table", offset()) + " has no SMTB signature");
  }
  verifyMetadataChecksum(*this, 0, kFirstIndex + indexFields(*this).size * indexCount,
                         "shared-message table");
}

uint64_t H5SharedMessageTable::heapAddressFor(uint16_t messageType) const {
  // The old fill value message is shared in the index of the new one.
  if (messageType == MessageType::kFillValueOld) messageType = MessageType::kFillValue;
  for (uint8_t i = 0; i < indexCount; ++i) {
    const IndexFields fields = indexFields(*this);
    const uint64_t index = kFirstIndex + fields.size * i;
    const uint8_t version = read<uint8_t>(index + kIndexVersion);
    if (version != 0) {
      throw Unsupported("shared-message index version " + std::to_string(version) +
                        " at position " + std::to_string(offset() + index) + " not supported.");
    }
    const uint16_t types = read<uint16_t>(index + kIndexMessageTypes);
    if (messageType < kTypesInBitField && (types >> messageType) & 1) {
      return readAddress(index + fields.heapAddress);
    }
  }
  throw Damaged(damagedAt("shared-message table", offset()) +
                " has no index for messages of type " + std::to_string(messageType));
}

}  // namespace h5toxds
