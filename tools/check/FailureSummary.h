// The failed frames of a check, summarised by range and cause: consecutive
// frames that failed with the same flag and the same lines of the plug-in
// (once each line's frame number is taken out) make one range, shown once
// with its lines.
#pragma once

#include <string>
#include <vector>

namespace h5toxds {

namespace check {

struct FailedFrame {
  long frame = 0;
  int flag = 0;
  std::vector<std::string> lines;  // the plug-in's lines for this frame alone
};

struct FailureRange {
  long first = 0, last = 0;
  int flag = 0;
  // The lines of the range's first frame, a frame number that changes along
  // the range shown as the range ("CANNOT OPEN FRAME 9-16").
  std::vector<std::string> lines;
};

class FailureSummary {
 public:
  // `frames` in frame order.
  static std::vector<FailureRange> group(const std::vector<FailedFrame>& frames);

  // "frame 5" or "frames 9-16".
  static std::string framesText(long first, long last);

  // The printed lines of a range: "frames 9-16 (flag -2): " before its
  // first line, the others below it.
  static std::vector<std::string> describe(const FailureRange& range);
};

}  // namespace check

}  // namespace h5toxds
