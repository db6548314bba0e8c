#include "common/InstalledBundle.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace h5toxds {

namespace tools {

namespace {

// The path of the running program, or "" where it cannot be told: on Linux
// the kernel's link /proc/self/exe; elsewhere (macOS) the image that holds
// this function, as the dynamic loader names it.
std::string runningProgram() {
#if defined(__linux__)
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) return std::string(self, static_cast<size_t>(length));
#else
  Dl_info image;
  if (dladdr(reinterpret_cast<void*>(&runningProgram), &image) != 0 && image.dli_fname &&
      image.dli_fname[0] != '\0') {
    return image.dli_fname;
  }
#endif
  return "";
}

// The absolute path of `path` when it names a readable file, else "".
std::string readableFile(const std::string& path) {
  char resolved[PATH_MAX];
  if (access(path.c_str(), R_OK) == 0 && realpath(path.c_str(), resolved) != nullptr) {
    return resolved;
  }
  return "";
}

}  // namespace

std::string installedBundle() {
  const std::string program = runningProgram();
  if (!program.empty()) {
    const std::string beside =
        readableFile(program.substr(0, program.rfind('/') + 1) + H5TOXDS_BUNDLE_FROM_BINDIR);
    if (!beside.empty()) return beside;
  } else {
    // The program's folder unknown: the bundle of the install prefix, when
    // it is there.
    const std::string installed = readableFile(H5TOXDS_PREFIX_BUNDLE);
    if (!installed.empty()) return installed;
  }
  return H5TOXDS_BUILT_BUNDLE;
}

}  // namespace tools

}  // namespace h5toxds
