// Runs one of the project's command-line tools (or the generator) as a child
// process and keeps its exit status and both output streams.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ChildCommand.h"

namespace bundle {

struct ToolRun {
  int status = -1;  // the exit status, or -1 when the program did not exit
  std::string out, err;
};

inline std::string readAllOf(FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    text.append(buffer, got);
  std::fclose(file);
  return text;
}

// `program` with `args`, run in `folder` when one is given (a program of the
// build through the emulator in a cross build). With `seconds` above 0 a
// program still running then is killed (status -1, and "killed after N s" on
// its error stream), so that a tool that blocks fails its test.
inline ToolRun runProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& folder = "", int seconds = 0) {
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t child = fork();
  if (child == 0) {
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
    testdata::execCommand(testdata::childCommand(program, args));
    _exit(127);
  }
  int status = 0;
  bool killed = false;
  if (seconds > 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (waitpid(child, &status, WNOHANG) != child) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(child, SIGKILL);
        killed = true;
        waitpid(child, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } else {
    waitpid(child, &status, 0);
  }
  ToolRun run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = readAllOf(out);
  run.err = readAllOf(err);
  if (killed) run.err += "killed after " + std::to_string(seconds) + " s\n";
  return run;
}

}  // namespace bundle
