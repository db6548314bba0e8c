// The XDS.INP of a series, from the values of its master file: one keyword
// a line, each value in the host's units; a value the file does not hold is
// written commented with "not in the master file" (or why it cannot be
// read), so that the user sees what to fill in. What the user must still
// edit before the host can run it is named at the top and in `edits`.
#pragma once

#include <string>
#include <vector>

#include "inp/MasterValues.h"

namespace h5toxds {

class XdsInpWriter {
 public:
  struct Request {
    std::string master;    // the master file's absolute path
    std::string bundle;    // the bundle's absolute path, for LIB=
    std::string detector;  // the host's name of the detector type; empty: not given
  };
  struct Result {
    std::string text;
    std::vector<std::string> warnings;  // for the standard error stream
    std::vector<std::string> edits;     // what to change before the host can run it
    bool requiredMissing = false;       // distance, wavelength, beam centre or oscillation
  };

  static Result write(const MasterValues& values, const Request& request);

  // The host's template of a master named prefix_master.h5: prefix_??????.h5;
  // of any other name, the template of a link prefix_master.h5 beside it,
  // with `linkNeeded` set.
  static std::string templateOf(const std::string& master, bool& linkNeeded, std::string& link);

  // The host's name of a detector type as the master's description suggests
  // it: its first word, letters and digits, in capitals; empty when it has none.
  static std::string detectorNameOf(const std::string& description);

  // A number as the input file shows it: a whole number in full, any other
  // with 6 significant digits; no "-0".
  static std::string number(double value);
};

}  // namespace h5toxds
