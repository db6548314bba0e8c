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

int FramePicture::defaultWidth(int frameWidth) {
  const int parts = (frameWidth + kDefaultMaximumWidth - 1) / kDefaultMaximumWidth;
  return std::max(1, frameWidth / std::max(1, parts));
}

namespace {

// What the pixels of one block of the frame show.
struct Block {
  bool overloaded = false, masked = false;
  int highest = -1;
};

// The source pixels [first, end) that picture pixel `at` of `picture` covers
// of `source`: at least one.
void spanOf(int at, int picture, int source, int& first, int& end) {
  first = static_cast<int>(static_cast<int64_t>(at) * source / picture);
  end = static_cast<int>(static_cast<int64_t>(at + 1) * source / picture);
  end = std::max(end, first + 1);
}

// `text` cut from the left with "..." so that it is at most `room` wide.
std::string fitted(const std::string& text, int room, int scale) {
  if (BitmapFont::textWidth(text, scale) <= room) return text;
  const int characters = std::max(0, room / (BitmapFont::kAdvance * scale) - 3);
  return "..." + text.substr(text.size() - std::min<size_t>(text.size(), characters));
}

// A cross of white arms with a dark edge, open at its centre, so that the
// pixel it points at stays visible on any colour.
void drawCross(Canvas& canvas, int x, int y, int arm, int thickness) {
  const int gap = 3 + thickness;
  const Rgb edge = {0, 0, 0};
  for (int pass = 0; pass < 2; ++pass) {
    const int grow = pass == 0 ? 1 : 0;
    const Rgb colour = pass == 0 ? edge : FramePicture::kCrossColour;
    const int t = thickness + 2 * grow, half = thickness / 2 + grow;
    canvas.fill(x - arm - grow, y - half, arm - gap + 2 * grow, t, colour);
    canvas.fill(x + gap - grow, y - half, arm - gap + 2 * grow, t, colour);
    canvas.fill(x - half, y - arm - grow, t, arm - gap + 2 * grow, colour);
    canvas.fill(x - half, y + gap - grow, t, arm - gap + 2 * grow, colour);
  }
}

}  // namespace

Canvas FramePicture::render(const std::vector<int>& pixels, int width, int height,
                            const PictureMarks& marks) {
  const int top = scaleTop(pixels);
  const int frameWidth = marks.width > 0 ? marks.width : defaultWidth(width);
  const int frameHeight =
      std::max(1, static_cast<int>(std::lround(static_cast<double>(height) * frameWidth / width)));
  const int pictureWidth = std::max(frameWidth, kMinimumWidth);
  const bool maskKnown = marks.mask.size() == pixels.size();

  // The legend's lines of text, and the largest scale at which they fit.
  const std::string title =
      marks.fileName + ", frame " + std::to_string(marks.frame) + ": counts on a log scale";
  const std::string maskText = maskKnown ? "masked (pixel mask)" : "masked or overloaded (-1, -2)";
  const std::string overloadText = "overloaded (-1 outside the mask)";
  const bool cross = marks.crossX && marks.crossY;
  const int swatch = BitmapFont::kGlyphHeight;
  auto keyWidth = [&](int scale) {
    int w = 8 + (swatch + 4) * scale + BitmapFont::textWidth(maskText, scale) + 8;
    if (maskKnown) {
      w += 3 * BitmapFont::kAdvance * scale + (swatch + 4) * scale +
           BitmapFont::textWidth(overloadText, scale);
    }
    return w;
  };
  auto crossWidth = [&](int scale) {
    return 8 + (swatch + 4) * scale + BitmapFont::textWidth(marks.crossText, scale) + 8;
  };
  // Text grows with the picture (twice the font's size up to 1000 pixels
  // wide, up to four times beyond), as far as every line fits.
  auto fits = [&](int scale) {
    return keyWidth(scale) <= pictureWidth && (!cross || crossWidth(scale) <= pictureWidth) &&
           BitmapFont::textWidth(title, scale) + 16 <= pictureWidth;
  };
  int scale = std::max(2, std::min(4, pictureWidth / 500));
  while (scale > 1 && !fits(scale)) --scale;
  const int line = BitmapFont::kLineHeight * scale;
  const int textLines = 2 + (cross ? 1 : 0);
  const int strip = 6 + textLines * (line + 4) + line + 3 + line + 4;
  Canvas canvas(pictureWidth, frameHeight + strip, kLegendBackground);

  for (int py = 0; py < frameHeight; ++py) {
    int y0 = 0, y1 = 0;
    spanOf(py, frameHeight, height, y0, y1);
    for (int px = 0; px < frameWidth; ++px) {
      int x0 = 0, x1 = 0;
      spanOf(px, frameWidth, width, x0, x1);
      Block block;
      int masked = 0;
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          const size_t at = static_cast<size_t>(y) * width + x;
          const int v = pixels[at];
          if (v >= 0) {
            block.highest = std::max(block.highest, v);
          } else if (v == -1 && maskKnown && marks.mask[at] == 0) {
            block.overloaded = true;
          } else {
            ++masked;
          }
        }
      }
      block.masked = 2 * masked >= (y1 - y0) * (x1 - x0) || block.highest < 0;
      canvas.set(px, py,
                 block.overloaded ? kOverloadColour
                 : block.masked   ? kMaskColour
                                  : colourOf(block.highest, top));
    }
  }
  if (cross) {
    const double perPixel = static_cast<double>(frameWidth) / width;
    const int arm = std::max(12, frameWidth / 30);
    drawCross(canvas, static_cast<int>(std::floor(*marks.crossX * perPixel)),
              static_cast<int>(std::floor(*marks.crossY * perPixel)), arm,
              frameWidth >= 1500 ? 2 : 1);
  }

  // The legend: the file and frame, the two colours, the cross, the colour
  // bar and its labels.
  int y = frameHeight + 6;
  BitmapFont::draw(canvas, 8, y, fitted(title, pictureWidth - 16, scale), kText, scale);
  y += line + 4;
  int x = 8;
  canvas.fill(x, y, swatch * scale, swatch * scale, kMaskColour);
  x += (swatch + 4) * scale;
  BitmapFont::draw(canvas, x, y, maskText, kText, scale);
  if (maskKnown) {
    x += BitmapFont::textWidth(maskText, scale) + 3 * BitmapFont::kAdvance * scale;
    canvas.fill(x, y, swatch * scale, swatch * scale, kOverloadColour);
    x += (swatch + 4) * scale;
    BitmapFont::draw(canvas, x, y, overloadText, kText, scale);
  }
  if (cross) {
    y += line + 4;
    const int middle = 8 + swatch * scale / 2;
    canvas.fill(8, y + swatch * scale / 2, swatch * scale, 1, kCrossColour);
    canvas.fill(middle, y, 1, swatch * scale, kCrossColour);
    BitmapFont::draw(canvas, 8 + (swatch + 4) * scale, y,
                     fitted(marks.crossText, pictureWidth - 16 - (swatch + 4) * scale, scale),
                     kText, scale);
  }
  y += line + 4;
  const int barLeft = 8, barWidth = pictureWidth - 16;
  for (int bx = 0; bx < barWidth; ++bx) {
    canvas.fill(barLeft + bx, y, 1, line - scale,
                colourAt(static_cast<double>(bx) / (barWidth - 1)));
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
