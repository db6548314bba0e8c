// An RGB picture in memory that the check tool draws frames and plots on,
// and writes as a PNG file with libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace h5toxds {

namespace check {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb& other) const { return r == other.r && g == other.g && b == other.b; }
};

class Canvas {
 public:
  Canvas(int width, int height, Rgb background);

  int width() const { return columns; }
  int height() const { return rows; }

  // The colour at (x, y), which must lie in the picture.
  Rgb at(int x, int y) const {
    const uint8_t* p = &bytes[3 * (static_cast<size_t>(y) * columns + x)];
    return {p[0], p[1], p[2]};
  }

  // Drawing outside the picture is cut off.
  void set(int x, int y, Rgb colour);
  void fill(int x, int y, int w, int h, Rgb colour);
  void line(int x0, int y0, int x1, int y1, Rgb colour);

  // False with the reason in `error` when the file cannot be written.
  bool writePng(const std::string& path, std::string& error) const;

 private:
  int columns, rows;
  std::vector<uint8_t> bytes;
};

}  // namespace check

}  // namespace h5toxds
