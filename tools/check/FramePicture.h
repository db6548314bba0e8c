// One frame as a picture: the counts on a logarithmic colour scale (dark
// purple through orange to pale yellow), the pixels of the master's pixel
// mask in one colour and the overloaded pixels (at -1 outside the mask) in
// another, neither of which the scale takes; a cross at a point of the
// frame (the beam centre, or the host input's ORGX/ORGY); and below the
// frame a legend strip: the file's name and the frame number, the two
// colours and the cross with its coordinates, the colour bar and its labels.
// A frame wider than the picture is drawn in blocks of pixels: a block is
// overloaded when one of its pixels is, masked when half of them are, else
// the colour of its highest count, so that single spots stay visible.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check/Canvas.h"

namespace h5toxds {

namespace check {

struct PictureMarks {
  std::string fileName;  // the file the frame was read from, as named
  long frame = 0;
  // The master's mask values, one per pixel (0: not masked); empty when not
  // known: then every pixel below 0 is drawn in the mask's colour.
  std::vector<int8_t> mask;
  // Where the cross goes, in the frame's pixel coordinates (the first
  // pixel's corner at 0, 0), and the legend's words for it.
  std::optional<double> crossX, crossY;
  std::string crossText;
  // The width of the frame in the picture; 0 for defaultWidth.
  int width = 0;
};

class FramePicture {
 public:
  static constexpr Rgb kMaskColour = {0, 190, 255};
  static constexpr Rgb kOverloadColour = {60, 230, 60};
  static constexpr Rgb kCrossColour = {255, 255, 255};
  static constexpr Rgb kLegendBackground = {32, 32, 32};
  // The picture is at least this wide, so that the legend fits.
  static constexpr int kMinimumWidth = 360;
  // Frames up to this wide are drawn pixel for pixel by default; a wider
  // one at a whole fraction of its width (1/2, 1/3, ...) that fits.
  static constexpr int kDefaultMaximumWidth = 2560;

  static int defaultWidth(int frameWidth);

  // `pixels` holds width x height values, row by row.
  static Canvas render(const std::vector<int>& pixels, int width, int height,
                       const PictureMarks& marks);

  // The colour of a count on a scale whose brightest value is `top`.
  static Rgb colourOf(int count, int top);
};

}  // namespace check

}  // namespace h5toxds
