/*
 * Finds the bundle relative to the running executable, falling back to a path fixed at build time.
 */
#include "common/InstalledBundle.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace h5toxds {

namespace tools {

std::string installedBundle() {
  char self[PATH_MAX];
  // readlink writes no terminating zero, so the string below is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    const std::string exe(self, static_cast<size_t>(length));
    const std::string beside = exe.substr(0, exe.rfind('/') + 1) + H5TOXDS_BUNDLE_FROM_BINDIR;
    char resolved[PATH_MAX];
    if (access(beside.c_str(), R_OK) == 0 && realpath(beside.c_str(), resolved) != nullptr) {
      return resolved;
    }
  }
  return H5TOXDS_BUILT_BUNDLE;
}

}  // namespace tools

}  // namespace h5toxds
