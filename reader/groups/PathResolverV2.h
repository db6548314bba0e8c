// Path resolution in files with a version-2 or version-3 superblock: every
// group is an object header whose members are link messages (compact
// storage) or are reached through a link info message (dense storage).
#pragma once

#include <cstdint>
#include <string>

#include "reader/groups/H5LinkMsg.h"
#include "reader/groups/H5Path.h"
#include "reader/groups/ResolvedPath.h"
#include "reader/objects/H5ObjectHeader.h"

class PathResolverV2 {
 public:
  explicit PathResolverV2(const H5ObjectHeader& root) : rootHeader(root) {}

  // Resolves `path` from the root group (relative paths too).
  ResolvedPath resolve(const H5Path& path) const;

  // The walk from `start`; `softLinks` counts the soft links followed so far
  // in this resolution, and following one more than GroupLinks::kMaxSoftLinks is
  // Unsupported.
  ResolvedPath resolvePathInHeader(const H5ObjectHeader& start, const H5Path& path,
                                   uint32_t& softLinks) const;
  // One link step: the link called `name` in the group `header`.
  ResolvedPath findPathInObjectHeader(const H5ObjectHeader& header, const std::string& name,
                                      const H5Path& rest) const;
  // One link step through `link`; a soft link comes back in softLinkPath.
  ResolvedPath findPathInLinkMsg(const H5ObjectHeader& header, const H5LinkMsg& link,
                                 const H5Path& rest) const;

 private:
  H5ObjectHeader rootHeader;
};
