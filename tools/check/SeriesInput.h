// What the check tool is asked to read: a master file; a frame name template
// as the host's input holds it (a run of '?' in its last path component,
// which the host replaces by "master" before it opens the file through the
// bundle); or a host input file (XDS.INP), whose template and LIB= bundle
// are taken as the host takes them.
#pragma once

#include <optional>
#include <string>

namespace h5toxds {

namespace check {

struct SeriesInput {
  std::string master;        // the name handed to the bundle's plugin_open
  std::string nameTemplate;  // the template it came from, if any
  std::string inputFile;     // the host input file read, if any
  std::string bundle;        // its LIB= bundle, if any
  // Set with a false resolve when a name is there but no regular file (the
  // argument, or the master file it leads to): the series has a fault.
  bool notAFile = false;
  // The host input's ORGX= and ORGY=, in the host's pixel numbers (the
  // first pixel's centre at 1, 1), when it gives both.
  std::optional<double> orgx, orgy;

  // False with the line to print in `error` when `argument` names no series.
  static bool resolve(const std::string& argument, SeriesInput& input, std::string& error);

  // The master file of a template: its last component's run of '?' replaced
  // by "master". False with the reason when the run is not there or not one.
  static bool masterOfTemplate(const std::string& nameTemplate, std::string& master,
                               std::string& error);
};

}  // namespace check

}  // namespace h5toxds
