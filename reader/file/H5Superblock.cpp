#include "reader/file/H5Superblock.h"

#include <string>

#include "reader/bytes/ReaderError.h"
#include "reader/checksum/MetadataChecksum.h"

namespace h5toxds {

namespace {

constexpr uint64_t kVersion = 8;
// The sizes of the file's addresses and lengths, in bytes: versions 0 and 1
// after four version numbers and a reserved byte, versions 2 and 3 right
// after the version.
constexpr uint64_t kV0SizeOfOffsets = 13;
constexpr uint64_t kV0SizeOfLengths = 14;
constexpr uint64_t kV2SizeOfOffsets = 9;
constexpr uint64_t kV2SizeOfLengths = 10;
// The only sizes this reader's structures are laid out for.
constexpr uint8_t kReadSize = 8;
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
// Symbol table entry: link name offset, then the object header address.
constexpr uint64_t kEntryObjectHeaderAddress = 8;

}  // namespace

H5Superblock::H5Superblock(const H5Bytes& file) : H5Object(file, 0, "superblock") {}

uint8_t H5Superblock::version() const {
  return read<uint8_t>(kVersion);
}

void H5Superblock::refuseOtherSizes(uint8_t v) const {
  const bool early = v == 0 || v == 1;
  const uint8_t offsets = read<uint8_t>(early ? kV0SizeOfOffsets : kV2SizeOfOffsets);
  const uint8_t lengths = read<uint8_t>(early ? kV0SizeOfLengths : kV2SizeOfLengths);
  if (offsets != kReadSize || lengths != kReadSize) {
    throw Unsupported("superblock of " + std::to_string(offsets) + "-byte offsets and " +
                      std::to_string(lengths) +
                      "-byte lengths: only 8-byte offsets and lengths are read");
  }
}

uint64_t H5Superblock::rootObjectHeaderAddress() const {
  const uint8_t v = version();
  if (v == 0 || v == 1) {
    refuseOtherSizes(v);
    const uint64_t entry = v == 1 ? kV1RootSymbolTableEntry : kV0RootSymbolTableEntry;
    return read<uint64_t>(entry + kEntryObjectHeaderAddress);
  }
  if (v != 2 && v != 3) {
    throw Unsupported("superblock version " + std::to_string(v) + " not supported.");
  }
  refuseOtherSizes(v);
  verifyMetadataChecksum(*this, 0, kV2ChecksumCovers, "superblock");
  const uint8_t held = read<uint8_t>(kConsistencyFlags) & kFlagsSwmrWriter;
  if (v == 3 && held != 0 && held != kFlagsSwmrWriter) {
    throw Unsupported("file opened for write access");
  }
  return read<uint64_t>(kRootObjectHeaderAddress);
}

}  // namespace h5toxds
