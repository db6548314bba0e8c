// The reader's kinds of failure, one family under ReaderError. Each carries
// a message that names the structure and, where there is one, its position
// in the file.
//
// - NotFound: something asked for is not there (a file, a name in a group, a
//   chunk never written, an undefined address). Path resolution catches it to
//   look in the next place; the plug-in turns it into "cannot open".
// - Damaged: the file contradicts itself or runs past its end.
// - Unsupported: valid HDF5 that this reader does not read.
// - BeyondFileEnd, a kind of Damaged: bytes asked for lie past the end of
//   the file as it is now (a file cut short, or one whose writer has not yet
//   written what its metadata points to).
// - ChecksumMismatch, a kind of Damaged: a structure's bytes do not match the
//   checksum stored behind them. In a file still being written (SWMR) that
//   is a read that met the writer halfway, and reading again may succeed;
//   elsewhere it is damage like any other.
//
// ReaderError is a std::runtime_error. No kind derives from a standard kind
// of its own, so that a caller that catches NotFound (or ReaderError) never
// takes an error of a library call (std::out_of_range of a container, say)
// for one of the reader's.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace h5toxds {

class ReaderError : public std::runtime_error {
 public:
  explicit ReaderError(const std::string& message) : std::runtime_error(message) {}
};

class NotFound : public ReaderError {
 public:
  explicit NotFound(const std::string& message) : ReaderError(message) {}
};

class Damaged : public ReaderError {
 public:
  explicit Damaged(const std::string& message) : ReaderError(message) {}
};

class Unsupported : public ReaderError {
 public:
  explicit Unsupported(const std::string& message) : ReaderError(message) {}
};

class BeyondFileEnd : public Damaged {
 public:
  explicit BeyondFileEnd(const std::string& message) : Damaged(message) {}
};

class ChecksumMismatch : public Damaged {
 public:
  explicit ChecksumMismatch(const std::string& message) : Damaged(message) {}
};

// The opening of a Damaged message about `structure` at file position
// `position`: "damaged data: <structure> at position <position>".
inline std::string damagedAt(const std::string& structure, uint64_t position) {
  return "damaged data: " + structure + " at position " + std::to_string(position);
}

}  // namespace h5toxds
