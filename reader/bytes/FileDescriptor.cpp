#include "reader/bytes/FileDescriptor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "reader/bytes/ReaderError.h"

FileDescriptor::~FileDescriptor() {
  close(fd);
}

uint64_t FileDescriptor::currentSize() const {
  struct stat status;
  if (fstat(fd, &status) != 0) {
    throw Damaged("cannot query the size of the file: error " + std::to_string(errno));
  }
  return status.st_size < 0 ? 0 : static_cast<uint64_t>(status.st_size);
}

void FileDescriptor::readExactly(uint64_t position, uint64_t length, char* out) const {
  uint64_t done = 0;
  while (done < length) {
    const uint64_t rest = length - done;
    // pread takes at most SSIZE_MAX bytes, Linux at most about 2 GB a call.
    const size_t request =
        static_cast<size_t>(rest < (uint64_t{1} << 30) ? rest : uint64_t{1} << 30);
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
