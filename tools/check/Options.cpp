/*
 * Turns the command line into Options in one pass from left to right, each option taking its
 * values from the arguments that follow it. The helpers check numbers and ranges, and the first
 * fault ends the pass with its message in `error`. Rules that concern the whole line, such as a
 * master being named, are tested after the loop, so the order of the arguments does not matter to
 * them. When parse returns false, the options read before the fault are already stored.
 */
#include "check/Options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace h5toxds {

namespace check {
namespace {

// A whole decimal number from 1 to INT_MAX (frame numbers are the host's ints).
bool positive(const std::string& text, long& value) {
  // strtol would itself accept a leading plus sign or space, so both are refused first. An empty
  // text is refused too, since strtol reports no error for it.
  if (text.empty() || text[0] == '+' || text[0] == ' ') return false;
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an older error would otherwise count
  // against this number.
  errno = 0;
  value = std::strtol(text.c_str(), &end, 10);
  // The whole text must be used up: "12x" stops at the x and fails. "-3" converts, but fails the
  // lower bound.
  return errno == 0 && *end == '\0' && value >= 1 && value <= INT_MAX;
}

// The widest picture of a frame: 16384 pixels, as wide as image viewers open.
constexpr long kMostPictureWidth = 16384;

std::string quoted(const std::string& text) {
  return "'" + text + "'";
}

// FIRST-LAST or a single frame number.
bool range(const std::string& text, long& first, long& last) {
  // The split is at the first dash, and both halves must pass positive. "9-16" gives 9 and 16;
  // "5-" and "-5" leave an empty half and fail, and "3--5" fails on its second half, "-5".
  const size_t dash = text.find('-');
  if (dash == std::string::npos) {
    if (!positive(text, first)) return false;
    last = first;
    return true;
  }
  return positive(text.substr(0, dash), first) && positive(text.substr(dash + 1), last) &&
         first <= last;
}

}  // namespace

// One string literal in pieces. Nothing ties it to parse, so a new option needs both a branch
// there and its lines here, and a changed limit or default must be changed in this text as well.
const char* OptionParser::usage() {
  return "Usage: h5toxds-check [options] MASTER\n"
         "  or:  h5toxds-check [options] TEMPLATE\n"
         "  or:  h5toxds-check [options] XDS.INP\n"
         "\n"
         "Reads a series through the h5toxds bundle exactly as the host program does:\n"
         "prints the header, reads the frames from several threads at once and prints\n"
         "a summary with the failed frames by range and the plug-in's lines for each.\n"
         "\n"
         "The series is named by its master file, by the host's frame name template\n"
         "(/data/sample/sample_??????.h5: the run of '?' stands for \"master\"), or by\n"
         "the host's input file, whose NAME_TEMPLATE_OF_DATA_FRAMES= names the series\n"
         "and whose LIB= names the bundle.\n"
         "\n"
         "options:\n"
         "  --bundle PATH        the bundle to load (default: the input file's LIB=, else\n"
         "                       the one installed with this tool, else the one built\n"
         "                       with it)\n"
         "  --threads N          reading threads, a positive integer (default: the cores)\n"
         "  --frames FIRST-LAST  read only these frames (numbers start at 1)\n"
         "  --frames N           read only frame N\n"
         "  --header-only        print the header and stop\n"
         "  --png FRAME FILE     write frame FRAME as a PNG picture: the counts on a log\n"
         "                       colour scale, the pixel mask's pixels in cyan, overloaded\n"
         "                       pixels (-1 outside the mask) in green, a cross at the\n"
         "                       beam centre (at ORGX, ORGY of an XDS.INP), and below\n"
         "                       the frame a legend with the file name, the frame number\n"
         "                       and the colour bar\n"
         "  --png-width N        draw the frame N pixels wide in the picture (default: its\n"
         "                       width, or 1/2, 1/3, ... of it, at most 2560)\n"
         "  --plot FILE          write a PNG plot of the total counts, the maximum and the\n"
         "                       number of pixels at -1 of every frame read; failed frames\n"
         "                       are marked in red\n"
         "  --plot-data FILE     write the plotted numbers as a tab-separated table\n"
         "  --no-progress        no progress bar, also on a terminal\n"
         "  --version            the version number\n"
         "  -h, --help           this text\n"
         "\n"
         "exit status:\n"
         "  0  the header and every frame asked for read, every picture written\n"
         "  1  the series has faults: the name is no regular file (a FIFO, a folder, a\n"
         "     device), the file or its header was refused, a frame failed,\n"
         "     the frames asked for reach past the series (the others are read), or a\n"
         "     picture or table could not be written\n"
         "  2  nothing checked: a bad command line, an input file or template that names\n"
         "     no master file, a bundle that cannot be loaded, or frames asked for that\n"
         "     all lie outside the series\n";
}

bool OptionParser::parse(int argc, char** argv, Options& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    // Empty when the option is the last argument. positive and range refuse an empty text, so the
    // numeric options need no test of hasValue; it is needed in the message, to tell a missing
    // value from an empty one.
    const std::string next = hasValue ? argv[i + 1] : "";
    // Sets the message and returns false, so that a branch can report its fault and leave parse in
    // one statement. "--threads x" gives "--threads wants a positive integer, got 'x'".
    auto wants = [&](const std::string& what) {
      error = arg + " wants " + what + ", got " + (hasValue ? quoted(next) : "nothing");
      return false;
    };
    long number = 0;
    if (arg == "-h" || arg == "--help") {
      // Returns at once, as --version does: later arguments are not looked at and no master is
      // needed. A fault further left has already ended the pass.
      options.help = true;
      return true;
    } else if (arg == "--version") {
      options.version = true;
      return true;
    } else if (arg == "--bundle") {
      // Any text that is not empty is taken as the value, even one that starts with a dash.
      if (!hasValue || next.empty()) return wants("the path of the bundle");
      options.bundle = next;
      ++i;
    } else if (arg == "--threads") {
      if (!positive(next, number)) return wants("a positive integer");
      // positive has kept the number within INT_MAX, so the cast loses nothing.
      options.threads = static_cast<unsigned>(number);
      ++i;
    } else if (arg == "--frames") {
      if (!range(next, options.first, options.last)) {
        return wants("FIRST-LAST or one frame number, numbers from 1 with FIRST <= LAST");
      }
      options.rangeGiven = true;
      ++i;
    } else if (arg == "--header-only") {
      options.headerOnly = true;
    } else if (arg == "--png") {
      if (!positive(next, number)) return wants("a frame number (from 1) and a file name");
      // This option takes two values, so the second is checked by hand; the bound comes first
      // because argv[i + 2] may lie past the arguments.
      if (i + 2 >= argc || argv[i + 2][0] == '\0') {
        error = "--png wants a file name after the frame number, got nothing";
        return false;
      }
      options.pngFrame = number;
      options.pngFile = argv[i + 2];
      // Skips the frame number and the file name, which would otherwise be read as the master's
      // name.
      i += 2;
    } else if (arg == "--png-width") {
      if (!positive(next, number) || number > kMostPictureWidth) {
        return wants("a width in pixels from 1 to " + std::to_string(kMostPictureWidth));
      }
      options.pngWidth = static_cast<int>(number);
      ++i;
    } else if (arg == "--plot" || arg == "--plot-data") {
      // Both options share this branch; the conditional below picks the member that is assigned.
      if (!hasValue || next.empty()) return wants("a file name");
      (arg == "--plot" ? options.plotFile : options.plotTable) = next;
      ++i;
    } else if (arg == "--no-progress") {
      options.progress = false;
    } else if (!arg.empty() && arg[0] == '-') {
      error = "unknown option " + quoted(arg);
      return false;
    } else if (!options.master.empty()) {
      error = "one master file only: got " + quoted(options.master) + " and " + quoted(arg);
      return false;
    } else if (arg.empty()) {
      error = "the master file's name is empty";
      return false;
    } else {
      options.master = arg;
    }
  }
  if (options.master.empty()) {
    error = "no master file given";
    return false;
  }
  // Tested after the loop so that --header-only is caught on either side of the plot options.
  if (options.headerOnly && (!options.plotFile.empty() || !options.plotTable.empty())) {
    error = "--plot and --plot-data need the frames read; they cannot go with --header-only";
    return false;
  }
  return true;
}

}  // namespace check

}  // namespace h5toxds
