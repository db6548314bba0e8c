#include "dataset/H5File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "reader/file/H5Superblock.h"
#include "reader/objects/H5CacheImage.h"

namespace h5toxds {

namespace {

// The superblock's signature, found at 0 or at a power of two from 512 on;
// the bytes before it are the user block.
constexpr char kSignature[] = "\x89HDF\r\n\x1a\n";
constexpr uint64_t kSignatureSize = 8;
constexpr uint64_t kFirstUserBlockSize = 512;

uint64_t findSuperblock(const FileDescriptor& descriptor, uint64_t size,
                        const std::string& fileName) {
  for (uint64_t position = 0; position + kSignatureSize <= size;
       position = position == 0 ? kFirstUserBlockSize : position * 2) {
    char bytes[kSignatureSize];
    descriptor.readExactly(position, kSignatureSize, bytes);
    if (std::memcmp(bytes, kSignature, kSignatureSize) == 0) return position;
  }
  throw NotAnHdf5File(fileName);
}

}  // namespace

H5File::H5File(const std::string& fileName) : name(fileName) {
  // Non-blocking, so that a FIFO or a device cannot hold the call in open().
  const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    // The system's message, as strerror gives it, without its shared buffer.
    const std::string reason = std::error_code(error, std::generic_category()).message();
    throw UnreadableFile(fileName + ": " + reason, fileName, reason, error);
  }
  descriptor = std::make_shared<const FileDescriptor>(fd);
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    throw UnreadableFile(fileName + " is not a regular file", fileName, "not a regular file");
  }
  seen = descriptor->identity();
  const uint64_t size = seen.size;
  base = findSuperblock(*descriptor, size, fileName);
  image = std::make_shared<const FileImage>(descriptor, base, size - base);
  // A superblock cut short is refused where it is read, by its walks.
  try {
    sizes = H5Superblock::sized(bytes());
  } catch (const std::exception&) {
  }
  // Metadata kept in a cache image is read from there. A file whose image
  // cannot be read is read past it, and its path walks refuse it by name.
  try {
    keptMetadata = H5CacheImage::overlayOf(bytes());
  } catch (const std::exception&) {
  }
  if (keptMetadata) {
    image = std::make_shared<const FileImage>(descriptor, base, size - base, keptMetadata);
  }
  directory = directoryOf(fileName);
  linkFolders = std::make_shared<LinkFolders>();
}

const std::vector<std::string>& H5File::linkDirectories() const {
  static const std::vector<std::string> kNone{"."};
  if (!linkFolders) return kNone;
  std::call_once(linkFolders->found, [this]() {
    // A master reached through a symbolic link (to it, or to a folder on
    // its path) has its data files beside the file it leads to.
    char real[PATH_MAX];
    if (realpath(name.c_str(), real) != nullptr) {
      const std::string realName(real);
      const std::string::size_type slash = realName.rfind('/');
      const std::string realDirectory = slash == 0 ? "/" : realName.substr(0, slash);
      if (realDirectory != directory) linkFolders->folders.push_back(realDirectory);
    }
    linkFolders->folders.push_back(directory);
  });
  return linkFolders->folders;
}

H5File H5File::reopened() const {
  H5File copy = *this;
  if (!descriptor) return copy;
  copy.seen = descriptor->identity();
  const uint64_t size = copy.seen.size;
  if (size < base) throw NotAnHdf5File(name);
  copy.image = std::make_shared<const FileImage>(descriptor, base, size - base, keptMetadata);
  return copy;
}

void H5File::readStored(uint64_t address, uint64_t length, char* out) const {
  if (!image) throw NotFound("no file");
  image->readInto(address, length, out);
}

std::string H5File::directoryOf(const std::string& fileName) {
  std::string::size_type slash = fileName.rfind('/');
  if (slash == std::string::npos || slash == 0) return ".";
  return fileName.substr(0, slash);
}

}  // namespace h5toxds
