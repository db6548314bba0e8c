#include "plugin/DiagnosticLine.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "reader/bytes/PrintableText.h"

namespace h5toxds {

void writeDiagnosticLine(const std::string& text) noexcept {
  try {
    // Whatever the C and C++ streams hold goes first, so that lines keep
    // their order.
    std::fflush(stderr);
    // Names from files may hold control characters or bytes that are not
    // UTF-8: the line is written with them escaped, so that it stays one
    // line and cannot steer the terminal.
    const std::string line = printable(text) + "\n";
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

}  // namespace h5toxds
