// The check tool's picture of a frame, drawn from small frames: the mask's
// and the overloaded pixels in their two colours, the cross where it is
// asked for, the frame drawn at the width asked for (blocks of pixels that
// keep an overloaded pixel and the mask's lines visible), and the font's
// small letters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/BitmapFont.h"
#include "check/FramePicture.h"

using namespace h5toxds;
using check::FramePicture;
using check::PictureMarks;
using check::Rgb;

namespace {

// A frame of `width` x `height` counts of 10, with a masked column at x = 4
// (-1 and -2 alternating, the mask saying so) and one overloaded pixel (-1
// outside the mask) at (`hotX`, `hotY`).
struct Fixture {
  int width, height;
  std::vector<int> pixels;
  PictureMarks marks;
  Fixture(int w, int h, int hotX, int hotY) : width(w), height(h), pixels(w * h, 10) {
    marks.mask.assign(pixels.size(), 0);
    for (int y = 0; y < height; ++y) {
      const size_t at = static_cast<size_t>(y) * width + 4;
      pixels[at] = y % 2 ? -1 : -2;
      marks.mask[at] = static_cast<int8_t>(pixels[at]);
    }
    pixels[static_cast<size_t>(hotY) * width + hotX] = -1;
    marks.fileName = "run_master.h5";
    marks.frame = 7;
  }
};

TEST(FramePicture, MaskedAndOverloadedPixelsInTwoColours) {
  Fixture f(40, 30, 20, 10);
  const check::Canvas picture = FramePicture::render(f.pixels, f.width, f.height, f.marks);
  EXPECT_EQ(picture.width(), FramePicture::kMinimumWidth);
  for (int y = 0; y < f.height; ++y) {
    EXPECT_EQ(picture.at(4, y), FramePicture::kMaskColour) << "row " << y;
  }
  EXPECT_EQ(picture.at(20, 10), FramePicture::kOverloadColour);
  EXPECT_EQ(picture.at(21, 10), FramePicture::colourOf(10, 10));

  // Without the mask every pixel below 0 is the mask's colour.
  f.marks.mask.clear();
  const check::Canvas blind = FramePicture::render(f.pixels, f.width, f.height, f.marks);
  EXPECT_EQ(blind.at(20, 10), FramePicture::kMaskColour);
}

TEST(FramePicture, CrossAtThePointAskedFor) {
  Fixture f(200, 160, 20, 10);
  f.marks.crossX = 120.6;  // pixel 120, 80
  f.marks.crossY = 80.2;
  f.marks.crossText = "beam centre 120.6, 80.2 pixels (master file)";
  const check::Canvas picture = FramePicture::render(f.pixels, f.width, f.height, f.marks);
  // Its arms left, right, above and below the point, open at the point itself.
  for (const auto& [x, y] : {std::pair{110, 80}, {130, 80}, {120, 70}, {120, 90}}) {
    EXPECT_EQ(picture.at(x, y), FramePicture::kCrossColour) << x << ", " << y;
  }
  EXPECT_EQ(picture.at(120, 80), FramePicture::colourOf(10, 10));
  EXPECT_EQ(picture.at(100, 100), FramePicture::colourOf(10, 10));
  // The legend gains a line for it.
  const check::Canvas plain =
      FramePicture::render(f.pixels, f.width, f.height, Fixture(200, 160, 20, 10).marks);
  EXPECT_GT(picture.height(), plain.height());
}

TEST(FramePicture, DrawnAtTheWidthAskedFor) {
  // 4000 x 3000 pixels drawn 1000 wide: blocks of 4 x 4. The overloaded
  // pixel's block is overloaded, the masked column's blocks are not masked
  // (a quarter of them), the cross is scaled with the frame.
  Fixture f(4000, 3000, 2001, 1502);
  f.marks.width = 1000;
  f.marks.crossX = 2400;
  f.marks.crossY = 1200;
  f.marks.crossText = "x";
  const check::Canvas picture = FramePicture::render(f.pixels, f.width, f.height, f.marks);
  EXPECT_EQ(picture.width(), 1000);
  EXPECT_GT(picture.height(), 750);
  EXPECT_EQ(picture.at(500, 375), FramePicture::kOverloadColour);
  EXPECT_EQ(picture.at(1, 10), FramePicture::colourOf(10, 10));
  EXPECT_EQ(picture.at(590, 300), FramePicture::kCrossColour);

  // By default a frame up to 2560 wide is drawn pixel for pixel; a wider
  // one at a whole fraction of its width.
  EXPECT_EQ(FramePicture::defaultWidth(2068), 2068);
  EXPECT_EQ(FramePicture::defaultWidth(2560), 2560);
  EXPECT_EQ(FramePicture::defaultWidth(3110), 1555);
  EXPECT_EQ(FramePicture::defaultWidth(4150), 2075);
  EXPECT_EQ(FramePicture::defaultWidth(8000), 2000);
}

TEST(BitmapFont, SmallLettersAreNotCapitals) {
  check::Canvas lower(20, 10, {0, 0, 0}), upper(20, 10, {0, 0, 0});
  check::BitmapFont::draw(lower, 0, 0, "abc", {255, 255, 255}, 1);
  check::BitmapFont::draw(upper, 0, 0, "ABC", {255, 255, 255}, 1);
  int differ = 0;
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 20; ++x) differ += !(lower.at(x, y) == upper.at(x, y));
  }
  EXPECT_GT(differ, 10);
}

}  // namespace
