/*
 * Walks the failed frames once, closing a range whenever the next frame is not adjacent or fails
 * differently from the range's first frame. Lines are compared after each frame's own number is
 * swapped for a marker, and the same marker is later filled with the range's numbers. The printing
 * step works from the finished range alone.
 */
#include "check/FailureSummary.h"

#include <cctype>

namespace h5toxds {

namespace check {
namespace {

constexpr char kNumber = '\x01';

// `line` with every whole number equal to `frame` replaced by kNumber.
std::string withoutFrame(const std::string& line, long frame) {
  // Whole runs of digits are compared as text: for frame 1, "FRAME 1" is marked, while "12" and
  // the zero-padded "000001" stay as they are.
  const std::string number = std::to_string(frame);
  std::string out;
  for (size_t i = 0; i < line.size();) {
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) {
      out += line[i++];
      continue;
    }
    size_t end = i;
    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
    const std::string digits = line.substr(i, end - i);
    out += digits == number ? std::string(1, kNumber) : digits;
    i = end;
  }
  return out;
}

// The same line but for the frame number it carries.
bool sameLine(const std::string& a, long frameA, const std::string& b, long frameB) {
  // The plain comparison comes first because a constant may equal one frame's number: "CODE: 2" in
  // frames 1 and 2 is the same line, yet only frame 2's would be marked.
  return a == b || withoutFrame(a, frameA) == withoutFrame(b, frameB);
}

bool sameCause(const FailedFrame& a, const FailedFrame& b) {
  if (a.flag != b.flag || a.lines.size() != b.lines.size()) return false;
  for (size_t i = 0; i < a.lines.size(); ++i) {
    if (!sameLine(a.lines[i], a.frame, b.lines[i], b.frame)) return false;
  }
  return true;
}

FailureRange rangeOf(const FailedFrame& first, const FailedFrame& last) {
  FailureRange range;
  range.first = first.frame;
  range.last = last.frame;
  range.flag = first.flag;
  const std::string numbers = first.frame == last.frame
                                  ? std::to_string(first.frame)
                                  : std::to_string(first.frame) + "-" + std::to_string(last.frame);
  for (size_t i = 0; i < first.lines.size(); ++i) {
    // A line equal in the first and last frame has no changing number, so it is kept even if it
    // holds the first frame's number by chance.
    if (first.lines[i] == last.lines[i]) {
      range.lines.push_back(first.lines[i]);
      continue;
    }
    std::string shown;
    for (char c : withoutFrame(first.lines[i], first.frame)) {
      shown += c == kNumber ? numbers : std::string(1, c);
    }
    range.lines.push_back(shown);
  }
  return range;
}

}  // namespace

std::vector<FailureRange> FailureSummary::group(const std::vector<FailedFrame>& frames) {
  std::vector<FailureRange> ranges;
  size_t start = 0;
  // Runs one step past the last frame so that the final range is closed too; an empty list gives
  // no ranges.
  for (size_t i = 1; i <= frames.size(); ++i) {
    const bool continues = i < frames.size() && frames[i].frame == frames[i - 1].frame + 1 &&
                           sameCause(frames[start], frames[i]);
    if (continues) continue;
    if (start < frames.size()) ranges.push_back(rangeOf(frames[start], frames[i - 1]));
    start = i;
  }
  return ranges;
}

std::string FailureSummary::framesText(long first, long last) {
  return first == last ? "frame " + std::to_string(first)
                       : "frames " + std::to_string(first) + "-" + std::to_string(last);
}

std::vector<std::string> FailureSummary::describe(const FailureRange& range) {
  const std::string head =
      framesText(range.first, range.last) + " (flag " + std::to_string(range.flag) + "): ";
  std::vector<std::string> printed;
  if (range.lines.empty()) {
    printed.push_back(head + "no line from the plug-in");
    return printed;
  }
  for (size_t i = 0; i < range.lines.size(); ++i) {
    printed.push_back((i == 0 ? head : std::string(head.size(), ' ')) + range.lines[i]);
  }
  return printed;
}

}  // namespace check

}  // namespace h5toxds
