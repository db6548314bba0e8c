#include "reader/checksum/MetadataChecksum.h"

#include <cstdio>
#include <string>

#include "reader/bytes/ReaderError.h"
#include "reader/checksum/Lookup3.h"

namespace h5toxds {

namespace {

std::string hex(uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

}  // namespace

void verifyMetadataChecksum(const H5Object& structure, uint64_t from, uint64_t covered,
                            const char* name) {
  if (covered > UINT64_MAX - kMetadataChecksumSize - from) {
    throw Damaged(damagedAt(name, structure.offset()) + " covers more than 2^64 bytes");
  }
  // The stored value first: it is the last byte of the structure, so a
  // structure the file holds only in part is Damaged before any hashing.
  const uint32_t stored = structure.read<uint32_t>(from + covered);
  const uint32_t computed = lookup3Hash(structure.bytesAt(from, covered), covered, 0);
  if (stored != computed) {
    throw ChecksumMismatch("checksum mismatch: " + std::string(name) + " at position " +
                           std::to_string(structure.offset() + from) + " stores " + hex(stored) +
                           ", its " + std::to_string(covered) + " bytes hash to " + hex(computed));
  }
}

}  // namespace h5toxds
