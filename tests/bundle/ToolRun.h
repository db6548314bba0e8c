// Runs one of the project's command-line tools (or the generator) as a child
// process and keeps its exit status and both output streams.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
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
// build through the emulator in a cross build).
inline ToolRun runProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& folder = "") {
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
  waitpid(child, &status, 0);
  ToolRun run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = readAllOf(out);
  run.err = readAllOf(err);
  return run;
}

}  // namespace bundle
