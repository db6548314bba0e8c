/*
 * Fills a MasterValues from a master file, a keyword or so at a time. The public read runs small
 * readers inside attempt, so a failure in one becomes a note under its keyword and the later ones
 * still run. Their order matters: nxmx picks the paths and readers used afterwards, the pixel
 * sizes convert beam centres stored as lengths, and the beam direction enters the detector
 * distance. Quantities with units pass through quantityAt or centreAt, and NXmx geometry through
 * TransformationChain.
 */
#include "inp/MasterValues.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>

#include "inp/Units.h"
#include "reader/bytes/ReaderError.h"

namespace h5toxds {

namespace {

const std::string kEntry = "/entry";
const std::string kDetector = "/entry/instrument/detector";
const std::string kSpecific = "/entry/instrument/detector/detectorSpecific";
const std::string kSample = "/entry/sample";
const std::string kGoniometer = "/entry/sample/goniometer";
const char* const kBeams[] = {"/entry/instrument/beam", "/entry/sample/beam"};
const char* const kMonochromators[] = {"/entry/instrument/monochromator/wavelength",
                                       "/entry/instrument/monochromator/incident_wavelength"};

// Frames of a data dataset: numbered data datasets looked at, at most.
constexpr int kMaxDataDatasets = 100000;

// The number is padded with zeros to six digits, so 1 gives /entry/data/data_000001. The highest
// number asked for, kMaxDataDatasets, still fits in six digits and the name in the buffer.
std::string dataName(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "/entry/data/data_%06d", number);
  return name;
}

double dot(const Vector3& a, const Vector3& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The quantity at `path` in the host's unit; nothing when it is not there.
// Without a units attribute the unit is `assumed`; a spelling not known is
// Unsupported.
std::optional<double> quantityAt(const MasterFile& master, const std::string& path,
                                 Units::Quantity quantity, const char* assumed) {
  const std::optional<double> value = master.number(path);
  if (!value) return std::nullopt;
  // With "m" assumed, a pixel size of 0.000075 that has no units attribute comes back as 0.000075
  // * 1000 = 0.075 mm.
  const std::string units = master.attributeText(path, "units").value_or(assumed);
  const std::optional<double> factor = Units::factor(quantity, units);
  if (!factor) {
    throw Unsupported(path + " in units '" + units + "', not a unit of " +
                      (quantity == Units::Quantity::kAngle ? "angle" : "length") + " known here");
  }
  return *value * *factor;
}

// Runs `read` for `keyword`; a failure is noted, not raised.
void attempt(MasterValues& values, const std::string& keyword, const std::function<void()>& read) {
  // What `read` assigned before it failed stays in `values`, so a keyword can have a note and
  // still be half filled, for example qx without qy.
  try {
    read();
  } catch (const std::exception& error) {
    values.notes[keyword] = std::string("cannot be read: ") + error.what();
  }
}

void readFrameCount(const MasterFile& master, MasterValues& values) {
  const std::optional<double> images = master.number(kSpecific + "/nimages");
  if (images) {
    // 1800 images and 2 triggers give 3600 frames; without ntrigger the factor is 1.
    const double triggers = master.number(kSpecific + "/ntrigger").value_or(1);
    values.frames = static_cast<long>(*images * triggers);
    return;
  }
  // Without nimages, as the plug-in counts them: the frames of
  // /entry/data/data, else of data_000001, data_000002, ... up to the first
  // one missing.
  const std::optional<std::vector<uint64_t>> dims = master.shape("/entry/data/data");
  if (dims && !dims->empty()) {
    values.frames = static_cast<long>((*dims)[0]);
    return;
  }
  long frames = 0;
  // A gap ends the count: data_000001 and data_000002 with 1000 frames each and no data_000003
  // give 2000, whatever higher numbers exist. A dataset without dimensions adds nothing but does
  // not stop the loop. With none at all the result is 0, which means not known.
  for (int n = 1; n <= kMaxDataDatasets && master.exists(dataName(n)); ++n) {
    const std::vector<uint64_t> shape = master.shape(dataName(n)).value_or(std::vector<uint64_t>());
    if (!shape.empty()) frames += static_cast<long>(shape[0]);
  }
  values.frames = frames;
}

void readFrameShape(const MasterFile& master, MasterValues& values) {
  std::optional<std::vector<uint64_t>> dims = master.shape(dataName(1));
  if (!dims) dims = master.shape("/entry/data/data");
  if (!dims || dims->size() < 2) {
    values.notes["NX="] = "no data dataset of frames";
    return;
  }
  // Counting from the last dimension makes a stack and a single image read alike: {1800, 2167,
  // 2070} and {2167, 2070} both give nx 2070 and ny 2167.
  values.nx = static_cast<int>((*dims)[dims->size() - 1]);
  values.ny = static_cast<int>((*dims)[dims->size() - 2]);
}

// A beam centre coordinate: in pixels, or a length divided by the pixel size.
std::optional<double> centreAt(const MasterFile& master, const std::string& path,
                               const std::optional<double>& pixelSize) {
  const std::optional<double> value = master.number(path);
  if (!value) return std::nullopt;
  const std::string units = master.attributeText(path, "units").value_or("pixel");
  // Pixels are recognised before Units::factor is asked, because its length table has no such
  // spelling and the value would be Unsupported.
  if (Units::isPixels(units)) return value;
  const std::optional<double> factor = Units::factor(Units::Quantity::kLength, units);
  if (!factor) throw Unsupported(path + " in units '" + units + "', neither pixels nor a length");
  if (!pixelSize || *pixelSize <= 0) throw Unsupported(path + " is a length, and no pixel size");
  // Both lengths are in mm here: a centre of 0.075 m becomes 75 mm, and with pixels of 0.075 mm
  // that is pixel 1000.
  return *value * *factor / *pixelSize;
}

// The NXmx scan axis: of the rotations in the sample's chain, the one whose
// values change from frame to frame (or that has an increment set).
void readScanAxis(const MasterFile& master, MasterValues& values) {
  const TransformationChain chain = TransformationChain::of(master, kSample);
  for (size_t i = 0; i < chain.steps().size(); ++i) {
    const Transformation& step = chain.steps()[i];
    if (!step.rotation || step.values.empty()) continue;
    const std::string incrementPath = step.path + "_increment_set";
    std::optional<double> increment;
    if (master.exists(incrementPath)) {
      const std::string units =
          master.attributeText(incrementPath, "units")
              .value_or(master.attributeText(step.path, "units").value_or("deg"));
      const std::optional<double> factor = Units::factor(Units::Quantity::kAngle, units);
      const std::optional<double> stored = master.number(incrementPath);
      // An increment without a number or with an unknown unit is passed over without an error; the
      // difference of the first two angles then serves instead, if they differ.
      if (factor && stored) increment = *stored * *factor;
    }
    const bool changes = step.values.size() > 1 && step.values[1] != step.values[0];
    // An axis with one stored value cannot change, so it qualifies only through a non-zero
    // increment. The first axis to qualify, counted from the sample outwards, ends the search.
    if (!changes && !(increment && *increment != 0)) continue;
    values.scanAxis = step.path;
    values.startingAngle = step.values[0];
    // Without an increment, angles of 10.0 and 10.1 give a start of 10.0 and a range of 0.1
    // degrees.
    values.oscillationRange = increment ? *increment : step.values[1] - step.values[0];
    // Starting at i + 1 leaves out the scan axis's own rotation, which does not move its own
    // vector; the steps it depends on do turn it.
    values.rotationAxis = chain.turned(step.vector, i + 1);
    return;
  }
  values.notes["OSCILLATION_RANGE="] =
      "no rotation in " + kSample + "'s depends_on chain changes from frame to frame";
}

void readDetectorLayoutRotation(const MasterFile& master, MasterValues& values) {
  values.startingAngle = quantityAt(master, kGoniometer + "/omega", Units::Quantity::kAngle, "deg");
  values.oscillationRange =
      quantityAt(master, kGoniometer + "/omega_range_average", Units::Quantity::kAngle, "deg");
}

// The module's pixel directions through the detector's rotations.
void readDetectorAxes(const MasterFile& master, MasterValues& values) {
  // The first member group that has both directions supplies the axes, and later modules are not
  // looked at.
  for (const std::string& name : master.members(kDetector)) {
    if (!master.isGroup(kDetector + "/" + name)) continue;
    const std::string fast = kDetector + "/" + name + "/fast_pixel_direction";
    const std::string slow = kDetector + "/" + name + "/slow_pixel_direction";
    if (!master.exists(fast) || !master.exists(slow)) continue;
    // Each direction is turned through the chain of its own dataset. That dataset is not itself a
    // step of the chain, so only its vector is used here, not its value.
    for (const auto& [path, axis] :
         {std::make_pair(fast, &values.xAxis), std::make_pair(slow, &values.yAxis)}) {
      const std::optional<std::vector<double>> vector = master.attributeNumbers(path, "vector");
      if (!vector || vector->size() != 3) throw Unsupported(path + ": no vector of 3 values");
      const Vector3 v{(*vector)[0], (*vector)[1], (*vector)[2]};
      *axis = TransformationChain::of(master, path).turned(v);
    }
    return;
  }
}

void readBeamDirection(const MasterFile& master, MasterValues& values) {
  for (const char* beam : kBeams) {
    if (!master.exists(beam)) continue;
    const TransformationChain chain = TransformationChain::of(master, beam);
    // The first beam group that exists decides. If it has no chain, beamDirection stays empty and
    // readDistance falls back to the z axis.
    if (!chain.steps().empty()) values.beamDirection = chain.turned({0, 0, 1});
    return;
  }
}

void readDistance(const MasterFile& master, MasterValues& values) {
  const std::string name = values.nxmx ? "/distance" : "/detector_distance";
  values.distance = quantityAt(master, kDetector + name, Units::Quantity::kLength, "m");
  if (values.distance || !values.nxmx) return;
  // The detector's translation along the beam, through its chain.
  const TransformationChain chain = TransformationChain::of(master, kDetector);
  if (chain.steps().empty()) return;
  // The detector's origin is carried to the laboratory and projected on the beam: an origin at
  // (-150, -160, 200) mm with the beam along z gives a distance of 200 mm, so sideways shifts do
  // not count.
  const Vector3 origin = chain.placed({0, 0, 0});
  values.distance = dot(origin, values.beamDirection.value_or(Vector3{0, 0, 1}));
}

void readWavelength(const MasterFile& master, MasterValues& values) {
  for (const char* beam : kBeams) {
    // A path that is missing leads on to the next one, but a wavelength in unknown units raises
    // and ends the whole search.
    values.wavelength = quantityAt(master, std::string(beam) + "/incident_wavelength",
                                   Units::Quantity::kWavelength, "angstrom");
    if (values.wavelength) return;
  }
  if (!values.nxmx) return;
  for (const char* path : kMonochromators) {
    values.wavelength = quantityAt(master, path, Units::Quantity::kWavelength, "angstrom");
    if (values.wavelength) return;
  }
}

}  // namespace

MasterValues MasterValues::read(const MasterFile& master) {
  MasterValues values;
  attempt(values, "DATA_RANGE=", [&] {
    const std::optional<std::string> definition = master.text(kEntry + "/definition");
    // This must be set before the other readers run, since they branch on it. A file without the
    // detectorSpecific group is read as NXmx even when its definition says otherwise or is
    // missing.
    values.nxmx = definition == std::string("NXmx") || !master.exists(kSpecific);
    readFrameCount(master, values);
  });
  attempt(values, "NX=", [&] { readFrameShape(master, values); });
  attempt(values, "QX=", [&] {
    // The pixel sizes have to be read before the beam centre, which divides by them when it is
    // stored as a length.
    values.qx = quantityAt(master, kDetector + "/x_pixel_size", Units::Quantity::kLength, "m");
    values.qy = quantityAt(master, kDetector + "/y_pixel_size", Units::Quantity::kLength, "m");
  });
  attempt(values, "ORGX=", [&] {
    values.orgx = centreAt(master, kDetector + "/beam_center_x", values.qx);
    values.orgy = centreAt(master, kDetector + "/beam_center_y", values.qy);
  });
  if (values.nxmx) {
    attempt(values, "INCIDENT_BEAM_DIRECTION=", [&] { readBeamDirection(master, values); });
    attempt(values, "DIRECTION_OF_DETECTOR_X-AXIS=", [&] { readDetectorAxes(master, values); });
  }
  attempt(values, "DETECTOR_DISTANCE=", [&] { readDistance(master, values); });
  attempt(values, "X-RAY_WAVELENGTH=", [&] { readWavelength(master, values); });
  attempt(values, "OSCILLATION_RANGE=", [&] {
    if (values.nxmx && master.exists(kSample)) {
      readScanAxis(master, values);
      // When no scan axis was found but the goniometer has an omega, the note left by readScanAxis
      // is withdrawn and the detector layout is tried. An exception in readScanAxis skips this
      // fallback, because it leaves the whole lambda.
      if (values.oscillationRange || !master.exists(kGoniometer + "/omega")) return;
      values.notes.erase("OSCILLATION_RANGE=");
    }
    readDetectorLayoutRotation(master, values);
  });
  attempt(values, "OVERLOAD=", [&] {
    values.overload = master.number(kDetector + "/saturation_value");
    // The count-rate cutoff stands in only when saturation_value is absent; a saturation_value
    // that cannot be read ends in a note instead.
    if (!values.overload)
      values.overload = master.number(kSpecific + "/countrate_correction_count_cutoff");
  });
  attempt(values, "SENSOR_THICKNESS=", [&] {
    values.sensorThickness =
        quantityAt(master, kDetector + "/sensor_thickness", Units::Quantity::kLength, "m");
    values.sensorMaterial = master.text(kDetector + "/sensor_material");
  });
  attempt(values,
          "DETECTOR=", [&] { values.description = master.text(kDetector + "/description"); });
  return values;
}

}  // namespace h5toxds
