/*
 * Maps unit spellings to the factor that brings a value to the host's unit: mm, ångström or
 * degrees. Every lookup normalises the spelling first and then searches the table of its quantity,
 * so an unknown spelling yields nothing and the caller decides what that means.
 */
#include "inp/Units.h"

#include <cctype>

namespace h5toxds {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Names must be in lower case, because the key is lowered before it is compared. A hex escape
// takes in every hex digit after it, so a letter from a to f must not directly follow one.
struct Spelling {
  const char* name;
  double factor;
};

// Lengths to millimetres.
constexpr Spelling kLengths[] = {
    {"m", 1e3},           {"metre", 1e3},       {"meter", 1e3},     {"metres", 1e3},
    {"meters", 1e3},      {"cm", 10},           {"mm", 1},          {"millimetre", 1},
    {"millimeter", 1},    {"millimetres", 1},   {"millimeters", 1}, {"um", 1e-3},
    {"\xc2\xb5m", 1e-3},  {"\xce\xbcm", 1e-3},  {"micron", 1e-3},   {"microns", 1e-3},
    {"micrometre", 1e-3}, {"micrometer", 1e-3}, {"nm", 1e-6},
};
// Wavelengths to ångström (Å as the letter and as the ångström sign).
constexpr Spelling kWavelengths[] = {
    {"\xc3\xa5", 1}, {"\xe2\x84\xab", 1}, {"a", 1},
    {"angstrom", 1}, {"angstroms", 1},    {"\xc3\xa5ngstr\xc3\xb6m", 1},
    {"nm", 10},      {"m", 1e10},         {"mm", 1e7},
    {"um", 1e4},     {"pm", 1e-2},
};
// Angles to degrees.
constexpr Spelling kAngles[] = {
    {"deg", 1},         {"degree", 1},         {"degrees", 1},         {"\xc2\xb0", 1},
    {"rad", 180 / kPi}, {"radian", 180 / kPi}, {"radians", 180 / kPi},
};

// Lower case (ASCII letters only; Å in UTF-8 lowered by hand) and trimmed.
std::string normalised(const std::string& units) {
  size_t first = 0, last = units.size();
  while (first < last && std::isspace(static_cast<unsigned char>(units[first]))) ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(units[last - 1]))) --last;
  std::string text = units.substr(first, last - first);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Å (U+00C5) to å (U+00E5).
  for (size_t at = text.find("\xc3\x85"); at != std::string::npos; at = text.find("\xc3\x85")) {
    text[at + 1] = '\xa5';
  }
  return text;
}

template <size_t N>
std::optional<double> look(const Spelling (&table)[N], const std::string& units) {
  const std::string key = normalised(units);
  for (const Spelling& spelling : table) {
    if (key == spelling.name) return spelling.factor;
  }
  return std::nullopt;
}

}  // namespace

// The quantity has to be given because a spelling can occur in several tables: "nm" is 1e-6 as a
// length in mm but 10 as a wavelength in ångström.
std::optional<double> Units::factor(Quantity quantity, const std::string& units) {
  switch (quantity) {
    case Quantity::kLength:
      return look(kLengths, units);
    case Quantity::kWavelength:
      return look(kWavelengths, units);
    case Quantity::kAngle:
      return look(kAngles, units);
  }
  return std::nullopt;
}

// Pixels have no factor, so callers need to ask this before factor.
bool Units::isPixels(const std::string& units) {
  const std::string key = normalised(units);
  return key == "pixel" || key == "pixels";
}

// These names must agree with the tables: each of them, given back to factor with its quantity,
// yields 1.
const char* Units::hostUnit(Quantity quantity) {
  switch (quantity) {
    case Quantity::kLength:
      return "mm";
    case Quantity::kWavelength:
      return "\xc3\x85";
    case Quantity::kAngle:
      return "degrees";
  }
  return "";
}

}  // namespace h5toxds
