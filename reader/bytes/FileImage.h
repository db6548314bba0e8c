// The bytes of one open file as the reader sees them: read from the file with
// positional reads into memory of this image's own, on demand, in extents of
// whole granules. Nothing of the file is mapped, so no change of the file on
// disk (cut, rewritten, replaced) can raise a signal: a read the file no
// longer holds is a short read, reported as damaged data.
//
// An image is filled as the reader walks the file, so it belongs to one
// thread: every entry-point call makes its own (FileHandle::image()).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace h5toxds {

class FileDescriptor;
class MetadataOverlay;

class FileImage {
 public:
  // Image of the `size` bytes of the open file `descriptor` that follow its
  // byte `base`: HDF5 addresses count from the superblock, which a user block
  // may put at 512, 1024, ... bytes into the file. Positions below are
  // addresses, from the base.
  // `keptMetadata`, when given, replaces the file's bytes wherever it keeps
  // metadata of its own (a metadata cache image).
  FileImage(std::shared_ptr<const FileDescriptor> descriptor, uint64_t base, uint64_t size,
            std::shared_ptr<const MetadataOverlay> keptMetadata = nullptr);
  FileImage(const FileImage&) = delete;
  FileImage& operator=(const FileImage&) = delete;

  uint64_t size() const { return fileSize; }
  // Whether the bytes of a metadata cache image stand in for the file's.
  bool keepsCacheImage() const { return overlay != nullptr; }

  // Pointer to bytes [position, position + length) of the file, read first
  // where this image does not hold them yet. The range must lie inside
  // size(); a file that no longer holds it raises Damaged.
  const char* bytes(uint64_t position, uint64_t length) const;

  // Reads bytes [position, position + length) of the file straight into
  // `out`, past this image: for stored data, which is read once.
  void readInto(uint64_t position, uint64_t length, char* out) const;

 private:
  struct Extent {
    uint64_t begin = 0;
    uint64_t end = 0;
    std::unique_ptr<char[]> bytes;
  };

  const Extent& load(uint64_t begin, uint64_t end) const;

  std::shared_ptr<const FileDescriptor> descriptor;
  std::shared_ptr<const MetadataOverlay> overlay;
  uint64_t base = 0;
  uint64_t fileSize = 0;
  mutable std::vector<Extent> extents;
  mutable size_t lastHit = 0;
};

}  // namespace h5toxds
