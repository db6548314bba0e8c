// One file on disk, open for reading. Its bytes are read with positional
// reads, on demand, into an image of the caller's own (FileImage): nothing is
// mapped, so a file cut, rewritten or replaced on disk gives errors, never a
// signal. Copies share the open descriptor and the image; an image belongs to
// one thread, so a call that starts on another thread takes reopened().
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "reader/bytes/FileDescriptor.h"
#include "reader/bytes/FileImage.h"
#include "reader/bytes/H5Object.h"
#include "reader/bytes/MetadataOverlay.h"
#include "reader/bytes/PrintableText.h"
#include "reader/bytes/ReaderError.h"

namespace h5toxds {

// A file that cannot be read as an HDF5 file, and why: not there or not
// readable (the system's message), not a regular file, no HDF5 signature.
class UnreadableFile : public NotFound {
 public:
  UnreadableFile(const std::string& message, const std::string& fileName, const std::string& reason,
                 int errorNumber = 0)
      : NotFound(message), name(fileName), why(reason), number(errorNumber) {}

  // The file's name as it was opened.
  const std::string& fileName() const { return name; }
  // What is wrong, in a few words: the system's message ("No such file or
  // directory"), "not a regular file" or "not an HDF5 file".
  const std::string& reason() const { return why; }
  // The system's error number of a failed open; 0 for the other reasons.
  int errorNumber() const { return number; }

 private:
  std::string name;
  std::string why;
  int number;
};

// A file that holds no HDF5 superblock signature where HDF5 puts one.
class NotAnHdf5File : public UnreadableFile {
 public:
  explicit NotAnHdf5File(const std::string& fileName)
      : UnreadableFile(fileName + ": not an HDF5 file", fileName, "not an HDF5 file") {}
};

class H5File {
 public:
  // No file: no bytes, empty directory.
  H5File() = default;

  // Opens `fileName` for reading without ever blocking, and takes it only if
  // it is a regular file. A file that cannot be opened (the system's error
  // number and message kept) and one that is not a regular file (a FIFO, a
  // directory, a device) raise UnreadableFile; a file without the HDF5
  // signature at 0, 512, 1024, ... raises NotAnHdf5File. Nothing is written:
  // the caller words the failure in its own lines.
  explicit H5File(const std::string& fileName);

  // The same open file as it is now (its current size), in an image of its
  // own.
  H5File reopened() const;

  uint64_t fileSize() const { return image ? image->size() : 0; }
  // The file as it was when this image of it was made.
  const FileIdentity& identity() const { return seen; }
  // The open descriptor, shared by the copies; null for no file.
  const std::shared_ptr<const FileDescriptor>& openDescriptor() const { return descriptor; }
  // The file's bytes, with the superblock's sizes of offsets and lengths.
  H5Bytes bytes() const {
    return H5Bytes{nullptr, fileSize(), image.get(), sizes.offsets, sizes.lengths};
  }
  std::string fileDir() const { return directory; }
  // The folders where files named relative to this one (external link
  // targets, virtual dataset sources) are looked for, in order: the folder
  // of the file's real path (symbolic links resolved, as libhdf5 resolves
  // them), then the folder of the name it was opened by, where different.
  // Found once per opened file, on first use, for all its copies.
  const std::vector<std::string>& linkDirectories() const;
  const std::string& fileName() const { return name; }

  // Reads `length` stored bytes at file address `address` straight into
  // `out`; bytes the file does not hold (any more) raise Damaged.
  void readStored(uint64_t address, uint64_t length, char* out) const;

  // Directory part of a file name: the text before the last '/', or "." when
  // there is none or nothing precedes it.
  static std::string directoryOf(const std::string& fileName);

 private:
  std::shared_ptr<const FileDescriptor> descriptor;
  std::shared_ptr<const FileImage> image;
  // The metadata cache image's entries, where the file keeps one.
  std::shared_ptr<const MetadataOverlay> keptMetadata;
  uint64_t base = 0;
  // The sizes of addresses and lengths, read once from the superblock.
  H5Bytes sizes;
  FileIdentity seen;
  std::string name;
  std::string directory;
  struct LinkFolders {
    std::once_flag found;
    std::vector<std::string> folders;
  };
  std::shared_ptr<LinkFolders> linkFolders;
};

}  // namespace h5toxds
