#include "reader/groups/GroupLinks.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "reader/bytes/MessageType.h"
#include "reader/bytes/PrintableText.h"
#include "reader/bytes/ReaderError.h"
#include "reader/groups/H5LinkInfoMsg.h"

namespace GroupLinks {

ResolvedPath findLink(const H5ObjectHeader& header, const std::string& name,
                      const std::function<ResolvedPath(const H5LinkMsg&)>& step) {
  const int count = header.numberOfMessages();
  for (int i = 0; i < count; ++i) {
    const H5HeaderMessage message = header.headerMessage(i);
    if (message.type == MessageType::kLinkInfo) {
      try {
        const H5LinkMsg link = H5LinkInfoMsg(message).getLinkMessage(name);
        return step(link);
      } catch (const std::out_of_range&) {
        continue;
      }
    }
    if (message.type == MessageType::kLink) {
      const H5LinkMsg link(message);
      if (link.linkName() == name) return step(link);
    }
  }
  throw NotFound("could not find " + printableName(name));
}

ResolvedPath follow(const H5LinkMsg& link, const H5Path& rest) {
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
      throw Unsupported("link type " + std::to_string(link.storedLinkType()) + " not supported.");
  }
  return result;
}

}  // namespace GroupLinks
