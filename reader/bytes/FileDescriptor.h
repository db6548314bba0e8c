// One open file, read only, closed when the last owner lets go of it. Reads
// are positional (pread), so that threads sharing a descriptor never move a
// common file position.
#pragma once

#include <cstdint>

namespace h5toxds {

// What one look at an open file (fstat) tells of it: which file it is and
// the marks every change leaves (size, modification and status-change
// times). A file rewritten in place shows another size or time; a file
// replaced or deleted on disk shows no links left to the one held open.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modifiedSeconds = 0;
  int64_t modifiedNanoseconds = 0;
  int64_t changedSeconds = 0;
  int64_t changedNanoseconds = 0;
  uint64_t links = 0;
  // The file's last change lay far enough in the past when it was looked
  // at that any later change gives it other times: file systems stamp
  // changes with a clock of coarse ticks (or whole seconds), so a change
  // within the tick of the last one would not show. Only a settled look
  // vouches that the bytes are those of an earlier settled look with the
  // same marks.
  bool settled = false;

  // The same file with the same marks: nothing was written to it between
  // the two looks, when both are settled.
  bool sameAs(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modifiedSeconds == other.modifiedSeconds &&
           modifiedNanoseconds == other.modifiedNanoseconds &&
           changedSeconds == other.changedSeconds && changedNanoseconds == other.changedNanoseconds;
  }
  // Unchanged since `earlier`, as both looks vouch: both settled, the same
  // marks, and the file still has a name on disk.
  bool unchangedSince(const FileIdentity& earlier) const {
    return settled && earlier.settled && links > 0 && sameAs(earlier);
  }
};

class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor) : fd(descriptor) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd; }

  // The file's size now; a failed query raises Damaged.
  uint64_t currentSize() const;
  // The file as it is now (one fstat); a failed query raises Damaged.
  FileIdentity identity() const;

  // Reads bytes [position, position + length) into `out`. A file that ends
  // before them (it may have been cut since it was opened) or a failed read
  // raises Damaged.
  void readExactly(uint64_t position, uint64_t length, char* out) const;

 private:
  int fd;
};

}  // namespace h5toxds
