// Runs one piece of a test in a forked worker process that the test
// watches: a call that never returns or a signal that ends the worker
// becomes a failure of that test, not a hang or a crash of the test binary.
// The worker reports back in text; an empty report means all went well.
// And the lines of text the bundle writes, one by one.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bundle/BundleHost.h"

namespace bundle {

// "" when the worker ran `body` to its end within `seconds` and `body`
// returned "", otherwise what went wrong.
inline std::string runWatched(const std::function<std::string()>& body, int seconds) {
  Host::get();  // load the bundle before forking, as a host has it loaded
  int channel[2];
  if (pipe(channel) != 0) return "pipe failed";
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t worker = fork();
  if (worker < 0) return "fork failed";
  if (worker == 0) {
    close(channel[0]);
    std::string report;
    try {
      report = body();
    } catch (const std::exception& error) {
      report = std::string("exception: ") + error.what();
    } catch (...) {
      report = "exception of unknown type";
    }
    report.insert(0, "R");  // the worker got to its end
    for (size_t at = 0; at < report.size();) {
      ssize_t n = write(channel[1], report.data() + at, report.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(channel[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::string report;
  bool hung = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      hung = true;
      break;
    }
    pollfd waiting{channel[0], POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(left)) == 0) continue;
    char buffer[4096];
    ssize_t got = read(channel[0], buffer, sizeof buffer);
    if (got <= 0) break;
    report.append(buffer, static_cast<size_t>(got));
  }
  close(channel[0]);
  if (hung) kill(worker, SIGKILL);
  int status = 0;
  waitpid(worker, &status, 0);
  if (hung) return "no end within " + std::to_string(seconds) + " s (a call blocked or hung)";
  if (WIFSIGNALED(status))
    return std::string("worker ended by signal ") + strsignal(WTERMSIG(status));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "worker exited with status " + std::to_string(WEXITSTATUS(status));
  }
  if (report.empty() || report[0] != 'R') return "worker ended without a report";
  return report.substr(1);
}

// The lines of `text`, without their line ends; a last line without one
// is kept as it is.
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Whether every line is one of the bundle's failure lines and the text
// ends with a line end.
inline bool failureLines(const std::string& text) {
  if (text.empty() || text.back() != '\n') return false;
  for (const std::string& line : linesOf(text)) {
    if (line.rfind("TAMRIX ERROR: ", 0) != 0 &&
        line.rfind("exception during path resolve: ", 0) != 0) {
      return false;
    }
  }
  return true;
}

// How often `part` occurs in `text`.
inline size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Collects what went wrong in a worker, a bounded number of lines of it.
class Report {
 public:
  void add(const std::string& what) {
    if (++count <= 20) text += what + "\n";
  }
  std::string str() const {
    if (count <= 20) return text;
    return text + "... and " + std::to_string(count - 20) + " more\n";
  }

 private:
  size_t count = 0;
  std::string text;
};

}  // namespace bundle
