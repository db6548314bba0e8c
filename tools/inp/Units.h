// The `units` attributes of master files as writers spell them, and the
// factors that take their values to the host's units: millimetres for
// lengths, ångström for wavelengths, degrees for angles.
#pragma once

#include <optional>
#include <string>

namespace h5toxds {

class Units {
 public:
  enum class Quantity { kLength, kWavelength, kAngle };

  // The factor to the host's unit of `quantity` for a value in `units`
  // (m, mm, um, µm, ...; Å, angstrom, nm, ...; deg, degrees, rad, ...), or
  // nothing for a spelling not known. Case and surrounding blanks are
  // ignored.
  static std::optional<double> factor(Quantity quantity, const std::string& units);

  // Units of a position counted in pixels: pixel, pixels.
  static bool isPixels(const std::string& units);

  // The host's name of the unit of `quantity`, for messages.
  static const char* hostUnit(Quantity quantity);
};

}  // namespace h5toxds
