// A private directory for the files that one fuzz input is written into, in
// memory-backed storage where there is some, removed when the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

class ScratchDir {
 public:
  // The process's directory, made on first use.
  static ScratchDir& get();

  const std::string& path() const { return dir; }

  // Writes `size` bytes as the file `name` in the directory and returns its
  // full name. The file is removed by the next clear().
  std::string write(const std::string& name, const uint8_t* data, size_t size);

  // Removes every file written since the last clear().
  void clear();

 private:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string dir;
  std::vector<std::string> written;
};

// The standard output and error streams of the code under test sent to
// /dev/null while an instance lives, so that fuzzing is not slowed by its
// diagnostics. Sanitizer reports still reach the real standard error stream.
class QuietStreams {
 public:
  // Turns the silencing on for the whole process (the fuzz targets do; the
  // replay of saved inputs does not, so that its log shows every line).
  static void enable();

  QuietStreams();
  ~QuietStreams();
  QuietStreams(const QuietStreams&) = delete;
  QuietStreams& operator=(const QuietStreams&) = delete;

 private:
  bool active;
};

}  // namespace fuzz
