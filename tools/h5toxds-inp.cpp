// h5toxds-inp: an XDS.INP for a series, every value read from its master
// file through the project's reader and written in the host's units, with
// the bundle installed with the tool as LIB= and the host's frame name
// template of the master.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/FailureText.h"
#include "common/InstalledBundle.h"
#include "dataset/H5File.h"
#include "inp/MasterFile.h"
#include "inp/MasterValues.h"
#include "inp/XdsInpWriter.h"

using namespace h5toxds;

namespace {

// Exit status: runnable as written; a required value missing (or the master
// not read); a bad command line; written, but to be edited before the host
// can run it (each edit named).
constexpr int kWritten = 0, kMissing = 1, kBadCommandLine = 2, kNeedsEdit = 3;

// The exit status section says in words what the constants above define, so a change to one has to
// be made in the other.
const char kUsage[] =
    "usage: h5toxds-inp [--detector NAME] [-o FILE] MASTER\n"
    "\n"
    "Writes an XDS.INP for the series of the master file MASTER: LIB= the bundle\n"
    "installed with this tool, NAME_TEMPLATE_OF_DATA_FRAMES= the host's template\n"
    "of the master (prefix_master.h5 becomes prefix_??????.h5), and every value the\n"
    "master holds in the host's units (mm, angstrom, degrees; the beam centre in\n"
    "pixels), from the detector layout or from NXmx depends_on chains. A value\n"
    "the master does not hold is written commented, \"not in the master file\".\n"
    "\n"
    "options:\n"
    "  --detector NAME  the host's name of the detector type, for DETECTOR=\n"
    "                   (without it, the first word of the master's description)\n"
    "  -o FILE          write to FILE (default: the standard output)\n"
    "  --version        the version number\n"
    "  -h, --help       this text\n"
    "\n"
    "exit status:\n"
    "  0  written and runnable as it stands: every required value (distance,\n"
    "     wavelength, beam centre, oscillation) from the master, DETECTOR= given\n"
    "  1  a required value is not in the master file (the rest is written), or\n"
    "     the master or FILE cannot be opened\n"
    "  2  a bad command line\n"
    "  3  written, but to be edited before the host can run it: each edit is named\n"
    "     on the standard error stream and at the top of the file (the detector\n"
    "     type's name, a link named ..._master.h5, a shorter path)\n";

// An empty string means "not given": parse() stores no empty value in any of the three, so main()
// can test them with empty().
struct Arguments {
  std::string detector, output, master;
  bool help = false, version = false;
};

// Words are taken from left to right and the first error, help or version request ends the
// reading. With help or version set the result is true although master may still be empty, so the
// caller must look at those flags before it uses master. For example `--help --bogus` gives the
// help, while `--bogus --help` is a bad command line.
bool parse(int argc, char** argv, Arguments& args, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An empty next word counts as no value, but one that begins with a dash is accepted: `-o -h`
    // names an output file "-h".
    const bool hasValue = i + 1 < argc && argv[i + 1][0] != '\0';
    if (arg == "-h" || arg == "--help") {
      args.help = true;
      return true;
    } else if (arg == "--version") {
      args.version = true;
      return true;
    } else if (arg == "--detector" || arg == "-o") {
      if (!hasValue) {
        error = arg + " wants " + (arg == "-o" ? "a file name" : "the detector type's name") +
                ", got nothing";
        return false;
      }
      (arg == "-o" ? args.output : args.detector) = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      error = "unknown option '" + arg + "'";
      return false;
    } else if (!args.master.empty()) {
      error = "one master file only: got '" + args.master + "' and '" + arg + "'";
      return false;
    } else if (arg.empty()) {
      // Reached only while no master is set; an empty word after a master is reported above as a
      // second file.
      error = "the master file's name is empty";
      return false;
    } else {
      args.master = arg;
    }
  }
  if (args.master.empty()) {
    error = "no master file given";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  std::string error;
  if (!parse(argc, argv, args, error)) {
    std::fprintf(stderr, "h5toxds-inp: %s\n(h5toxds-inp --help lists the options)\n",
                 error.c_str());
    return kBadCommandLine;
  }
  if (args.help) {
    std::fputs(kUsage, stdout);
    return kWritten;
  }
  if (args.version) {
    std::printf("h5toxds-inp %s\n", H5TOXDS_VERSION);
    return kWritten;
  }
  XdsInpWriter::Request request;
  // Made absolute so that the path does not depend on the directory the host is run in. The `..`
  // parts are folded as text, without asking the disk: from /data/a, ../b/x_master.h5 becomes
  // /data/b/x_master.h5.
  request.master = std::filesystem::absolute(args.master).lexically_normal().string();
  request.bundle = tools::installedBundle();
  request.detector = args.detector;
  XdsInpWriter::Result result;
  try {
    // A std::exception raised inside one of the attempt() calls of MasterValues::read ends as a
    // note there and does not reach the handlers below. What does reach them ends the run before
    // FILE is opened, so an existing FILE keeps its contents.
    const MasterFile master(args.master);
    result = XdsInpWriter::write(MasterValues::read(master), request);
  } catch (const UnreadableFile& failure) {
    std::fprintf(stderr, "h5toxds-inp: cannot read %s: %s\n", args.master.c_str(),
                 failure.reason().c_str());
    return kMissing;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "h5toxds-inp: cannot read %s: %s\n", args.master.c_str(),
                 tools::failureText(failure).c_str());
    return kMissing;
  }
  // Warnings and edits go to the standard error stream, because the standard output may be
  // carrying the XDS.INP itself. Warnings leave the exit status as it is; edits change it at the
  // end.
  for (const std::string& warning : result.warnings) {
    std::fprintf(stderr, "h5toxds-inp: %s\n", warning.c_str());
  }
  for (const std::string& edit : result.edits) {
    std::fprintf(stderr, "h5toxds-inp: edit before running: %s\n", edit.c_str());
  }
  if (args.output.empty()) {
    std::fputs(result.text.c_str(), stdout);
  } else {
    std::ofstream out(args.output);
    out << result.text;
    // One test covers opening and writing: a stream that failed to open stays failed through the
    // insertion, and flushing brings out errors on text still buffered.
    if (!out.flush()) {
      std::fprintf(stderr, "h5toxds-inp: cannot write %s\n", args.output.c_str());
      return kMissing;
    }
  }
  // Tested only after the text is out, so the partial file is there to be completed. It also comes
  // before the edits: a result with both a missing value and an edit exits with 1, not 3.
  if (result.requiredMissing) {
    std::fprintf(stderr,
                 "h5toxds-inp: the master file lacks a required value; its line is written "
                 "commented\n");
    return kMissing;
  }
  return result.edits.empty() ? kWritten : kNeedsEdit;
}
