// One file on disk, mapped read-only as a whole. Copies share the mapping; the
// last copy to go unmaps it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "reader/bytes/H5Object.h"

class H5File {
 public:
  // Unmaps a mapping of `length` bytes.
  struct UnMap {
    uint64_t length;
    void operator()(const char* address) const;
  };

  // No file: no mapping, empty directory.
  H5File() = default;

  // Opens and maps `fileName`. A file that cannot be opened or mapped writes
  // its line with the system's error number and raises NotFound.
  explicit H5File(const std::string& fileName);

  const char* fileAddress() const { return mapping.get(); }
  uint64_t fileSize() const { return size; }
  H5Mapping bytes() const { return H5Mapping{mapping.get(), size}; }
  std::string fileDir() const { return directory; }

  // Directory part of a file name: the text before the last '/', or "." when
  // there is none or nothing precedes it.
  static std::string directoryOf(const std::string& fileName);

 private:
  std::shared_ptr<const char> mapping;
  uint64_t size = 0;
  std::string directory;
};
