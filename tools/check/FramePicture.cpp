#include "check/FramePicture.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "check/BitmapFont.h"

namespace h5toxds {

namespace check {
namespace {

constexpr Rgb kText = {230, 230, 230};

// The colour scale at fractions 0, 1/4, 1/2, 3/4 and 1.
constexpr Rgb kScale[] = {{0, 0, 4}, {87, 16, 110}, {188, 55, 84}, {249, 142, 9}, {252, 255, 164}};

Rgb colourAt(double t) {
  t = std::min(1.0, std::max(0.0, t)) * 4;
  const int at = std::min(3, static_cast<int>(t));
  const double f = t - at;
  auto mix = [f](uint8_t a, uint8_t b) {
    return static_cast<uint8_t>(std::lround(a + (b - a) * f));
  };
  const Rgb& a = kScale[at];
  const Rgb& b = kScale[at + 1];
  return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

double fractionOf(double count, int top) {
  return top > 0 ? std::log1p(std::max(0.0, count)) / std::log1p(static_cast<double>(top)) : 0;
}

// The count at the 99.9th percentile of the counted pixels, at least 1: a
// few hot pixels or strong spots do not leave the rest dark.
int scaleTop(const std::vector<int>& pixels) {
  std::vector<int> counts;
  counts.reserve(pixels.size());
  for (int v : pixels) {
    if (v >= 0) counts.push_back(v);
  }
  if (counts.empty()) return 1;
  const size_t at = std::min(counts.size() - 1, counts.size() * 999 / 1000);
  std::nth_element(counts.begin(), counts.begin() + static_cast<long>(at), counts.end());
  return std::max(1, counts[at]);
}

}  // namespace

Rgb FramePicture::colourOf(int count, int top) {
  return colourAt(fractionOf(count, top));
}

Canvas FramePicture::render(const std::vector<int>& pixels, int width, int height, long frame) {
  const int top = scaleTop(pixels);
  const int pictureWidth = std::max(width, kMinimumWidth);
  const std::string title = "FRAME " + std::to_string(frame) + "  COUNTS, LOG SCALE";
  const std::string maskText = "MASKED OR OVERLOADED (-1, -2)";
  const int swatch = BitmapFont::kGlyphHeight;
  auto legendWidth = [&](int scale) {
    return 8 + BitmapFont::textWidth(title, scale) + 4 * BitmapFont::kAdvance * scale +
           (swatch + 2) * scale + BitmapFont::textWidth(maskText, scale) + 8;
  };
  const int scale = legendWidth(2) <= pictureWidth ? 2 : 1;
  const int line = BitmapFont::kLineHeight * scale;
  const int strip = 6 + line + 4 + line + 3 + line + 4;
  Canvas canvas(pictureWidth, height + strip, kLegendBackground);

  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int v = pixels[static_cast<size_t>(y) * width + x];
      canvas.set(x, y, v < 0 ? kMaskColour : colourOf(v, top));
    }
  }

  // The legend: title and the mask's colour, the colour bar, its labels.
  int y = height + 6;
  BitmapFont::draw(canvas, 8, y, title, kText, scale);
  const int maskX = pictureWidth - 8 - BitmapFont::textWidth(maskText, scale);
  canvas.fill(maskX - (swatch + 2) * scale, y, swatch * scale, swatch * scale, kMaskColour);
  BitmapFont::draw(canvas, maskX, y, maskText, kText, scale);
  y += line + 4;
  const int barLeft = 8, barWidth = pictureWidth - 16;
  for (int x = 0; x < barWidth; ++x) {
    canvas.fill(barLeft + x, y, 1, line - scale, colourAt(static_cast<double>(x) / (barWidth - 1)));
  }
  y += line + 3;
  // Labels at 0, the powers of ten below the top, and the top (which all
  // higher counts share); a label that would overlap its left neighbour or
  // the top's is left out.
  const std::string topText = std::to_string(top) + "+";
  const int topX = barLeft + barWidth - BitmapFont::textWidth(topText, scale);
  BitmapFont::draw(canvas, topX, y, topText, kText, scale);
  int freeFrom = barLeft;
  for (long value = 0; value < top; value = value == 0 ? 1 : value * 10) {
    const std::string text = std::to_string(value);
    const int at = barLeft + static_cast<int>(std::lround(fractionOf(value, top) * (barWidth - 1)));
    const int textX = std::max(barLeft, at - BitmapFont::textWidth(text, scale) / 2);
    const int textEnd = textX + BitmapFont::textWidth(text, scale);
    if (textX < freeFrom || textEnd + 2 * BitmapFont::kAdvance * scale > topX) continue;
    canvas.fill(at, y - 3, 1, 3, kText);
    BitmapFont::draw(canvas, textX, y, text, kText, scale);
    freeFrom = textEnd + BitmapFont::kAdvance * scale;
  }
  return canvas;
}

}  // namespace check

}  // namespace h5toxds
