/*
 * Turns per-frame statistics into a picture of stacked panels and, separately, into a
 * tab-separated table. Rendering first fixes one horizontal scale from the first and last frame,
 * which the panels and the frame labels share, then gives each panel its own vertical scale from
 * its highest good value. Within a panel the grid is painted first, then the box, the failure
 * marks and the curve, so that later strokes cover earlier ones. Frames with a non-zero flag add
 * nothing to scales or curves, and the table shows dashes for them.
 */
#include "check/SeriesPlot.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "check/BitmapFont.h"

namespace h5toxds {

namespace check {
namespace {

constexpr Rgb kBackground = {255, 255, 255};
constexpr Rgb kText = {20, 20, 20};
constexpr Rgb kFrameLine = {150, 150, 150};
constexpr Rgb kGrid = {228, 228, 228};
constexpr Rgb kCurve = {30, 90, 190};
constexpr int kScale = 2;
constexpr int kLeft = 112, kRight = 24, kTop = 40, kPanelGap = 34, kBottom = 56;

// A value in at most 5 characters: 999, 1.2K, 12.3K, 456M, 7.89G.
std::string compact(double value) {
  // The limit is 999.5 and not 1000, so that a value that would round to four digits moves on to
  // the next suffix: 999600 becomes 999.6, then 0.9996, and prints as 1M.
  char text[32];
  const char* suffixes[] = {"", "K", "M", "G", "T", "P"};
  int at = 0;
  while (std::fabs(value) >= 999.5 && at < 5) {
    value /= 1000;
    ++at;
  }
  if (at == 0) {
    std::snprintf(text, sizeof text, "%.0f", value);
  } else {
    std::snprintf(text, sizeof text, "%.3g%s", value, suffixes[at]);
  }
  return text;
}

// A step of 1, 2 or 5 times a power of ten giving at most `most` steps over `span`.
double niceStep(double span, int most) {
  // The factors 2, 2.5 and 2 walk through 1, 2, 5, 10, 20, 50 and so on. For a span of 130 and at
  // most 4 steps, 20 still gives 6.5 steps and 50 gives 2.6, so 50 is returned. The step is never
  // below 1, which keeps frame ticks on whole numbers.
  double step = 1;
  while (span / step > most) {
    for (double factor : {2.0, 2.5, 2.0}) {
      step *= factor;
      if (span / step <= most) break;
    }
  }
  return step;
}

struct Panel {
  const char* name;
  double (*value)(const FrameStats&);
};

// The order here is the order from top to bottom. The panel height is worked out from the number
// of entries, so another entry makes each panel lower.
const Panel kPanels[] = {
    {"total counts per frame", [](const FrameStats& s) { return static_cast<double>(s.total); }},
    {"maximum count", [](const FrameStats& s) { return static_cast<double>(s.maximum); }},
    {"pixels at -1", [](const FrameStats& s) { return static_cast<double>(s.minusOne); }},
};

}  // namespace

// The ends of the frame axis are taken from the first and last entry, which is why the frames must
// be in increasing order. An empty list gives empty panels around a single tick at frame 1.
Canvas SeriesPlot::render(const std::vector<FrameStats>& frames, const std::string& title) {
  Canvas canvas(kWidth, kHeight, kBackground);
  const int line = BitmapFont::kLineHeight * kScale;
  BitmapFont::draw(canvas, 8, 10, title, kText, kScale);

  const long first = frames.empty() ? 1 : frames.front().frame;
  const long last = frames.empty() ? 1 : frames.back().frame;
  const int plotWidth = kWidth - kLeft - kRight;
  const int panelCount = static_cast<int>(sizeof kPanels / sizeof kPanels[0]);
  const int panelHeight = (kHeight - kTop - kBottom - panelCount * kPanelGap) / panelCount;
  auto xOf = [&](long frame) {
    // A single frame sits in the middle; the division below would otherwise be by zero.
    if (last == first) return kLeft + plotWidth / 2;
    return kLeft + static_cast<int>(std::lround(static_cast<double>(frame - first) /
                                                (last - first) * (plotWidth - 1)));
  };
  const double frameStep = niceStep(static_cast<double>(last - first), 10);

  for (int p = 0; p < panelCount; ++p) {
    const Panel& panel = kPanels[p];
    const int top = kTop + kPanelGap + p * (panelHeight + kPanelGap);
    const int bottom = top + panelHeight - 1;
    BitmapFont::draw(canvas, kLeft, top - line - 4, panel.name, kText, kScale);

    // Failed frames are left out, since their numbers hold no reading.
    double highest = 0;
    for (const FrameStats& s : frames) {
      if (s.flag == 0) highest = std::max(highest, panel.value(s));
    }
    // The 8% of headroom keeps the peak off the upper border: a highest value of 120 gives a span
    // of 129.6 and grid lines at 0, 50 and 100. A panel of zeros takes a span of 1, so that yOf
    // does not divide by zero.
    const double span = highest > 0 ? highest * 1.08 : 1;
    auto yOf = [&](double value) {
      return bottom - static_cast<int>(std::lround(value / span * (panelHeight - 1)));
    };
    // Grid, axis labels and the panel's box.
    const double valueStep = niceStep(span, 4);
    for (double v = 0; v <= span; v += valueStep) {
      const int y = yOf(v);
      canvas.fill(kLeft, y, plotWidth, 1, kGrid);
      const std::string text = compact(v);
      BitmapFont::draw(canvas, kLeft - 8 - BitmapFont::textWidth(text, kScale),
                       y - BitmapFont::kGlyphHeight * kScale / 2, text, kText, kScale);
    }
    // Starts at the first multiple of the step inside the series: frames 7 to 130 give a step of
    // 20 and lines at 20, 40, up to 120.
    for (double f = std::ceil(first / frameStep) * frameStep; f <= last; f += frameStep) {
      canvas.fill(xOf(static_cast<long>(f)), top, 1, panelHeight, kGrid);
    }
    canvas.line(kLeft, top, kLeft + plotWidth - 1, top, kFrameLine);
    canvas.line(kLeft, bottom, kLeft + plotWidth - 1, bottom, kFrameLine);
    canvas.line(kLeft, top, kLeft, bottom, kFrameLine);
    canvas.line(kLeft + plotWidth - 1, top, kLeft + plotWidth - 1, bottom, kFrameLine);

    // Failed frames first, so that the curve stays visible where it passes.
    for (const FrameStats& s : frames) {
      if (s.flag != 0) canvas.fill(xOf(s.frame) - 1, top + 1, 3, panelHeight - 2, kFailedColour);
    }
    // Squares are drawn at each good frame only while there are at least 6 pixels of width per
    // frame, here up to 110 frames.
    const bool dots = static_cast<long>(frames.size()) * 6 <= plotWidth;
    const FrameStats* previous = nullptr;
    for (const FrameStats& s : frames) {
      if (s.flag != 0) {
        previous = nullptr;  // the curve breaks at a failed frame
        continue;
      }
      const int x = xOf(s.frame), y = yOf(panel.value(s));
      if (previous) canvas.line(xOf(previous->frame), yOf(panel.value(*previous)), x, y, kCurve);
      // The first point after a break gets its square at any density; a good frame between two
      // failed ones has no line segment and would otherwise not show.
      if (dots || !previous) canvas.fill(x - 2, y - 2, 5, 5, kCurve);
      previous = &s;
    }
  }

  // Frame numbers under the last panel.
  const int labelY = kHeight - kBottom + 6;
  for (double f = std::ceil(first / frameStep) * frameStep; f <= last; f += frameStep) {
    const std::string text = std::to_string(static_cast<long>(f));
    const int x = xOf(static_cast<long>(f));
    canvas.fill(x, labelY - 6, 1, 4, kText);
    BitmapFont::draw(canvas, x - BitmapFont::textWidth(text, kScale) / 2, labelY, text, kText,
                     kScale);
  }
  const std::string axis = "frame";
  BitmapFont::draw(canvas, kLeft + (plotWidth - BitmapFont::textWidth(axis, kScale)) / 2,
                   labelY + line + 4, axis, kText, kScale);
  const std::string failed = "failed frame";
  const int failedX = kWidth - kRight - BitmapFont::textWidth(failed, kScale);
  canvas.fill(failedX - 12, labelY + line + 4, 3, BitmapFont::kGlyphHeight * kScale, kFailedColour);
  BitmapFont::draw(canvas, failedX, labelY + line + 4, failed, kText, kScale);
  return canvas;
}

bool SeriesPlot::writeTable(const std::string& path, const std::vector<FrameStats>& frames,
                            std::string& error) {
  FILE* out = std::fopen(path.c_str(), "w");
  if (!out) {
    error = std::strerror(errno);
    return false;
  }
  std::fprintf(out, "frame\tflag\ttotal\tmaximum\tminus_one\n");
  for (const FrameStats& s : frames) {
    if (s.flag != 0) {
      std::fprintf(out, "%ld\t%d\t-\t-\t-\n", s.frame, s.flag);
    } else {
      std::fprintf(out, "%ld\t0\t%llu\t%d\t%llu\n", s.frame,
                   static_cast<unsigned long long>(s.total), s.maximum,
                   static_cast<unsigned long long>(s.minusOne));
    }
  }
  // Output is buffered, so a write error such as a full disk may come to light only when the file
  // is closed.
  if (std::fclose(out) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace check

}  // namespace h5toxds
