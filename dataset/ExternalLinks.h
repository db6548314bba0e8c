// External links followed from one path: the linked file opened as the link
// names it, the rest of the path resolved there, and the chain cut after
// kMaxExternalLinks files. The one walk for datasets and the tools.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "dataset/H5File.h"
#include "reader/groups/H5Path.h"
#include "reader/groups/PathResolver.h"
#include "reader/groups/ResolvedPath.h"
#include "reader/objects/H5ObjectHeader.h"

namespace h5toxds {

// External links that lead on to further external links; a longer chain is
// taken as a cycle.
constexpr int kMaxExternalLinks = 16;

// What a chain longer than kMaxExternalLinks is called.
std::string tooManyExternalLinks();

// Opens `name`, as an external link or a virtual dataset's mapping stores
// it, from the folders `from` looks for linked files in (an absolute name as
// it stands). A file not found in one folder is looked for in the next; the
// first folder's failure is the one raised. No line is written.
H5File openLinked(const H5File& from, const std::string& name);

// Resolves `path` from `file` to its object header, external links followed
// (each file opened by openLinked from the file that holds the link): `file`
// becomes the file that holds the object. A chain of more than
// kMaxExternalLinks links throws what `tooMany(firstLinkedName)` returns. A
// failure while following the link to file `linked` for the `rest` of the
// path is handed to `failed(linked, rest, error)` inside its handler, which
// raises what the caller makes of it (`throw;` keeps it); running out of
// memory is raised as it is. `linkedName`, where given, is set to the name of
// the last link followed, as the link stores it.
template <typename TooMany, typename Failed>
H5ObjectHeader resolveThroughLinks(H5File& file, const std::string& path, TooMany tooMany,
                                   Failed failed, std::string* linkedName = nullptr) {
  ResolvedPath resolved = PathResolver(file.bytes()).resolve(H5Path(path));
  int followed = 0;
  std::string firstLinked;
  while (resolved.externalFile) {
    const std::string linked = resolved.externalFile->fileName;
    if (firstLinked.empty()) firstLinked = linked;
    if (++followed > kMaxExternalLinks) throw tooMany(firstLinked);
    const H5Path rest = resolved.externalFile->path;
    if (linkedName != nullptr) *linkedName = linked;
    try {
      file = openLinked(file, linked);
      ResolvedPath next = PathResolver(file.bytes()).resolve(rest);
      resolved = std::move(next);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& error) {
      failed(linked, static_cast<std::string>(rest), error);
      throw;
    }
  }
  return resolved.objectHeader;
}

}  // namespace h5toxds
