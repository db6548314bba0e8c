#include "reader/objects/H5SuperblockExtension.h"

#include <string>

#include "reader/bytes/MessageType.h"
#include "reader/bytes/ReaderError.h"
#include "reader/heaps/MetadataChecksum.h"

namespace {

// Superblock of version 2 or 3: signature, version, the sizes of offsets
// and lengths, consistency flags, then the base, extension, end-of-file and
// root object header addresses, then the checksum over all of them.
constexpr uint64_t kSuperblockVersion = 8;
constexpr uint64_t kExtensionAddress = 20;
constexpr uint64_t kSuperblockChecksumCovers = 44;

// Shared-message table message: version, table address, number of indexes.
constexpr uint64_t kTableMsgVersion = 0;
constexpr uint64_t kTableMsgAddress = 1;
constexpr uint64_t kTableMsgIndexes = 9;
constexpr uint64_t kTableMsgSize = 10;

}  // namespace

H5SuperblockExtension::H5SuperblockExtension(const H5Mapping& file, int sharedDepth) {
  const H5Object superblock(file, 0, "superblock");
  const uint8_t version = superblock.read<uint8_t>(kSuperblockVersion);
  if (version != 2 && version != 3) return;
  verifyMetadataChecksum(superblock, 0, kSuperblockChecksumCovers, "superblock");
  const uint64_t address = superblock.read<uint64_t>(kExtensionAddress);
  if (address == kUndefinedAddress) return;
  header.emplace(H5Object(file, address, "superblock extension"), sharedDepth);
}

std::optional<H5SuperblockExtension::SharedMessageTable> H5SuperblockExtension::sharedMessageTable()
    const {
  if (!header) return std::nullopt;
  for (int i = 0; i < header->numberOfMessages(); ++i) {
    const H5HeaderMessage message = header->headerMessage(i);
    if (message.type != MessageType::kSharedMessageTable) continue;
    const uint8_t version = message.read<uint8_t>(kTableMsgVersion);
    if (version != 0) {
      throw Unsupported("shared-message table message version " + std::to_string(version) +
                        " at position " + std::to_string(message.getOffset()) + " not supported.");
    }
    if (message.size < kTableMsgSize) {
      throw Damaged("damaged data: shared-message table message at position " +
                    std::to_string(message.getOffset()) + " of " + std::to_string(message.size) +
                    " bytes, shorter than its " + std::to_string(kTableMsgSize));
    }
    return SharedMessageTable{message.read<uint64_t>(kTableMsgAddress),
                              message.read<uint8_t>(kTableMsgIndexes)};
  }
  return std::nullopt;
}
