#include "fuzz/ScratchDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

// Present when a sanitizer runtime is linked in; absent from a plain build.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace fuzz {

namespace {

// Descriptors kept while silencing is enabled: /dev/null, and a copy of the
// real standard error stream.
int nullFd = -1;
int realStderrFd = -1;

std::string baseDirectory() {
  struct stat info;
  if (stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) && access("/dev/shm", W_OK) == 0) {
    return "/dev/shm";
  }
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

}  // namespace

ScratchDir& ScratchDir::get() {
  static ScratchDir scratch;
  return scratch;
}

ScratchDir::ScratchDir() {
  std::string pattern = baseDirectory() + "/h5toxds-fuzz-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) throw std::runtime_error("cannot make " + pattern);
  dir = name.data();
}

ScratchDir::~ScratchDir() {
  clear();
  rmdir(dir.c_str());
}

std::string ScratchDir::write(const std::string& name, const uint8_t* data, size_t size) {
  std::string full = dir + "/" + name;
  int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + full);
  written.push_back(full);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  if (done != size) throw std::runtime_error("short write to " + full);
  return full;
}

void ScratchDir::clear() {
  for (const std::string& name : written) unlink(name.c_str());
  written.clear();
}

void QuietStreams::enable() {
  if (nullFd >= 0) return;
  nullFd = open("/dev/null", O_WRONLY);
  realStderrFd = dup(2);
  if (nullFd < 0 || realStderrFd < 0) return;
  // Sanitizer reports go to the real stream even while descriptor 2 is
  // pointed at /dev/null. The standard output stream is not used by the
  // fuzzing engine and stays silenced for good.
  if (__sanitizer_set_report_fd) {
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(realStderrFd)));
  }
  dup2(nullFd, 1);
}

QuietStreams::QuietStreams() : active(nullFd >= 0 && realStderrFd >= 0) {
  if (!active) return;
  std::fflush(stderr);
  dup2(nullFd, 2);
}

QuietStreams::~QuietStreams() {
  if (!active) return;
  std::fflush(stderr);
  dup2(realStderrFd, 2);
}

}  // namespace fuzz
