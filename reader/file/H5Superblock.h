// Superblock at the start of a file: its version, the sizes of the file's
// addresses and lengths, and where the root group's object header lies. How
// groups store their links is no business of the superblock: each group's
// own header says it.
#pragma once

#include <cstdint>

#include "reader/bytes/H5Object.h"

namespace h5toxds {

class H5Superblock : public H5Object {
 public:
  // View at position 0 of the file's bytes, reading its addresses at the
  // sizes the superblock gives.
  explicit H5Superblock(const H5Bytes& file);

  // The file's bytes carrying the superblock's sizes of offsets and lengths,
  // for every view of the file. Sizes the format does not define (other
  // than 2, 4 or 8) are left at 8: rootObjectHeaderAddress() refuses them.
  static H5Bytes sized(const H5Bytes& file);

  uint8_t version() const;

  // Address of the root group's object header. Versions 0 and 1 keep it in
  // the root group's symbol table entry (whose scratch-pad copy of the
  // group's B-tree and heap is not read: the header is the truth); version 1
  // adds the chunk B-tree K before it. Versions 2 and 3 store it after their
  // fields, which are taken only after the superblock's checksum
  // (ChecksumMismatch); a version-3 file marked as held by a writer is
  // refused unless that writer writes in SWMR mode. Any other version is
  // Unsupported, and so is a file of offsets or lengths of other than 2, 4
  // or 8 bytes, its sizes named.
  uint64_t rootObjectHeaderAddress() const;

  // Versions 2 and 3: the superblock extension's object header address
  // (kUndefinedAddress where there is none), after the checksum.
  uint64_t extensionAddress() const;

 private:
  void refuseOtherSizes(uint8_t version) const;
  // Versions 2 and 3: the checksum over the fields.
  void verifyChecksum() const;
};

}  // namespace h5toxds
