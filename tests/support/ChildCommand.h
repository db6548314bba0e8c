// How a test starts a program of this build in a child process: as it is in
// a native build, through the emulator that ctest runs the tests with in a
// cross build (the machine cannot start the target's programs itself).
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "EmulatorWords.h"

namespace testdata {

// The words that start `program` with `args`. A program of the build folder
// is started through the emulator; any other (python, the machine's tools)
// as it is.
inline std::vector<std::string> childCommand(const std::string& program,
                                             const std::vector<std::string>& args = {}) {
  std::vector<std::string> words;
  const std::string build = H5TOXDS_BUILD_DIR "/";
  if (program.compare(0, build.size(), build) == 0) words = {H5TOXDS_EMULATOR_WORDS};
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

// execv of `words`; returns only when the program cannot be started.
inline void execCommand(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
}

// The words as one line for the shell (popen), each in single quotes.
inline std::string shellLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += '\'';
    for (char c : word) {
      if (c == '\'') {
        line += "'\\''";
      } else {
        line += c;
      }
    }
    line += '\'';
  }
  return line;
}

}  // namespace testdata
