// The answer of a path resolution: the object header of the object that the
// path names, or, where the walk met an external link, the other file's name
// and the path still to be resolved there.
#pragma once

#include <memory>
#include <string>

#include "reader/groups/H5Path.h"
#include "reader/objects/H5ObjectHeader.h"

namespace h5toxds {

struct ResolvedPath {
  struct ExternalFile {
    // The file name exactly as the link stores it.
    std::string fileName;
    // The link's object path followed by the components not yet resolved.
    H5Path path;
  };

  ResolvedPath() = default;
  explicit ResolvedPath(H5ObjectHeader header) : objectHeader(std::move(header)) {}
  ResolvedPath(ResolvedPath&& other) noexcept;
  ResolvedPath& operator=(ResolvedPath&& other) noexcept;
  ResolvedPath(const ResolvedPath&) = delete;
  ResolvedPath& operator=(const ResolvedPath&) = delete;
  ~ResolvedPath() = default;

  // Empty when externalFile or softLinkPath is set.
  H5ObjectHeader objectHeader;
  std::unique_ptr<ExternalFile> externalFile;
  // Only on the intermediate result of one link step that met a soft link.
  std::unique_ptr<H5Path> softLinkPath;
};

}  // namespace h5toxds
