// One open file, read only, closed when the last owner lets go of it. Reads
// are positional (pread), so that threads sharing a descriptor never move a
// common file position.
#pragma once

#include <cstdint>

class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor) : fd(descriptor) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd; }

  // The file's size now; a failed query raises Damaged.
  uint64_t currentSize() const;

  // Reads bytes [position, position + length) into `out`. A file that ends
  // before them (it may have been cut since it was opened) or a failed read
  // raises Damaged.
  void readExactly(uint64_t position, uint64_t length, char* out) const;

 private:
  int fd;
};
