#include "reader/groups/H5Superblock.h"

#include <string>

#include "reader/bytes/ReaderError.h"
#include "reader/groups/H5SymbolTableEntry.h"
#include "reader/groups/PathResolverV0.h"
#include "reader/groups/PathResolverV2.h"
#include "reader/heaps/MetadataChecksum.h"
#include "reader/objects/H5ObjectHeader.h"
#include "reader/objects/H5SuperblockExtension.h"

namespace {

constexpr uint64_t kVersion = 8;
// Versions 2 and 3: the fields, then a checksum over them.
constexpr uint64_t kConsistencyFlags = 11;
constexpr uint64_t kRootObjectHeaderAddress = 36;
constexpr uint64_t kV2ChecksumCovers = 44;
// Version 3's consistency flags: bit 0 while a writer holds the file, bit 2
// while that writer writes in SWMR mode. A SWMR writer keeps every structure
// a reader may meet whole (checksums tell a read that met it halfway); any
// other writer may leave metadata half-written, so its files are refused.
constexpr uint8_t kFlagWriteAccess = 0x01;
constexpr uint8_t kFlagSwmrWriteAccess = 0x04;
constexpr uint8_t kFlagsSwmrWriter = kFlagWriteAccess | kFlagSwmrWriteAccess;
// Versions 0 and 1: the fixed fields, version 1 adding the chunk B-tree K
// and 2 reserved bytes, then base, free-space, end-of-file and driver
// addresses before the root group's symbol table entry.
constexpr uint64_t kV0FixedFields = 24;
constexpr uint64_t kV1ChunkBTreeFields = 4;
constexpr uint64_t kV0Addresses = 4 * kAddressSize;
constexpr uint64_t kV0RootSymbolTableEntry = kV0FixedFields + kV0Addresses;
constexpr uint64_t kV1RootSymbolTableEntry = kV0FixedFields + kV1ChunkBTreeFields + kV0Addresses;

}  // namespace

H5Superblock::H5Superblock(const H5Mapping& file) : H5Object(file, 0, "superblock") {}

uint8_t H5Superblock::version() const {
  return read<uint8_t>(kVersion);
}

ResolvedPath H5Superblock::resolve(const H5Path& path) const {
  const uint8_t v = version();
  if (v == 2 || v == 3) return resolveV2(path);
  if (v == 0 || v == 1) return resolveV0(path);
  throw Unsupported("superblock version " + std::to_string(v) + " not supported.");
}

ResolvedPath H5Superblock::resolveV0(const H5Path& path) const {
  const uint64_t entry = version() == 1 ? kV1RootSymbolTableEntry : kV0RootSymbolTableEntry;
  const H5SymbolTableEntry root(viewAt(entry, "symbol table entry"));
  return PathResolverV0(root).resolve(path);
}

ResolvedPath H5Superblock::resolveV2(const H5Path& path) const {
  verifyMetadataChecksum(*this, 0, kV2ChecksumCovers, "superblock");
  const uint8_t held = read<uint8_t>(kConsistencyFlags) & kFlagsSwmrWriter;
  if (version() == 3 && held != 0 && held != kFlagsSwmrWriter) {
    throw Unsupported("file opened for write access");
  }
  H5SuperblockExtension(mapping()).refuseUnreadCacheImage();
  const H5ObjectHeader root(
      viewAtAddress(read<uint64_t>(kRootObjectHeaderAddress), "object header"));
  return PathResolverV2(root).resolve(path);
}
