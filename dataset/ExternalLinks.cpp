/*
 * Opens the file a link names, trying the folders in order until one gives it or a failure ends
 * the search.
 */
#include "dataset/ExternalLinks.h"

#include <cerrno>
#include <optional>

namespace h5toxds {

std::string tooManyExternalLinks() {
  return "external links lead on through more than " + std::to_string(kMaxExternalLinks) +
         " files (a cycle of links)";
}

H5File openLinked(const H5File& from, const std::string& name) {
  if (!name.empty() && name[0] == '/') return H5File(name);
  std::optional<UnreadableFile> first;
  for (const std::string& folder : from.linkDirectories()) {
    try {
      return H5File(folder + "/" + name);
    } catch (const UnreadableFile& failure) {
      if (!first) first = failure;
      // Only a missing file or folder moves the search on; one found but not HDF5 (error number 0)
      // ends it.
      if (failure.errorNumber() != ENOENT && failure.errorNumber() != ENOTDIR) break;
    }
  }
  if (first) throw *first;
  return H5File(from.fileDir() + "/" + name);
}

}  // namespace h5toxds
