// A 5 x 7 pixel font of the characters the check tool's pictures label
// with: digits, capital and small letters and the signs of file names and
// numbers, so that a name is drawn as it is spelt. Each glyph is drawn in a
// 6 x 8 cell, times `scale`.
#pragma once

#include <string>

#include "check/Canvas.h"

namespace h5toxds {

namespace check {

class BitmapFont {
 public:
  static constexpr int kGlyphWidth = 5, kGlyphHeight = 7, kAdvance = 6, kLineHeight = 8;

  static int textWidth(const std::string& text, int scale);
  // Draws `text` with its top left corner at (x, y); a character the font
  // lacks is drawn as a box.
  static void draw(Canvas& canvas, int x, int y, const std::string& text, Rgb colour, int scale);
};

}  // namespace check

}  // namespace h5toxds
