// The XDS.INP of a series, from the values of its master file: one keyword
// a line, each value in the host's units; a value the file does not hold is
// written commented with "not in the master file" (or why it cannot be
// read), so that the user sees what to fill in.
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
    bool requiredMissing = false;       // distance, wavelength, beam centre or oscillation
  };

  static Result write(const MasterValues& values, const Request& request);

  // The host's template of a master named prefix_master.h5: prefix_??????.h5;
  // of any other name, the template of a link prefix_master.h5 beside it,
  // with `linkNeeded` set.
  static std::string templateOf(const std::string& master, bool& linkNeeded, std::string& link);

  // A number as the input file shows it: a whole number in full, any other
  // with 6 significant digits; no "-0".
  static std::string number(double value);
};

}  // namespace h5toxds
