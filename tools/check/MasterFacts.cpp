/*
 * Collects the mask, the beam centre and the pixel size's units from a master file, each in an
 * attempt of its own, so that an exception in one leaves the results of the others in place. The
 * outer attempt covers opening the file: if that raises, every fact keeps its default, which
 * stands for not known. A value that is absent without an exception ends as an empty optional or
 * string.
 */
#include "check/MasterFacts.h"

#include <exception>

#include "inp/MasterFile.h"
#include "inp/Units.h"
#include "plugin/MasterLayout.h"
#include "plugin/PixelMask.h"

namespace h5toxds {

namespace check {
namespace {

const std::string kDetector = "/entry/instrument/detector";

// The mask the header reads: the detector layout's place first, then the
// NXmx one; a master with neither has no pixel masked.
std::vector<int8_t> maskOf(const MasterFile& master, int width, int height) {
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  const char* path = master.exists(kPixelMaskPath)     ? kPixelMaskPath
                     : master.exists(kNxPixelMaskPath) ? kNxPixelMaskPath
                                                       : nullptr;
  // A full vector of zeros, not an empty one: here it is known that nothing is masked.
  if (!path) return std::vector<int8_t>(count, 0);
  const std::shared_ptr<const PixelMask> mask = readPixelMask(H5File(master.fileName()), path);
  // A mask of another shape is given back as not known. The test must come before the copy, which
  // takes count values from the mask's array.
  if (mask->width != width || mask->height != height) return {};
  return std::vector<int8_t>(mask->values.get(), mask->values.get() + count);
}

// A beam centre coordinate in pixels, from a value in pixels or a length.
std::optional<double> centreAt(const MasterFile& master, const std::string& path,
                               const char* pixelSizePath) {
  const std::optional<double> value = master.number(path);
  if (!value) return std::nullopt;
  const std::string units = master.attributeText(path, "units").value_or("pixel");
  if (Units::isPixels(units)) return value;
  const std::optional<double> factor = Units::factor(Units::Quantity::kLength, units);
  const std::optional<double> size = master.number(pixelSizePath);
  const std::optional<double> sizeFactor = Units::factor(
      Units::Quantity::kLength, master.attributeText(pixelSizePath, "units").value_or("m"));
  // The size must be above 0 because it is divided by below.
  if (!factor || !size || !sizeFactor || *size <= 0) return std::nullopt;
  // Both lengths are brought to the same base unit, which then cancels out: 150 mm over a pixel
  // size of 0.000075 m gives 2000 pixels.
  return *value * *factor / (*size * *sizeFactor);
}

template <typename Read>
void attempt(Read read) {
  try {
    read();
  } catch (const std::exception&) {
  }
}

}  // namespace

MasterFacts MasterFacts::read(const std::string& masterName, int width, int height) {
  MasterFacts facts;
  attempt([&] {
    const MasterFile master(masterName);
    attempt([&] { facts.mask = maskOf(master, width, height); });
    attempt([&] {
      facts.beamX = centreAt(master, kDetector + "/beam_center_x", kXPixelSizePath);
      facts.beamY = centreAt(master, kDetector + "/beam_center_y", kYPixelSizePath);
    });
    attempt([&] {
      facts.pixelSizeUnits = master.attributeText(kXPixelSizePath, "units").value_or("");
    });
  });
  return facts;
}

}  // namespace check

}  // namespace h5toxds
