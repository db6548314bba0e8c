// How one fuzz input is cut into files and names. Markers, not length
// fields, separate the parts, so that a mutation inside one part leaves the
// others where they were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// Starts the list of extra dataset paths after the file's bytes (one path a
// line) in an input of fuzz_dataset.
constexpr char kPathsMarker[] = "\n#H5FZ-PATHS#\n";
// Starts each further file of an input of fuzz_plugin; the marker is
// followed by the file's name, a newline, and the file's bytes.
constexpr char kFileMarker[] = "\n#H5FZ-FILE#\n";

struct Part {
  const uint8_t* data;
  size_t size;
};

// The pieces of `data` between occurrences of `marker` (the first piece
// before the first marker); at most `limit` pieces, the last one taking the
// rest.
std::vector<Part> splitAt(const uint8_t* data, size_t size, const std::string& marker,
                          size_t limit);

// The part's bytes up to its first newline as a name, and the rest.
void splitName(const Part& part, std::string& name, Part& rest);

// True for a name that can be written as a file in the scratch directory
// without leaving it: no '/', no zero byte, not "." or "..", not empty, not
// `reserved`, at most 200 bytes.
bool usableFileName(const std::string& name, const std::string& reserved);

}  // namespace fuzz
