/*
 * Moves resolution results so that the source is left with a default-constructed object header and
 * null pointers, and does not keep a header that now belongs to the destination.
 */
#include "reader/groups/ResolvedPath.h"

#include <utility>

namespace h5toxds {

ResolvedPath::ResolvedPath(ResolvedPath&& other) noexcept
    : objectHeader(std::exchange(other.objectHeader, H5ObjectHeader())),
      externalFile(std::move(other.externalFile)),
      softLinkPath(std::move(other.softLinkPath)) {}

ResolvedPath& ResolvedPath::operator=(ResolvedPath&& other) noexcept {
  if (this != &other) {
    objectHeader = std::exchange(other.objectHeader, H5ObjectHeader());
    externalFile = std::move(other.externalFile);
    softLinkPath = std::move(other.softLinkPath);
  }
  return *this;
}

}  // namespace h5toxds
