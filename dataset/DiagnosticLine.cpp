#include "dataset/DiagnosticLine.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

void writeDiagnosticLine(const std::string& text) noexcept {
  try {
    // Whatever the C and C++ streams hold goes first, so that lines keep
    // their order.
    std::fflush(stderr);
    const std::string line = text + "\n";
    size_t done = 0;
    while (done < line.size()) {
      const ssize_t written = write(STDERR_FILENO, line.data() + done, line.size() - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      done += static_cast<size_t>(written);
    }
  } catch (...) {
    // Without memory for the line there is nothing to write it with.
  }
}
