// Path resolution in files with a version-0 superblock: groups are symbol
// tables, and a group's object header may in addition hold link messages or
// a link info message, looked at when a name is not in the symbol table.
#pragma once

#include <cstdint>
#include <string>

#include "reader/groups/H5LinkMsg.h"
#include "reader/groups/H5Path.h"
#include "reader/groups/H5SymbolTableEntry.h"
#include "reader/groups/ResolvedPath.h"
#include "reader/objects/H5ObjectHeader.h"

class PathResolverV0 {
 public:
  explicit PathResolverV0(const H5SymbolTableEntry& root) : rootEntry(root) {}

  // Resolves `path` from the root group (relative paths too).
  ResolvedPath resolve(const H5Path& path) const;

  // The steps of a resolution. `softLinks` counts the soft links followed so
  // far in this resolution; following one more than GroupLinks::kMaxSoftLinks is
  // Unsupported.
  ResolvedPath resolvePathInSymbolTableEntry(const H5SymbolTableEntry& start, const H5Path& path,
                                             uint32_t& softLinks) const;
  ResolvedPath findPathInObjectHeader(const H5SymbolTableEntry& group, const H5ObjectHeader& header,
                                      const std::string& name, const H5Path& rest,
                                      uint32_t& softLinks) const;
  ResolvedPath findPathInScratchSpace(H5SymbolTableEntry group, H5SymbolTableEntry link,
                                      const H5Path& rest, uint32_t& softLinks) const;
  ResolvedPath findPathInLinkMsg(const H5SymbolTableEntry& group, const H5LinkMsg& link,
                                 const H5Path& rest, uint32_t& softLinks) const;

 private:
  H5SymbolTableEntry rootEntry;
};
