// The checksum that HDF5 stores behind a metadata structure of the newer
// formats (superblock 2/3, version-2 object headers and their continuation
// blocks, fixed and extensible array blocks and pages, version-2 B-tree
// nodes): the lookup3 hash, initial value 0, of every byte the structure
// covers, stored little-endian in the 4 bytes that follow them.
#pragma once

#include <cstdint>

#include "reader/bytes/H5Object.h"

namespace h5toxds {

// Bytes of a stored checksum.
constexpr uint64_t kMetadataChecksumSize = 4;

// Verifies the checksum over the `covered` bytes from position `from` of
// `structure`, stored right after them. A mismatch raises ChecksumMismatch
// naming `name` and the file position of the covered bytes; bytes outside the
// file raise Damaged.
void verifyMetadataChecksum(const H5Object& structure, uint64_t from, uint64_t covered,
                            const char* name);

}  // namespace h5toxds
