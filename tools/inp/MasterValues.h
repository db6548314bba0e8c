// What an XDS.INP needs from a master file, read from either layout: the
// detector layout (detector values in /entry/instrument/detector and its
// detectorSpecific group, the rotation in /entry/sample/goniometer) and
// NXmx (the same detector values, the geometry in depends_on chains of
// transformations). Every value in the host's units and terms: mm, Å,
// degrees; ORGX/ORGY the foot of the perpendicular from the crystal to the
// detector plane in pixels, the distance along the detector normal, a
// positive oscillation range. A value the file does not hold, or holds in a
// form not read, is left out with the reason in `notes`.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "inp/MasterFile.h"
#include "inp/TransformationChain.h"

namespace h5toxds {

struct MasterValues {
  // A module of the detector, in pixels of the frame: its first pixel and
  // its size, slow then fast, as data_origin and data_size store them.
  struct Module {
    long slowOrigin = 0, fastOrigin = 0, slowSize = 0, fastSize = 0;
  };

  bool nxmx = false;
  long frames = 0;  // 0: not known
  int nx = 0, ny = 0;
  std::optional<double> qx, qy;
  std::optional<double> orgx, orgy;
  std::optional<double> distance;
  // The beam centre as stored (pixels), and whether ORGX/ORGY and the
  // distance come from the detector's transformations.
  std::optional<double> storedCentreX, storedCentreY;
  bool fromTransformations = false;
  std::optional<double> wavelength;
  std::optional<double> startingAngle, oscillationRange;
  // The scan axis's name (NXmx), for the comment beside it; whether the
  // scan ran backwards (start and axis turned for a positive range).
  std::string scanAxis;
  bool reversedScan = false;
  std::optional<Vector3> rotationAxis;
  std::optional<Vector3> beamDirection;
  std::optional<Vector3> xAxis, yAxis;
  std::optional<double> overload;
  std::optional<double> sensorThickness;
  std::optional<std::string> sensorMaterial;
  std::optional<std::string> description;
  // Polarization as the beam's Stokes parameters give it: the fraction of
  // the intensity polarized in the plane whose normal is `polarizationNormal`.
  std::optional<double> polarizationFraction;
  std::optional<Vector3> polarizationNormal;
  std::optional<std::string> sourceType;
  // Whether the master holds a pixel mask (either place), and the modules
  // the detector describes.
  bool hasMask = true;
  std::vector<Module> modules;
  // By keyword (with its '='): why its value is left out.
  std::map<std::string, std::string> notes;
  // What the reader noticed in the geometry, for the standard error stream.
  std::vector<std::string> warnings;

  static MasterValues read(const MasterFile& master);
};

}  // namespace h5toxds
