/*
 * Follows depends_on from an object to the laboratory and applies the transformations found on the
 * way. The function of collects the steps through stepAt, which checks each one and converts it to
 * mm, degrees and a unit vector, so placed and turned can calculate without further checks. Steps
 * are kept nearest the object first, and both methods apply them in that order, using the first
 * stored value of each.
 */
#include "inp/TransformationChain.h"

#include <cmath>
#include <optional>

#include "inp/Units.h"
#include "reader/bytes/ReaderError.h"

namespace h5toxds {

namespace {

// Transformations followed from one object, at most.
constexpr size_t kMaxSteps = 64;
constexpr double kPi = 3.14159265358979323846;

// "/entry/sample" gives "/entry"; "/entry" and the root itself give "/", so going up too often
// stops at the root.
std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// A `depends_on` name as NeXus reads it: absolute, or relative to the group
// that holds the object naming it.
std::string named(const std::string& name, const std::string& group) {
  if (name.empty() || name[0] == '/') return name;
  std::string base = group;
  std::string rest = name;
  while (rest.compare(0, 2, "./") == 0) rest = rest.substr(2);
  // Each leading "../" takes one level off the group: "../goniometer/omega" named in
  // /entry/sample/transformations becomes /entry/sample/goniometer/omega.
  while (rest.compare(0, 3, "../") == 0) {
    base = parentOf(base);
    rest = rest.substr(3);
  }
  // The root is written as an empty base here, or the path would begin with two slashes.
  return (base == "/" ? "" : base) + "/" + rest;
}

Vector3 unit(const std::vector<double>& v, const std::string& path) {
  if (v.size() != 3)
    throw Unsupported(path + ": a vector of " + std::to_string(v.size()) + " values");
  const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // Written as a negation so that a length that is not a number is refused too. Otherwise (0, 3,
  // 4) has length 5 and becomes (0, 0.6, 0.8).
  if (!(length > 0)) throw Unsupported(path + ": a vector of length 0");
  return {v[0] / length, v[1] / length, v[2] / length};
}

double factorOf(Units::Quantity quantity, const std::optional<std::string>& units,
                const std::string& path) {
  // Without units NeXus takes the quantity's SI unit.
  if (!units) return *Units::factor(quantity, quantity == Units::Quantity::kAngle ? "rad" : "m");
  const std::optional<double> factor = Units::factor(quantity, *units);
  if (!factor) throw Unsupported(path + ": units '" + *units + "' not understood");
  return *factor;
}

Transformation stepAt(const MasterFile& master, const std::string& path) {
  Transformation step;
  step.path = path;
  const std::optional<std::string> type = master.attributeText(path, "transformation_type");
  // A missing attribute compares unequal to both texts, so it ends in the same error as an unknown
  // type.
  if (type == std::string("rotation")) {
    step.rotation = true;
  } else if (type != std::string("translation")) {
    throw Unsupported(path + ": transformation_type " + (type ? "'" + *type + "'" : "missing"));
  }
  const std::optional<std::vector<double>> vector = master.attributeNumbers(path, "vector");
  if (!vector) throw Unsupported(path + ": no vector attribute");
  step.vector = unit(*vector, path);
  const Units::Quantity quantity =
      step.rotation ? Units::Quantity::kAngle : Units::Quantity::kLength;
  const double factor = factorOf(quantity, master.attributeText(path, "units"), path);
  const std::optional<std::vector<double>> values = master.numbers(path);
  if (!values) throw Unsupported(path + ": not a dataset of numbers");
  for (double v : *values) step.values.push_back(v * factor);
  if (const std::optional<std::vector<double>> offset = master.attributeNumbers(path, "offset")) {
    if (offset->size() != 3)
      throw Unsupported(path + ": an offset of " + std::to_string(offset->size()) + " values");
    std::optional<std::string> offsetUnits = master.attributeText(path, "offset_units");
    // A translation's own units are lengths and can serve for its offset. A rotation's are angles,
    // so without offset_units its offset falls to the default of metres.
    if (!offsetUnits && !step.rotation) offsetUnits = master.attributeText(path, "units");
    const double offsetFactor = factorOf(Units::Quantity::kLength, offsetUnits, path);
    for (size_t i = 0; i < 3; ++i) step.offset[i] = (*offset)[i] * offsetFactor;
  }
  return step;
}

}  // namespace

TransformationChain TransformationChain::of(const MasterFile& master,
                                            const std::string& objectPath) {
  TransformationChain result;
  // A group names its chain with a depends_on dataset, a dataset with an
  // attribute.
  const bool isGroup = master.isGroup(objectPath);
  std::optional<std::string> next;
  if (isGroup) next = master.text(objectPath + "/depends_on");
  // Relative names are resolved against the object itself when it is a group, but against its
  // parent when it is a dataset.
  std::string group = objectPath;
  if (!isGroup) {
    next = master.attributeText(objectPath, "depends_on");
    group = parentOf(objectPath);
  }
  while (next && *next != "." && !next->empty()) {
    // This limit is also what ends a circle of depends_on names, since visited paths are not
    // remembered.
    if (result.chain.size() >= kMaxSteps) {
      throw Unsupported(objectPath + ": depends_on leads through more than " +
                        std::to_string(kMaxSteps) + " transformations");
    }
    const std::string path = named(*next, group);
    if (!master.exists(path))
      throw Unsupported(objectPath + ": depends_on names " + path + ", not in the file");
    result.chain.push_back(stepAt(master, path));
    next = master.attributeText(path, "depends_on");
    // The next name is relative to the group of the step that gave it, not to the starting
    // object's, so the group moves along the chain.
    group = parentOf(path);
  }
  return result;
}

// Rodrigues' formula, right-handed, and correct only for an axis of unit length. Turning (1, 0, 0)
// by 90 degrees about (0, 0, 1) makes the cross product (0, 1, 0), which is also the result.
Vector3 TransformationChain::rotatedAbout(const Vector3& v, const Vector3& axis, double degrees) {
  const double angle = degrees * kPi / 180;
  const double c = std::cos(angle), s = std::sin(angle);
  const Vector3 cross{axis[1] * v[2] - axis[2] * v[1], axis[2] * v[0] - axis[0] * v[2],
                      axis[0] * v[1] - axis[1] * v[0]};
  const double dot = axis[0] * v[0] + axis[1] * v[1] + axis[2] * v[2];
  Vector3 out;
  for (size_t i = 0; i < 3; ++i) out[i] = v[i] * c + cross[i] * s + axis[i] * dot * (1 - c);
  return out;
}

Vector3 TransformationChain::placed(Vector3 point, size_t from) const {
  for (size_t i = from; i < chain.size(); ++i) {
    const Transformation& step = chain[i];
    const double value = step.values.empty() ? 0 : step.values.front();
    if (step.rotation) {
      point = rotatedAbout(point, step.vector, value);
    } else {
      for (size_t k = 0; k < 3; ++k) point[k] += step.vector[k] * value;
    }
    // The offset is added after the rotation or translation, so a step does not turn its own
    // offset; later steps do. A translation of 200 along z with offset (-150, -160, 0) takes the
    // origin to (-150, -160, 200).
    for (size_t k = 0; k < 3; ++k) point[k] += step.offset[k];
  }
  return point;
}

Vector3 TransformationChain::turned(Vector3 direction, size_t from) const {
  for (size_t i = from; i < chain.size(); ++i) {
    const Transformation& step = chain[i];
    // A direction has no position, so translations and offsets are skipped.
    if (step.rotation) {
      direction =
          rotatedAbout(direction, step.vector, step.values.empty() ? 0 : step.values.front());
    }
  }
  return direction;
}

}  // namespace h5toxds
