#include "reader/groups/PathResolverV0.h"

#include <memory>
#include <stdexcept>

#include "reader/groups/H5LinkInfoMsg.h"
#include "reader/heaps/H5LocalHeap.h"

namespace {

constexpr uint16_t kLinkInfoMessage = 2;
constexpr uint16_t kLinkMessage = 6;

void countSoftLink(uint32_t& softLinks) {
  if (++softLinks > PathResolverV0::kMaxSoftLinks) {
    throw std::runtime_error("soft-link cycle or chain too long: more than " +
                             std::to_string(PathResolverV0::kMaxSoftLinks) +
                             " soft links followed");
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
  H5SymbolTableEntry current = path.isAbsolute() ? rootEntry : start;
  for (auto component = path.begin(); component != path.end(); ++component) {
    const H5Path rest(path, component + 1);
    if (current.cacheType() != H5SymbolTableEntry::kGroupCached) {
      throw std::runtime_error("Expected GROUP (cache_type = 1) at path item " + *component);
    }
    H5SymbolTableEntry found = current;
    try {
      found = current.find(*component);
    } catch (const std::out_of_range&) {
      // Not in the symbol table: the group's link messages may hold it.
      return findPathInObjectHeader(current, current.objectHeader(), *component, rest, softLinks);
    }
    if (found.cacheType() == H5SymbolTableEntry::kSoftLink) {
      return findPathInScratchSpace(current, found, rest, softLinks);
    }
    current = found;
  }
  return ResolvedPath(current.objectHeader());
}

ResolvedPath PathResolverV0::findPathInObjectHeader(const H5SymbolTableEntry& group,
                                                    const H5ObjectHeader& header,
                                                    const std::string& name, const H5Path& rest,
                                                    uint32_t& softLinks) const {
  const int count = header.numberOfMessages();
  for (int i = 0; i < count; ++i) {
    const H5HeaderMessage message = header.headerMessage(i);
    if (message.type == kLinkInfoMessage) {
      // A miss in dense storage, or below the link found there, leaves the
      // next message to try.
      try {
        const H5LinkMsg link = H5LinkInfoMsg(message).getLinkMessage(name);
        return findPathInLinkMsg(group, link, rest, softLinks);
      } catch (const std::out_of_range&) {
        continue;
      }
    }
    if (message.type == kLinkMessage) {
      const H5LinkMsg link(message);
      if (link.linkName() == name) return findPathInLinkMsg(group, link, rest, softLinks);
    }
  }
  throw std::out_of_range("could not find " + name);
}

ResolvedPath PathResolverV0::findPathInScratchSpace(H5SymbolTableEntry group,
                                                    H5SymbolTableEntry link, const H5Path& rest,
                                                    uint32_t& softLinks) const {
  countSoftLink(softLinks);
  const H5LocalHeap heap(group.viewAtAddress(group.getAddressOfHeap(), "local heap"));
  const H5Path target = H5Path(heap.stringAt(link.getOffsetToLinkValue())) + rest;
  return resolvePathInSymbolTableEntry(group, target, softLinks);
}

ResolvedPath PathResolverV0::findPathInLinkMsg(const H5SymbolTableEntry& group,
                                               const H5LinkMsg& link, const H5Path& rest,
                                               uint32_t& softLinks) const {
  switch (link.linkType()) {
    case H5LinkMsg::kHardLink: {
      H5ObjectHeader target(link.hardLinkObjectHeader());
      if (rest.empty()) return ResolvedPath(std::move(target));
      return findPathInObjectHeader(group, target, *rest.begin(), H5Path(rest, rest.begin() + 1),
                                    softLinks);
    }
    case H5LinkMsg::kSoftLink:
      countSoftLink(softLinks);
      return resolvePathInSymbolTableEntry(group, H5Path(link.targetPath()) + rest, softLinks);
    case H5LinkMsg::kExternalLink: {
      ResolvedPath result;
      result.externalFile.reset(
          new ResolvedPath::ExternalFile{link.targetFile(), H5Path(link.targetPath()) + rest});
      return result;
    }
    default:
      throw std::runtime_error("link type " + std::to_string(link.storedLinkType()) +
                               " not supported.");
  }
}
