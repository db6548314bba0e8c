#include "inp/MasterValues.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>

#include "common/FailureText.h"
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
const char* const kSourceTypes[] = {"/entry/source/type", "/entry/instrument/source/type"};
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
  try {
    read();
  } catch (const std::exception& error) {
    values.notes[keyword] = std::string("cannot be read: ") + tools::failureText(error);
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

double length(const Vector3& v) {
  return std::sqrt(dot(v, v));
}

Vector3 cross(const Vector3& a, const Vector3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vector3 scaled(const Vector3& v, double f) {
  return {v[0] * f, v[1] * f, v[2] * f};
}

Vector3 minus(const Vector3& a, const Vector3& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

Vector3 normalised(const Vector3& v) {
  const double n = length(v);
  return n > 0 ? scaled(v, 1 / n) : v;
}

// Origins closer to the crystal than this (mm) are no placement: a chain of
// rotations only.
constexpr double kNoPlacement = 1e-9;

// The first pixel's place and the module's pixel directions, through the
// detector's transformations, of the first module; every module's place in
// the frame.
struct DetectorPlacement {
  std::optional<Vector3> origin;  // the first pixel, when the chain translates
  std::optional<double> fastStep, slowStep;
  // The module's first pixel in the frame (data_origin), fast and slow.
  double fastFirst = 0, slowFirst = 0;
};

std::optional<DetectorPlacement> readDetectorAxes(const MasterFile& master, MasterValues& values) {
  std::optional<DetectorPlacement> placement;
  for (const std::string& name : master.members(kDetector)) {
    const std::string module = kDetector + "/" + name;
    if (!master.isGroup(module)) continue;
    const std::string fast = module + "/fast_pixel_direction";
    const std::string slow = module + "/slow_pixel_direction";
    if (!master.exists(fast) || !master.exists(slow)) continue;
    const std::optional<std::vector<double>> origin = master.numbers(module + "/data_origin");
    const std::optional<std::vector<double>> size = master.numbers(module + "/data_size");
    if (origin && size && origin->size() >= 2 && size->size() >= 2) {
      values.modules.push_back({static_cast<long>((*origin)[0]), static_cast<long>((*origin)[1]),
                                static_cast<long>((*size)[0]), static_cast<long>((*size)[1])});
    }
    if (placement) continue;
    placement.emplace();
    if (!values.modules.empty()) {
      placement->fastFirst = static_cast<double>(values.modules.back().fastOrigin);
      placement->slowFirst = static_cast<double>(values.modules.back().slowOrigin);
    }
    for (const auto& [path, axis] :
         {std::make_pair(fast, &values.xAxis), std::make_pair(slow, &values.yAxis)}) {
      const std::optional<std::vector<double>> vector = master.attributeNumbers(path, "vector");
      if (!vector || vector->size() != 3) throw Unsupported(path + ": no vector of 3 values");
      const Vector3 v{(*vector)[0], (*vector)[1], (*vector)[2]};
      *axis = normalised(TransformationChain::of(master, path).turned(v));
    }
    // The first pixel lies where the fast direction's own chain puts the
    // module's origin (the module offset, then the detector's chain).
    const Vector3 first = TransformationChain::of(master, fast).placed({0, 0, 0});
    if (length(first) > kNoPlacement) placement->origin = first;
    placement->fastStep = quantityAt(master, fast, Units::Quantity::kLength, "m");
    placement->slowStep = quantityAt(master, slow, Units::Quantity::kLength, "m");
  }
  return placement;
}

// ORGX/ORGY and the distance in the host's terms: the foot of the
// perpendicular from the crystal to the detector plane and the signed
// distance along the normal (the fast direction crossed with the slow one).
// From the first pixel's place where the transformations give it, checked
// against the stored beam centre; else from the stored beam centre and
// distance, the distance taken along the beam to the centre.
void placeDetector(MasterValues& values, const std::optional<DetectorPlacement>& placement) {
  if (placement && !values.qx) values.qx = placement->fastStep;
  if (placement && !values.qy) values.qy = placement->slowStep;
  const Vector3 beam = normalised(values.beamDirection.value_or(Vector3{0, 0, 1}));
  // Both pixel directions as read, or the host's usual ones.
  const bool axes = values.xAxis && values.yAxis;
  const Vector3 fast = axes ? *values.xAxis : Vector3{1, 0, 0};
  const Vector3 slow = axes ? *values.yAxis : Vector3{0, 1, 0};
  const Vector3 normal = normalised(cross(fast, slow));
  if (!values.qx || !values.qy || *values.qx <= 0 || *values.qy <= 0) return;
  const double qx = *values.qx, qy = *values.qy;
  const double along = dot(beam, normal);
  if (placement && placement->origin) {
    const Vector3& origin = *placement->origin;
    const double distance = dot(origin, normal);
    const Vector3 foot = minus(scaled(normal, distance), origin);
    values.distance = distance;
    values.orgx = placement->fastFirst + dot(foot, fast) / qx;
    values.orgy = placement->slowFirst + dot(foot, slow) / qy;
    values.fromTransformations = true;
    for (const char* keyword : {"ORGX=", "ORGY=", "DETECTOR_DISTANCE="})
      values.notes.erase(keyword);
    if (std::fabs(along) < 1e-9 || !values.storedCentreX || !values.storedCentreY) return;
    const Vector3 hit = minus(scaled(beam, distance / along), origin);
    const double x = placement->fastFirst + dot(hit, fast) / qx;
    const double y = placement->slowFirst + dot(hit, slow) / qy;
    if (std::fabs(x - *values.storedCentreX) > 1 || std::fabs(y - *values.storedCentreY) > 1) {
      char text[512];
      std::snprintf(text, sizeof text,
                    "the stored beam centre (beam_center_x %.2f, beam_center_y %.2f pixels) and "
                    "the detector's transformations (the beam meets the detector at %.2f, %.2f) "
                    "disagree by more than a pixel; ORGX/ORGY and DETECTOR_DISTANCE are taken from "
                    "the transformations",
                    *values.storedCentreX, *values.storedCentreY, x, y);
      values.warnings.push_back(text);
    }
    return;
  }
  // The stored centre is where the beam meets the detector, the distance is
  // taken to it along the beam (NXmx); with the normal along the beam the
  // two are ORGX/ORGY and the distance as they stand.
  if (!values.orgx || !values.orgy || !values.distance || along <= 1e-9) return;
  const Vector3 hit = scaled(beam, *values.distance);
  const double distance = dot(hit, normal);
  const Vector3 foot = minus(scaled(normal, distance), hit);
  values.distance = distance;
  values.orgx = *values.orgx + dot(foot, fast) / qx;
  values.orgy = *values.orgy + dot(foot, slow) / qy;
}

void readBeamDirection(const MasterFile& master, MasterValues& values) {
  for (const char* beam : kBeams) {
    if (!master.exists(beam)) continue;
    // NXmx's beam runs along z, turned by the beam's own chain where it has one.
    values.beamDirection = TransformationChain::of(master, beam).turned({0, 0, 1});
    return;
  }
}

// The beam's Stokes parameters (S0, S1, S2, S3; S1 > 0 polarized along x)
// as the host's fraction of the intensity polarized in a plane and that
// plane's normal: the plane holds the beam and the direction of its linear
// polarization.
void readPolarization(const MasterFile& master, MasterValues& values) {
  for (const char* beam : kBeams) {
    for (const char* name : {"/incident_polarisation_stokes", "/incident_polarization_stokes"}) {
      const std::string path = std::string(beam) + name;
      const std::optional<std::vector<double>> stokes = master.numbers(path);
      if (!stokes) continue;
      if (stokes->size() < 4 || !((*stokes)[0] > 0))
        throw Unsupported(path + ": not Stokes parameters S0 > 0, S1, S2, S3");
      const double s0 = (*stokes)[0], s1 = (*stokes)[1], s2 = (*stokes)[2];
      const double linear = std::min(1.0, std::sqrt(s1 * s1 + s2 * s2) / s0);
      const double angle = 0.5 * std::atan2(s2, s1);
      Vector3 electric{std::cos(angle), std::sin(angle), 0};
      if (master.exists(beam)) electric = TransformationChain::of(master, beam).turned(electric);
      const Vector3 direction = normalised(values.beamDirection.value_or(Vector3{0, 0, 1}));
      values.polarizationFraction = (1 + linear) / 2;
      values.polarizationNormal = normalised(cross(direction, electric));
      return;
    }
  }
}

void readDistance(const MasterFile& master, MasterValues& values) {
  const std::string name = values.nxmx ? "/distance" : "/detector_distance";
  values.distance = quantityAt(master, kDetector + name, Units::Quantity::kLength, "m");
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

// A decreasing scan as the host takes it: the same rotation with a positive
// range about the reversed axis, from the negated start.
void turnDecreasingScan(MasterValues& values) {
  if (!values.oscillationRange || *values.oscillationRange >= 0) return;
  values.oscillationRange = -*values.oscillationRange;
  if (values.startingAngle) values.startingAngle = -*values.startingAngle;
  values.rotationAxis = scaled(values.rotationAxis.value_or(Vector3{1, 0, 0}), -1);
  values.reversedScan = true;
}

}  // namespace

MasterValues MasterValues::read(const MasterFile& master) {
  MasterValues values;
  attempt(values, "DATA_RANGE=", [&] {
    const std::optional<std::string> definition = master.text(kEntry + "/definition");
    values.nxmx = definition == std::string("NXmx") || !master.exists(kSpecific);
    readFrameCount(master, values);
  });
  attempt(values, "NX=", [&] { readFrameShape(master, values); });
  attempt(values, "QX=", [&] {
    values.qx = quantityAt(master, kDetector + "/x_pixel_size", Units::Quantity::kLength, "m");
  });
  attempt(values, "QY=", [&] {
    values.qy = quantityAt(master, kDetector + "/y_pixel_size", Units::Quantity::kLength, "m");
  });
  attempt(values, "ORGX=", [&] {
    values.storedCentreX = centreAt(master, kDetector + "/beam_center_x", values.qx);
  });
  attempt(values, "ORGY=", [&] {
    values.storedCentreY = centreAt(master, kDetector + "/beam_center_y", values.qy);
  });
  values.orgx = values.storedCentreX;
  values.orgy = values.storedCentreY;
  attempt(values, "DETECTOR_DISTANCE=", [&] { readDistance(master, values); });
  std::optional<DetectorPlacement> placement;
  if (values.nxmx) {
    attempt(values, "INCIDENT_BEAM_DIRECTION=", [&] { readBeamDirection(master, values); });
    attempt(values,
            "DIRECTION_OF_DETECTOR_X-AXIS=", [&] { placement = readDetectorAxes(master, values); });
  }
  placeDetector(values, placement);
  attempt(values, "X-RAY_WAVELENGTH=", [&] { readWavelength(master, values); });
  // The NXmx scan axis, else (or where it does not change and the
  // detector layout's omega is there) omega and its range, each blamed on
  // its own dataset.
  bool layoutRotation = !values.nxmx || !master.exists(kSample);
  attempt(values, "OSCILLATION_RANGE=", [&] {
    if (layoutRotation) return;
    readScanAxis(master, values);
    layoutRotation = !values.oscillationRange && master.exists(kGoniometer + "/omega");
    if (layoutRotation) values.notes.erase("OSCILLATION_RANGE=");
  });
  if (layoutRotation) {
    attempt(values, "OSCILLATION_RANGE=", [&] {
      values.oscillationRange =
          quantityAt(master, kGoniometer + "/omega_range_average", Units::Quantity::kAngle, "deg");
    });
    attempt(values, "STARTING_ANGLE=", [&] {
      values.startingAngle =
          quantityAt(master, kGoniometer + "/omega", Units::Quantity::kAngle, "deg");
    });
  }
  turnDecreasingScan(values);
  attempt(values, "OVERLOAD=", [&] {
    values.overload = master.number(kDetector + "/saturation_value");
    if (!values.overload)
      values.overload = master.number(kSpecific + "/countrate_correction_count_cutoff");
  });
  attempt(values, "SENSOR_THICKNESS=", [&] {
    values.sensorThickness =
        quantityAt(master, kDetector + "/sensor_thickness", Units::Quantity::kLength, "m");
  });
  attempt(values, "SENSOR_MATERIAL",
          [&] { values.sensorMaterial = master.text(kDetector + "/sensor_material"); });
  attempt(values,
          "DETECTOR=", [&] { values.description = master.text(kDetector + "/description"); });
  attempt(values, "FRACTION_OF_POLARIZATION=", [&] { readPolarization(master, values); });
  attempt(values, "FRACTION_OF_POLARIZATION=", [&] {
    for (const char* path : kSourceTypes) {
      values.sourceType = master.text(path);
      if (values.sourceType) return;
    }
  });
  values.hasMask =
      master.exists(kSpecific + "/pixel_mask") || master.exists(kDetector + "/pixel_mask");
  return values;
}

}  // namespace h5toxds
