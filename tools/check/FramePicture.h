// One frame as a picture: the counts on a logarithmic colour scale (dark
// purple through orange to pale yellow), every pixel the plug-in hands over
// as -1 or -2 (masked, or overloaded) in one colour that the scale never
// takes, and below the frame a legend strip with the frame number, the
// colour bar and its labels.
#pragma once

#include <vector>

#include "check/Canvas.h"

namespace h5toxds {

namespace check {

class FramePicture {
 public:
  static constexpr Rgb kMaskColour = {0, 190, 255};
  static constexpr Rgb kLegendBackground = {32, 32, 32};
  // The picture is at least this wide, so that the legend fits.
  static constexpr int kMinimumWidth = 360;

  // `pixels` holds width x height values, row by row.
  static Canvas render(const std::vector<int>& pixels, int width, int height, long frame);

  // The colour of a count on a scale whose brightest value is `top`.
  static Rgb colourOf(int count, int top);
};

}  // namespace check

}  // namespace h5toxds
