/*
 * Turns path text into a list of names plus an absolute flag and back again; repeated and trailing
 * slashes are lost on the way, so "/a//b/" comes back as "/a/b".
 */
#include "reader/groups/H5Path.h"

namespace h5toxds {

H5Path::H5Path(const std::string& path)
    : components(splitPathStringIntoComponents(path)), absolute(!path.empty() && path[0] == '/') {}

// `from` must be an iterator into `other`, and its end() is allowed, giving an empty path.
H5Path::H5Path(const H5Path& other, const_iterator from) : components(from, other.end()) {}

H5Path H5Path::operator+(const H5Path& other) const {
  H5Path joined = *this;
  joined.components.insert(joined.components.end(), other.begin(), other.end());
  return joined;
}

H5Path::operator std::string() const {
  std::string text = absolute ? "/" : "";
  for (size_t i = 0; i < components.size(); ++i) {
    if (i > 0) text += '/';
    text += components[i];
  }
  return text;
}

std::vector<std::string> H5Path::splitPathStringIntoComponents(const std::string& path) {
  std::vector<std::string> result;
  size_t start = 0;
  // Each pass moves start beyond the slash found, or beyond the end when none is left, which stops
  // the loop.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) result.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return result;
}

}  // namespace h5toxds
