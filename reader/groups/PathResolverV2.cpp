#include "reader/groups/PathResolverV2.h"

#include <memory>
#include <stdexcept>

#include "reader/groups/H5LinkInfoMsg.h"

namespace {

constexpr uint16_t kLinkInfoMessage = 2;
constexpr uint16_t kLinkMessage = 6;

}  // namespace

ResolvedPath PathResolverV2::resolve(const H5Path& path) const {
  uint32_t softLinks = 0;
  return resolvePathInHeader(rootHeader, path, softLinks);
}

ResolvedPath PathResolverV2::resolvePathInHeader(const H5ObjectHeader& start, const H5Path& path,
                                                 uint32_t& softLinks) const {
  H5ObjectHeader current = path.isAbsolute() ? rootHeader : start;
  for (auto component = path.begin(); component != path.end(); ++component) {
    ResolvedPath step = findPathInObjectHeader(current, *component, H5Path(path, component + 1));
    if (step.softLinkPath) {
      if (++softLinks > kMaxSoftLinks) {
        throw std::runtime_error("soft-link cycle or chain too long: more than " +
                                 std::to_string(kMaxSoftLinks) + " soft links followed");
      }
      // The target and the rest of the path travel in the soft link's path.
      return resolvePathInHeader(current, *step.softLinkPath, softLinks);
    }
    if (step.externalFile || component + 1 == path.end()) return step;
    current = std::move(step.objectHeader);
  }
  return ResolvedPath(current);
}

ResolvedPath PathResolverV2::findPathInObjectHeader(const H5ObjectHeader& header,
                                                    const std::string& name,
                                                    const H5Path& rest) const {
  const int count = header.numberOfMessages();
  for (int i = 0; i < count; ++i) {
    const H5HeaderMessage message = header.headerMessage(i);
    if (message.type == kLinkInfoMessage) {
      // A miss in dense storage leaves the next message to try.
      try {
        const H5LinkMsg link = H5LinkInfoMsg(message).getLinkMessage(name);
        return findPathInLinkMsg(header, link, rest);
      } catch (const std::out_of_range&) {
        continue;
      }
    }
    if (message.type == kLinkMessage) {
      const H5LinkMsg link(message);
      if (link.linkName() == name) return findPathInLinkMsg(header, link, rest);
    }
  }
  throw std::out_of_range("could not find " + name);
}

ResolvedPath PathResolverV2::findPathInLinkMsg(const H5ObjectHeader& /*header*/,
                                               const H5LinkMsg& link, const H5Path& rest) const {
  ResolvedPath result;
  switch (link.linkType()) {
    case H5LinkMsg::kHardLink:
      result.objectHeader = H5ObjectHeader(link.hardLinkObjectHeader());
      break;
    case H5LinkMsg::kSoftLink:
      result.softLinkPath.reset(new H5Path(H5Path(link.targetPath()) + rest));
      break;
    case H5LinkMsg::kExternalLink:
      result.externalFile.reset(
          new ResolvedPath::ExternalFile{link.targetFile(), H5Path(link.targetPath()) + rest});
      break;
    default:
      throw std::runtime_error("unknown link type " + std::to_string(link.storedLinkType()));
  }
  return result;
}
