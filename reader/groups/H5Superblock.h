// Superblock at the start of a file: its version chooses how groups are
// stored and so which resolver walks a path.
#pragma once

#include <cstdint>

#include "reader/bytes/H5Object.h"
#include "reader/groups/H5Path.h"
#include "reader/groups/ResolvedPath.h"

class H5Superblock : public H5Object {
 public:
  // View at position 0 of the file's bytes.
  explicit H5Superblock(const H5Mapping& file);

  uint8_t version() const;

  // Versions 0 and 1 through the root symbol table entry, versions 2 and 3
  // through the root object header; any other version is refused.
  ResolvedPath resolve(const H5Path& path) const;
  // The version-0/1 route alone: the root symbol table entry of version 1
  // (which adds the chunk B-tree K) and else of version 0.
  ResolvedPath resolveV0(const H5Path& path) const;
  // The version-2/3 route alone, after the superblock's checksum
  // (ChecksumMismatch). Refuses a version-3 file marked as held by a writer,
  // unless that writer writes in SWMR mode.
  ResolvedPath resolveV2(const H5Path& path) const;
};
