// A chain of NeXus transformations: from an object's `depends_on` (a dataset
// in a group, or an attribute of a dataset) through each transformation's
// own `depends_on` attribute, to "." . Each transformation is a dataset with
// `transformation_type` (rotation or translation), `vector`, optionally
// `offset` (in `offset_units`, else its own units) and `units`; its values
// are its positions, one per frame or one for the whole series.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "inp/MasterFile.h"

namespace h5toxds {

using Vector3 = std::array<double, 3>;

struct Transformation {
  std::string path;
  bool rotation = false;
  Vector3 vector{0, 0, 1};     // a unit vector
  Vector3 offset{0, 0, 0};     // mm
  std::vector<double> values;  // degrees or mm
};

class TransformationChain {
 public:
  // The chain `objectPath` depends on: its `depends_on` dataset (of a group)
  // or attribute (of a dataset). No `depends_on`: an empty chain. A chain
  // that names a path not there, a transformation of an unknown type, units
  // or vector, or that runs in a circle is Unsupported, with the path.
  static TransformationChain of(const MasterFile& master, const std::string& objectPath);

  const std::vector<Transformation>& steps() const { return chain; }

  // `point` taken through steps from..end, each at its first value: the
  // position in the laboratory of a point given in the frame of the object
  // the step `from` is the first of.
  Vector3 placed(Vector3 point, size_t from = 0) const;
  // `direction` through the rotations of steps from..end, at their first
  // values.
  Vector3 turned(Vector3 direction, size_t from = 0) const;

  static Vector3 rotatedAbout(const Vector3& v, const Vector3& axis, double degrees);

 private:
  std::vector<Transformation> chain;
};

}  // namespace h5toxds
