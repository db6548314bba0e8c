// The modification and status-change times of a file's status, where each
// platform keeps them in `struct stat`: `st_mtim`/`st_ctim` (POSIX 2008,
// Linux and the BSDs), `st_mtimespec`/`st_ctimespec` on macOS.
#pragma once

#include <sys/stat.h>
#include <time.h>

namespace h5toxds {

inline struct timespec modifiedTime(const struct stat& status) {
#if defined(__APPLE__)
  return status.st_mtimespec;
#else
  return status.st_mtim;
#endif
}

inline struct timespec changedTime(const struct stat& status) {
#if defined(__APPLE__)
  return status.st_ctimespec;
#else
  return status.st_ctim;
#endif
}

}  // namespace h5toxds
