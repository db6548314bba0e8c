// What an XDS.INP needs from a master file, read from either layout: the
// detector layout (detector values in /entry/instrument/detector and its
// detectorSpecific group, the rotation in /entry/sample/goniometer) and
// NXmx (the same detector values, the geometry in depends_on chains of
// transformations). Every value in the host's units: mm, Å, degrees, the
// beam centre in pixels. A value the file does not hold, or holds in a form
// not read, is left out with the reason in `notes`.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "inp/MasterFile.h"
#include "inp/TransformationChain.h"

namespace h5toxds {

struct MasterValues {
  bool nxmx = false;
  long frames = 0;  // 0: not known
  int nx = 0, ny = 0;
  std::optional<double> qx, qy;
  std::optional<double> orgx, orgy;
  std::optional<double> distance;
  std::optional<double> wavelength;
  std::optional<double> startingAngle, oscillationRange;
  // The scan axis's name (NXmx), for the comment beside it.
  std::string scanAxis;
  std::optional<Vector3> rotationAxis;
  std::optional<Vector3> beamDirection;
  std::optional<Vector3> xAxis, yAxis;
  std::optional<double> overload;
  std::optional<double> sensorThickness;
  std::optional<std::string> sensorMaterial;
  std::optional<std::string> description;
  // By keyword (with its '='): why its value is left out.
  std::map<std::string, std::string> notes;

  static MasterValues read(const MasterFile& master);
};

}  // namespace h5toxds
