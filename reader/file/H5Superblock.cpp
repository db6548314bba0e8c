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
// Versions 2 and 3: the consistency flags, then the base (0), extension
// (1), end-of-file (2) and root object header (3) addresses, then a
// checksum over them.
constexpr uint64_t kConsistencyFlags = 11;
constexpr uint64_t kV2Addresses = 12;
constexpr uint64_t kV2ExtensionAddressNumber = 1;
constexpr uint64_t kV2RootAddressNumber = 3;
constexpr uint64_t kV2AddressCount = 4;
// Version 3's consistency flags: bit 0 while a writer holds the file, bit 2
// while that writer writes in SWMR mode. A SWMR writer keeps every structure
// a reader may meet whole (checksums tell a read that met it halfway); any
// other writer may leave metadata half-written, so its files are refused.
constexpr uint8_t kFlagWriteAccess = 0x01;
constexpr uint8_t kFlagSwmrWriteAccess = 0x04;
constexpr uint8_t kFlagsSwmrWriter = kFlagWriteAccess | kFlagSwmrWriteAccess;
// Versions 0 and 1: the fixed fields, version 1 adding the chunk B-tree K
// and 2 reserved bytes, then base, free-space, end-of-file and driver
// addresses before the root group's symbol table entry, whose first field
// (the link name offset) is one length wide and then comes the object
// header address.
constexpr uint64_t kV0FixedFields = 24;
constexpr uint64_t kV1ChunkBTreeFields = 4;
constexpr uint64_t kV0AddressCount = 4;

bool isReadSize(uint8_t size) {
  return size == 2 || size == 4 || size == 8;
}

bool isEarly(uint8_t version) {
  return version == 0 || version == 1;
}

}  // namespace

H5Bytes H5Superblock::sized(const H5Bytes& file) {
  H5Bytes bytes = file;
  const H5Object superblock(file, 0, "superblock");
  const bool early = isEarly(superblock.read<uint8_t>(kVersion));
  const uint8_t offsets = superblock.read<uint8_t>(early ? kV0SizeOfOffsets : kV2SizeOfOffsets);
  const uint8_t lengths = superblock.read<uint8_t>(early ? kV0SizeOfLengths : kV2SizeOfLengths);
  if (isReadSize(offsets) && isReadSize(lengths)) {
    bytes.offsets = offsets;
    bytes.lengths = lengths;
  }
  return bytes;
}

H5Superblock::H5Superblock(const H5Bytes& file) : H5Object(sized(file), 0, "superblock") {}

uint8_t H5Superblock::version() const {
  return read<uint8_t>(kVersion);
}

void H5Superblock::refuseOtherSizes(uint8_t v) const {
  const bool early = isEarly(v);
  const uint8_t offsets = read<uint8_t>(early ? kV0SizeOfOffsets : kV2SizeOfOffsets);
  const uint8_t lengths = read<uint8_t>(early ? kV0SizeOfLengths : kV2SizeOfLengths);
  if (!isReadSize(offsets) || !isReadSize(lengths)) {
    throw Unsupported("superblock of " + std::to_string(offsets) + "-byte offsets and " +
                      std::to_string(lengths) +
                      "-byte lengths: only 2-, 4- and 8-byte offsets and lengths are read");
  }
}

void H5Superblock::verifyChecksum() const {
  verifyMetadataChecksum(*this, 0, kV2Addresses + kV2AddressCount * addressSize(), "superblock");
}

uint64_t H5Superblock::rootObjectHeaderAddress() const {
  const uint8_t v = version();
  if (isEarly(v)) {
    refuseOtherSizes(v);
    const uint64_t entry =
        kV0FixedFields + (v == 1 ? kV1ChunkBTreeFields : 0) + kV0AddressCount * addressSize();
    return readAddress(entry + lengthSize());
  }
  if (v != 2 && v != 3) {
    throw Unsupported("superblock version " + std::to_string(v) + " not supported.");
  }
  refuseOtherSizes(v);
  verifyChecksum();
  const uint8_t held = read<uint8_t>(kConsistencyFlags) & kFlagsSwmrWriter;
  if (v == 3 && held != 0 && held != kFlagsSwmrWriter) {
    throw Unsupported("file opened for write access");
  }
  return readAddress(kV2Addresses + kV2RootAddressNumber * addressSize());
}

uint64_t H5Superblock::extensionAddress() const {
  verifyChecksum();
  return readAddress(kV2Addresses + kV2ExtensionAddressNumber * addressSize());
}

}  // namespace h5toxds
