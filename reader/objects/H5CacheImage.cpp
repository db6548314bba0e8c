#include "reader/objects/H5CacheImage.h"

#include <cstring>
#include <string>

#include "reader/bytes/ReaderError.h"
#include "reader/checksum/MetadataChecksum.h"
#include "reader/objects/H5SuperblockExtension.h"

namespace h5toxds {

namespace {

// The block: signature, version, flags, its length, the number of entries,
// the entries, then a checksum over all before it.
constexpr uint64_t kSignature = 0;
constexpr uint64_t kVersion = 4;
constexpr uint64_t kLength = 6;
struct BlockFields {
  uint64_t entryCount;
  uint64_t firstEntry;
};
// The positions after the length, which is a length of the file's size.
BlockFields blockFields(const H5Object& block) {
  const uint64_t entryCount = kLength + block.lengthSize();
  return BlockFields{entryCount, entryCount + 4};
}
// An entry: metadata type, flags, ring, age, the counts of its
// flush-dependency children, dirty children and parents, LRU rank, home
// address, size; then the addresses of its flush-dependency parents and the
// metadata's bytes. The flush dependencies order writes; a reader passes
// them by.
constexpr uint64_t kEntryFlags = 1;
constexpr uint64_t kEntryParentCount = 8;
constexpr uint64_t kEntryAddress = 14;
struct EntryFields {
  uint64_t size;
  uint64_t parents;
};
EntryFields entryFields(const H5Object& block) {
  const uint64_t size = kEntryAddress + block.addressSize();
  return EntryFields{size, size + block.lengthSize()};
}
// The flags known: dirty, in the LRU list, flush-dependency parent and
// child; any other bit may bring fields not known here.
constexpr uint8_t kEntryFlagsKnown = 0x0f;

}  // namespace

namespace H5CacheImage {

std::shared_ptr<const MetadataOverlay> overlayOf(const H5Bytes& file) {
  const auto where = H5SuperblockExtension(file).cacheImage();
  if (!where) return nullptr;
  const H5Object block(file, where->address, "metadata cache image");
  const std::string at = " at position " + std::to_string(where->address);
  const std::string damaged = damagedAt("metadata cache image", where->address);
  if (std::memcmp(block.bytesAt(kSignature, 4), "MDCI", 4) != 0) {
    throw Damaged(damaged + " has no MDCI signature");
  }
  const uint8_t version = block.read<uint8_t>(kVersion);
  if (version != 0) {
    throw Unsupported("metadata cache image version " + std::to_string(version) + at +
                      " not supported.");
  }
  const BlockFields fields = blockFields(block);
  const EntryFields entryAt = entryFields(block);
  const uint64_t length = block.readLength(kLength);
  if (length != where->length || length < fields.firstEntry + kMetadataChecksumSize) {
    throw Damaged(damaged + " of " + std::to_string(length) + " bytes, its message says " +
                  std::to_string(where->length));
  }
  const uint64_t end = length - kMetadataChecksumSize;
  verifyMetadataChecksum(block, 0, end, "metadata cache image");
  auto overlay = std::make_shared<MetadataOverlay>();
  const uint32_t count = block.read<uint32_t>(fields.entryCount);
  uint64_t position = fields.firstEntry;
  for (uint32_t i = 0; i < count; ++i) {
    if (end - position < entryAt.parents) {
      throw Damaged(damaged + ": entry " + std::to_string(i) + " overruns the block");
    }
    const H5Object entry = block.viewAt(position, "metadata cache image entry");
    const uint8_t flags = entry.read<uint8_t>(kEntryFlags);
    if ((flags & ~kEntryFlagsKnown) != 0) {
      throw Unsupported("metadata cache image" + at + ": entry flags " + std::to_string(flags) +
                        " not read");
    }
    const uint64_t bytes =
        entryAt.parents + block.addressSize() * entry.read<uint16_t>(kEntryParentCount);
    const uint64_t size = entry.readLength(entryAt.size);
    if (bytes > end - position || size > end - position - bytes) {
      throw Damaged(damaged + ": entry " + std::to_string(i) + " of " + std::to_string(size) +
                    " bytes overruns the block");
    }
    overlay->add(entry.readAddress(kEntryAddress), entry.readString(bytes, size));
    position += bytes + size;
  }
  if (position != end) {
    throw Damaged(damaged + ": its " + std::to_string(count) + " entries end at " +
                  std::to_string(position) + ", the block at " + std::to_string(end));
  }
  return overlay;
}

}  // namespace H5CacheImage

}  // namespace h5toxds
