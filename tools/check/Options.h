// The check tool's command line: each option's value is checked on its own
// and a bad one is named with what the option wants.
#pragma once

#include <string>

namespace h5toxds {

namespace check {

struct Options {
  std::string bundle;    // empty: the bundle built with the tool, or the one installed beside it
  std::string master;    // a master file, a frame name template or a host input file
  unsigned threads = 0;  // 0: the number of cores
  long first = 1;
  long last = -1;  // -1: the last frame of the series
  bool rangeGiven = false;
  bool headerOnly = false;
  long pngFrame = 0;
  std::string pngFile;
  int pngWidth = 0;  // 0: the frame's width, or a whole fraction of it up to 2560
  std::string plotFile;
  std::string plotTable;
  bool progress = true;
  bool help = false;
  bool version = false;
};

class OptionParser {
 public:
  // False with the line to print in `error` when the command line is not usable.
  static bool parse(int argc, char** argv, Options& options, std::string& error);
  static const char* usage();
};

}  // namespace check

}  // namespace h5toxds
