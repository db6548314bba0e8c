// Path resolution: the one walk over groups of every storage. At each step
// the group in hand is asked for the next name through its own object header
// (GroupMembers::find: symbol table, link messages or dense storage), so
// files of any superblock version, with groups of both styles mixed, resolve
// alike.
#pragma once

#include <cstdint>
#include <string>

#include "reader/bytes/H5Object.h"
#include "reader/groups/H5Path.h"
#include "reader/groups/ResolvedPath.h"
#include "reader/objects/H5ObjectHeader.h"

namespace h5toxds {

class PathResolver {
 public:
  // From the root group named by the file's superblock (H5Superblock's
  // refusals raised here).
  explicit PathResolver(const H5Bytes& file);
  // From the group `root`.
  explicit PathResolver(const H5ObjectHeader& root) : rootHeader(root) {}

  const H5ObjectHeader& root() const { return rootHeader; }

  // Resolves `path` from the root group (relative paths too): the object
  // header it names, or the external file and the path still to be
  // resolved there. A name that its group does not hold is NotFound "could
  // not find <name>"; following more than GroupLinks::kMaxSoftLinks soft
  // links is Unsupported.
  ResolvedPath resolve(const H5Path& path) const;

 private:
  ResolvedPath resolveFrom(const H5ObjectHeader& start, const H5Path& path,
                           uint32_t& softLinks) const;

  H5ObjectHeader rootHeader;
};

}  // namespace h5toxds
