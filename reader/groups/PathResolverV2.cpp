/*
 * Walks a path one component at a time from a group's object header, using GroupLinks to find and
 * follow each link. A soft link restarts the walk on its own path from the group that holds it,
 * and one counter passed by reference limits such restarts across the whole resolution.
 */
#include "reader/groups/PathResolverV2.h"

#include <string>

#include "reader/bytes/ReaderError.h"
#include "reader/groups/GroupLinks.h"

ResolvedPath PathResolverV2::resolve(const H5Path& path) const {
  uint32_t softLinks = 0;
  return resolvePathInHeader(rootHeader, path, softLinks);
}

ResolvedPath PathResolverV2::resolvePathInHeader(const H5ObjectHeader& start, const H5Path& path,
                                                 uint32_t& softLinks) const {
  // Soft link targets come back through here too, so a relative target starts at the link's own
  // group and an absolute one at the root.
  H5ObjectHeader current = path.isAbsolute() ? rootHeader : start;
  for (auto component = path.begin(); component != path.end(); ++component) {
    ResolvedPath step = findPathInObjectHeader(current, *component, H5Path(path, component + 1));
    if (step.softLinkPath) {
      if (++softLinks > GroupLinks::kMaxSoftLinks) {
        throw Unsupported("soft-link cycle or chain too long: more than " +
                          std::to_string(GroupLinks::kMaxSoftLinks) + " soft links followed");
      }
      // The target and the rest of the path travel in the soft link's path.
      return resolvePathInHeader(current, *step.softLinkPath, softLinks);
    }
    // An external link ends the walk even with components left, because its result already carries
    // them.
    if (step.externalFile || component + 1 == path.end()) return step;
    current = std::move(step.objectHeader);
  }
  // Reached only when the path has no components, which names the starting group itself.
  return ResolvedPath(current);
}

ResolvedPath PathResolverV2::findPathInObjectHeader(const H5ObjectHeader& header,
                                                    const std::string& name,
                                                    const H5Path& rest) const {
  return GroupLinks::findLink(
      header, name, [&](const H5LinkMsg& link) { return findPathInLinkMsg(header, link, rest); });
}

ResolvedPath PathResolverV2::findPathInLinkMsg(const H5ObjectHeader& /*header*/,
                                               const H5LinkMsg& link, const H5Path& rest) const {
  return GroupLinks::follow(link, rest);
}
