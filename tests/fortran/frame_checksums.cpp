// The lines the Fortran host must print for a generated series, computed
// from the generator's manifest and its reference frames: the master file's
// path first, then the header, the pixel sizes' bit patterns and one
// checksum line per frame (see fortran_host.f90).
//
// usage: frame_checksums SERIES
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <string>

#include "Manifest.h"

namespace {

int32_t floatBits(const std::string& text) {
  float value = std::stof(text);
  int32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: frame_checksums SERIES\n";
    return 2;
  }
  const std::string name = argv[1];
  int frames = -1;
  for (const auto& line : testdata::lines("series")) {
    if (line["name"] != name) continue;
    if (line["flag"] != "0") {
      std::cerr << name << ": the header of this series fails\n";
      return 2;
    }
    frames = std::stoi(line["frames"]);
    std::cout << "master " << testdata::file(line["master"]) << "\n";
    std::cout << "header " << line["width"] << " " << line["height"] << " "
              << line["bytes_per_pixel"] << " " << line["frames"] << "\n";
    std::cout << "pixel_size_bits " << floatBits(line["x_pixel_size"]) << " "
              << floatBits(line["y_pixel_size"]) << "\n";
  }
  if (frames < 0) {
    std::cerr << "no series " << name << " in the manifest\n";
    return 2;
  }
  std::map<int, testdata::Line> frameLines;
  for (const auto& line : testdata::lines("frame")) {
    if (line["name"] == name) frameLines[std::stoi(line["number"])] = line;
  }
  for (int frame = 1; frame <= frames; ++frame) {
    auto found = frameLines.find(frame);
    if (found == frameLines.end()) {
      std::cerr << name << ": no frame " << frame << " in the manifest\n";
      return 2;
    }
    const testdata::Line& line = found->second;
    if (line["flag"] != "0") {
      std::cout << "frame " << frame << " flag " << line["flag"] << "\n";
      continue;
    }
    std::string bytes = testdata::bytes(line["pixels"]);
    int64_t sum = 0, weighted = 0;
    for (size_t i = 0; i < bytes.size() / 4; ++i) {
      int32_t pixel;
      std::memcpy(&pixel, bytes.data() + 4 * i, sizeof pixel);
      sum += pixel;
      weighted += static_cast<int64_t>(pixel) * static_cast<int64_t>(i % 1021 + 1);
    }
    std::cout << "frame " << frame << " flag 0 sum " << sum << " weighted " << weighted << "\n";
  }
  return 0;
}
