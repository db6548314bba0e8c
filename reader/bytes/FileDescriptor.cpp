#include "reader/bytes/FileDescriptor.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "reader/bytes/ReaderError.h"
#include "reader/bytes/StatTimes.h"

namespace h5toxds {

FileDescriptor::~FileDescriptor() {
  close(fd);
}

namespace {

// How long after its last change a file is taken as settled: beyond the
// coarsest clock tick a file system stamps changes with, and beyond whole
// seconds where the times carry no fraction (their file system keeps
// seconds only).
constexpr int64_t kSettleNanoseconds = 50 * 1000 * 1000;
constexpr int64_t kSettleNanosecondsWholeSeconds = int64_t{2} * 1000 * 1000 * 1000;
constexpr int64_t kNanosecondsPerSecond = 1000 * 1000 * 1000;
// Bytes asked of one pread: it takes at most SSIZE_MAX bytes, Linux at most
// about 2 GB a call.
constexpr uint64_t kMaxReadPiece = uint64_t{1} << 30;

}  // namespace

uint64_t FileDescriptor::currentSize() const {
  return identity().size;
}

FileIdentity FileDescriptor::identity() const {
  // The clock is read before the look: the look happens no earlier.
  struct timespec now;
  const bool clock = clock_gettime(CLOCK_REALTIME, &now) == 0;
  struct stat status;
  if (fstat(fd, &status) != 0) {
    throw Damaged("cannot query the size of the file: error " + std::to_string(errno));
  }
  FileIdentity identity;
  identity.device = static_cast<uint64_t>(status.st_dev);
  identity.inode = static_cast<uint64_t>(status.st_ino);
  identity.size = status.st_size < 0 ? 0 : static_cast<uint64_t>(status.st_size);
  const struct timespec modified = modifiedTime(status);
  const struct timespec changed = changedTime(status);
  identity.modifiedSeconds = modified.tv_sec;
  identity.modifiedNanoseconds = modified.tv_nsec;
  identity.changedSeconds = changed.tv_sec;
  identity.changedNanoseconds = changed.tv_nsec;
  identity.links = static_cast<uint64_t>(status.st_nlink);
  if (clock) {
    // The later of the two times: the status change follows every write and
    // cannot be set back.
    const bool modifiedLater =
        modified.tv_sec > changed.tv_sec ||
        (modified.tv_sec == changed.tv_sec && modified.tv_nsec > changed.tv_nsec);
    const struct timespec last = modifiedLater ? modified : changed;
    const int64_t margin = modified.tv_nsec == 0 && changed.tv_nsec == 0
                               ? kSettleNanosecondsWholeSeconds
                               : kSettleNanoseconds;
    const int64_t seconds = static_cast<int64_t>(now.tv_sec) - static_cast<int64_t>(last.tv_sec);
    // Far in the future or the past: no overflow in nanoseconds below.
    if (seconds > 4) {
      identity.settled = true;
    } else if (seconds >= -4) {
      const int64_t elapsed =
          seconds * kNanosecondsPerSecond + (static_cast<int64_t>(now.tv_nsec) - last.tv_nsec);
      identity.settled = elapsed > margin;
    }
  }
  return identity;
}

void FileDescriptor::readExactly(uint64_t position, uint64_t length, char* out) const {
  uint64_t done = 0;
  while (done < length) {
    const uint64_t rest = length - done;
    const size_t request = static_cast<size_t>(rest < kMaxReadPiece ? rest : kMaxReadPiece);
    const ssize_t got = pread(fd, out + done, request, static_cast<off_t>(position + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      throw Damaged("reading " + std::to_string(length) + " bytes at position " +
                    std::to_string(position) + " failed: error " + std::to_string(errno));
    }
    if (got == 0) {
      throw BeyondFileEnd("damaged data: the file ends before the " + std::to_string(length) +
                          " bytes at position " + std::to_string(position) +
                          " (it changed since it was opened)");
    }
    done += static_cast<uint64_t>(got);
  }
}

}  // namespace h5toxds
