// The per-series picture: total counts, maximum and the number of pixels
// at -1 of each frame against the frame number, in three panels one above
// the other. A frame that failed breaks the curves and is marked by a red
// line through every panel. The same numbers can be written as a table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "check/Canvas.h"

namespace h5toxds {

namespace check {

struct FrameStats {
  long frame = 0;
  int flag = 0;        // the plug-in's flag; the numbers below only when 0
  uint64_t total = 0;  // sum of the counts (pixels of 0 or more)
  int maximum = -1;
  uint64_t minusOne = 0;  // pixels at -1: masked with bit 0, or overloaded
  // With the master's mask known: the pixels below 0 inside the mask, and
  // those at -1 outside it.
  bool pixelsTold = false;
  uint64_t masked = 0, overloaded = 0;
};

class SeriesPlot {
 public:
  static constexpr Rgb kFailedColour = {220, 30, 30};
  static constexpr int kWidth = 800, kHeight = 600;

  // `frames` in increasing frame order.
  static Canvas render(const std::vector<FrameStats>& frames, const std::string& title);

  // One line per frame, tab-separated, after a header line:
  // frame, flag, total, maximum, minus_one; a failed frame has "-" for the numbers.
  static bool writeTable(const std::string& path, const std::vector<FrameStats>& frames,
                         std::string& error);
};

}  // namespace check

}  // namespace h5toxds
