// What the check tool reads of the master file itself, beside what the
// bundle tells: the pixel mask as the header reads it (so that a pixel at -1
// can be told masked or overloaded), the beam centre in pixels, and the units
// the pixel sizes are stored in. Each is read on its own; one that cannot be
// read is simply not known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace h5toxds {

namespace check {

struct MasterFacts {
  // One value per pixel, row by row: 0 for a pixel not masked, else the
  // value the plug-in hands over for it (-1 or -2); empty when not known.
  std::vector<int8_t> mask;
  // The beam centre of /entry/instrument/detector/beam_center_x and _y, in
  // pixels (a length divided by the pixel size).
  std::optional<double> beamX, beamY;
  // The `units` attribute of x_pixel_size, empty when it has none.
  std::string pixelSizeUnits;

  // Reads them from `master`, whose header gave frames of `width` x
  // `height` pixels; never raises.
  static MasterFacts read(const std::string& master, int width, int height);
};

}  // namespace check

}  // namespace h5toxds
