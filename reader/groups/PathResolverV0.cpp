/*
 * Walks a path from the root symbol table entry, one name at a time, and turns to link messages in
 * object headers when a symbol table lacks the name. A soft link restarts the walk with its target
 * joined to the names still to come. The methods call each other recursively and share one
 * softLinks counter by reference, which is what ends a cycle of links.
 */
#include "reader/groups/PathResolverV0.h"

#include <stdexcept>
#include <string>

#include "reader/bytes/ReaderError.h"
#include "reader/groups/GroupLinks.h"
#include "reader/heaps/H5LocalHeap.h"

namespace {

void countSoftLink(uint32_t& softLinks) {
  // The counter is raised before the test, so exactly kMaxSoftLinks links may be followed and the
  // next one throws.
  if (++softLinks > GroupLinks::kMaxSoftLinks) {
    throw Unsupported("soft-link cycle or chain too long: more than " +
                      std::to_string(GroupLinks::kMaxSoftLinks) + " soft links followed");
  }
}

}  // namespace

ResolvedPath PathResolverV0::resolve(const H5Path& path) const {
  uint32_t softLinks = 0;
  return resolvePathInSymbolTableEntry(rootEntry, path, softLinks);
}

ResolvedPath PathResolverV0::resolvePathInSymbolTableEntry(const H5SymbolTableEntry& start,
                                                           const H5Path& path,
                                                           uint32_t& softLinks) const {
  // Soft-link targets pass through here too, so an absolute target goes back to the root whatever
  // group was in hand.
  H5SymbolTableEntry current = path.isAbsolute() ? rootEntry : start;
  for (auto component = path.begin(); component != path.end(); ++component) {
    const H5Path rest(path, component + 1);
    // Tested before each name is looked up, since only this cache type has B-tree and heap
    // addresses in the scratch-pad. The entry reached last is not tested, so a path may end at an
    // object that is no group.
    if (current.cacheType() != H5SymbolTableEntry::kGroupCached) {
      throw Unsupported("Expected GROUP (cache_type = 1) at path item " + *component);
    }
    H5SymbolTableEntry found = current;
    try {
      found = current.find(*component);
    } catch (const std::out_of_range&) {
      // Not in the symbol table: the group's link messages may hold it.
      return findPathInObjectHeader(current, current.objectHeader(), *component, rest, softLinks);
    }
    // This must come before the step to the found entry, because a soft link has no object header
    // address of its own to continue from.
    if (found.cacheType() == H5SymbolTableEntry::kSoftLink) {
      return findPathInScratchSpace(current, found, rest, softLinks);
    }
    current = found;
  }
  // An empty path arrives here at once and yields the header of the starting entry.
  return ResolvedPath(current.objectHeader());
}

ResolvedPath PathResolverV0::findPathInObjectHeader(const H5SymbolTableEntry& group,
                                                    const H5ObjectHeader& header,
                                                    const std::string& name, const H5Path& rest,
                                                    uint32_t& softLinks) const {
  // A miss below a link found in dense storage leaves the next message to
  // try as well.
  return GroupLinks::findLink(header, name, [&](const H5LinkMsg& link) {
    return findPathInLinkMsg(group, link, rest, softLinks);
  });
}

ResolvedPath PathResolverV0::findPathInScratchSpace(H5SymbolTableEntry group,
                                                    H5SymbolTableEntry link, const H5Path& rest,
                                                    uint32_t& softLinks) const {
  countSoftLink(softLinks);
  // The link entry holds only an offset; the text lies in the local heap of the group that
  // contains it, hence the group's address and the link's offset.
  const H5LocalHeap heap(group.viewAtAddress(group.getAddressOfHeap(), "local heap"));
  // The sum keeps the target's absolute flag: "/x/y" with "z" left over becomes "/x/y/z" and
  // restarts at the root.
  const H5Path target = H5Path(heap.stringAt(link.getOffsetToLinkValue())) + rest;
  return resolvePathInSymbolTableEntry(group, target, softLinks);
}

ResolvedPath PathResolverV0::findPathInLinkMsg(const H5SymbolTableEntry& group,
                                               const H5LinkMsg& link, const H5Path& rest,
                                               uint32_t& softLinks) const {
  ResolvedPath step = GroupLinks::follow(link, rest);
  if (step.softLinkPath) {
    countSoftLink(softLinks);
    return resolvePathInSymbolTableEntry(group, *step.softLinkPath, softLinks);
  }
  // An external file ends the walk here, as the remaining names belong to that file. The empty
  // test also guards the dereference of rest.begin() below, where "b/c" becomes the name "b" and
  // the rest "c".
  if (step.externalFile || rest.empty()) return step;
  // Below a hard link the walk goes on through object headers.
  return findPathInObjectHeader(group, step.objectHeader, *rest.begin(),
                                H5Path(rest, rest.begin() + 1), softLinks);
}
