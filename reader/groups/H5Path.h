// An HDF5 path split into its components, with a flag that tells whether it
// began at the root group.
#pragma once

#include <string>
#include <vector>

namespace h5toxds {

class H5Path {
 public:
  using const_iterator = std::vector<std::string>::const_iterator;

  // The empty relative path.
  H5Path() = default;
  // Splits `path` at every '/'; absolute when it begins with '/'. Not
  // explicit: paths are written as strings wherever one is expected.
  H5Path(const std::string& path);
  H5Path(const char* path) : H5Path(std::string(path)) {}
  // The components of `other` from `from` to its end, as a relative path.
  H5Path(const H5Path& other, const_iterator from);

  const_iterator begin() const { return components.begin(); }
  const_iterator end() const { return components.end(); }
  bool empty() const { return components.empty(); }
  bool isAbsolute() const { return absolute; }

  // This path's components followed by those of `other`; the flag is this
  // path's.
  H5Path operator+(const H5Path& other) const;

  // "/a/b" or "a/b"; "/" or "" without components; never a trailing '/'.
  operator std::string() const;

  // The non-empty pieces between slashes, in order. No other character is
  // special: "." and ".." are ordinary names.
  static std::vector<std::string> splitPathStringIntoComponents(const std::string& path);

 private:
  std::vector<std::string> components;
  bool absolute = false;
};

}  // namespace h5toxds
