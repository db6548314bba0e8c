/*
 * Turns one link into the next state of a path resolution: an object header, or a path still to be
 * resolved in this file or in another one.
 */
#include "reader/groups/GroupLinks.h"

#include <memory>
#include <string>

#include "reader/bytes/ReaderError.h"
#include "reader/groups/H5LinkMsg.h"
#include "reader/objects/H5ObjectHeader.h"

namespace h5toxds {

namespace GroupLinks {

ResolvedPath follow(const GroupMember& link, const H5Object& file, const H5Path& rest) {
  ResolvedPath result;
  switch (link.linkType) {
    case H5LinkMsg::kHardLink:
      // `rest` is not part of this result, so the caller has to go on with it from this header.
      result.objectHeader =
          H5ObjectHeader(file.viewAtAddress(link.objectHeaderAddress, "object header"));
      break;
    case H5LinkMsg::kSoftLink:
      result.softLinkPath.reset(new H5Path(H5Path(link.targetPath) + rest));
      break;
    case H5LinkMsg::kExternalLink:
      result.externalFile.reset(
          new ResolvedPath::ExternalFile{link.targetFile, H5Path(link.targetPath) + rest});
      break;
    default:
      // Names the stored type byte, because linkType only says that the type is unknown.
      throw Unsupported("link type " + std::to_string(link.storedLinkType) + " not supported.");
  }
  return result;
}

}  // namespace GroupLinks

}  // namespace h5toxds
