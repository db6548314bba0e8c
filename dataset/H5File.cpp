#include "dataset/H5File.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "reader/bytes/ReaderError.h"

void H5File::UnMap::operator()(const char* address) const {
  munmap(const_cast<char*>(address), length);
}

H5File::H5File(const std::string& fileName) {
  int descriptor = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    std::cerr << "TAMRIX ERROR: OPENING FILE RETURNED ERROR CODE: " << errno << std::endl;
    throw NotFound("Cannot open file");
  }
  off_t end = lseek(descriptor, 0, SEEK_END);
  lseek(descriptor, 0, SEEK_SET);
  // An empty file or a failed size query cannot be mapped; mmap reports it.
  size_t length = end < 0 ? 0 : static_cast<size_t>(end);
  void* address = mmap(nullptr, length, PROT_READ, MAP_SHARED, descriptor, 0);
  int mapError = errno;
  close(descriptor);
  if (address == MAP_FAILED) {
    std::cerr << "TAMRIX ERROR: MAPPING FILE RETURNED ERROR CODE: " << mapError << std::endl;
    throw NotFound("Cannot map file");
  }
  // Should the shared owner fail to allocate, it runs UnMap itself and the
  // failure goes on to the caller.
  mapping = std::shared_ptr<const char>(static_cast<const char*>(address), UnMap{length});
  size = length;
  directory = directoryOf(fileName);
}

std::string H5File::directoryOf(const std::string& fileName) {
  std::string::size_type slash = fileName.rfind('/');
  if (slash == std::string::npos || slash == 0) return ".";
  return fileName.substr(0, slash);
}
