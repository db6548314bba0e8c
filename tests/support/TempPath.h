// Temporary files and folders of the tests, under $TMPDIR (or /tmp), each
// removed when the object that made it goes, so that a test run leaves
// nothing behind; and files that have no name at all, for text read back
// by the process that wrote it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace testdata {

// The folder temporary names are made in.
inline std::string tempRoot() {
  const char* root = std::getenv("TMPDIR");
  return root && *root ? root : "/tmp";
}

// A fresh folder `tempRoot()/<prefix>XXXXXX`, removed with everything in it.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "h5toxds-test-") {
    std::string pattern = tempRoot() + "/" + prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) throw std::runtime_error("cannot make " + pattern);
    path = name.data();
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }

  std::string file(const std::string& name) const { return path + "/" + name; }

  std::string path;
};

// A file `name` holding `contents` in a folder of its own; both removed.
class TempFile {
 public:
  TempFile(const std::string& name, const std::string& contents) : dir(), path(dir.file(name)) {
    std::ofstream out(path, std::ios::binary);
    out << contents;
    if (!out) throw std::runtime_error("cannot write " + path);
  }

  TempDir dir;
  std::string path;
};

// The descriptor of a new temporary file whose name is already gone: it
// vanishes with its last descriptor, also when the process is killed.
inline int unnamedTempFile() {
  std::string pattern = tempRoot() + "/h5toxds-unnamed-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) throw std::runtime_error("cannot make " + pattern);
  unlink(name.data());
  return fd;
}

// Everything written to `fd` from its start.
inline std::string readFromStart(int fd) {
  std::string text;
  char buffer[65536];
  for (off_t at = 0;;) {
    ssize_t got = pread(fd, buffer, sizeof buffer, at);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
    at += got;
  }
  return text;
}

}  // namespace testdata
