#include "reader/groups/PathResolver.h"

#include <optional>
#include <string>
#include <utility>

#include "reader/bytes/PrintableText.h"
#include "reader/bytes/ReaderError.h"
#include "reader/file/H5Superblock.h"
#include "reader/groups/GroupLinks.h"
#include "reader/groups/GroupMembers.h"
#include "reader/objects/H5SuperblockExtension.h"

namespace h5toxds {

namespace {

H5ObjectHeader rootOf(const H5Bytes& file) {
  const H5Superblock superblock(file);
  const uint64_t root = superblock.rootObjectHeaderAddress();
  // Versions 2 and 3 may name a superblock extension: read for what it
  // refuses, a file whose object headers are kept in a metadata cache image.
  if (superblock.version() >= 2) H5SuperblockExtension(file).refuseUnreadCacheImage();
  return H5ObjectHeader(superblock.viewAtAddress(root, "object header"));
}

}  // namespace

PathResolver::PathResolver(const H5Bytes& file) : rootHeader(rootOf(file)) {}

ResolvedPath PathResolver::resolve(const H5Path& path) const {
  uint32_t softLinks = 0;
  return resolveFrom(rootHeader, path, softLinks);
}

ResolvedPath PathResolver::resolveFrom(const H5ObjectHeader& start, const H5Path& path,
                                       uint32_t& softLinks) const {
  H5ObjectHeader current = path.isAbsolute() ? rootHeader : start;
  for (auto component = path.begin(); component != path.end(); ++component) {
    const std::optional<GroupMember> link = GroupMembers::find(current, *component);
    if (!link) throw NotFound("could not find " + printableName(*component));
    ResolvedPath step = GroupLinks::follow(*link, current, H5Path(path, component + 1));
    if (step.softLinkPath) {
      if (++softLinks > GroupLinks::kMaxSoftLinks) {
        throw Unsupported("soft-link cycle or chain too long: more than " +
                          std::to_string(GroupLinks::kMaxSoftLinks) + " soft links followed");
      }
      // The target and the rest of the path travel in the soft link's path;
      // a relative target starts from the group that holds the link.
      return resolveFrom(current, *step.softLinkPath, softLinks);
    }
    if (step.externalFile || component + 1 == path.end()) return step;
    current = std::move(step.objectHeader);
  }
  return ResolvedPath(current);
}

}  // namespace h5toxds
