/*
 * Keeps a picture as one run of bytes, row by row and three to a pixel, and encodes it as PNG. The
 * constructor, fill and line all put their pixels down through set, whose bounds test does the
 * clipping for them. writePng hands the same bytes to libpng a row at a time and leaves the
 * picture unchanged.
 */
#include "check/Canvas.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace h5toxds {

namespace check {

Canvas::Canvas(int width, int height, Rgb background)
    : columns(width), rows(height), bytes(3 * static_cast<size_t>(width) * height) {
  fill(0, 0, width, height, background);
}

void Canvas::set(int x, int y, Rgb colour) {
  if (x < 0 || y < 0 || x >= columns || y >= rows) return;
  uint8_t* p = &bytes[3 * (static_cast<size_t>(y) * columns + x)];
  p[0] = colour.r;
  p[1] = colour.g;
  p[2] = colour.b;
}

void Canvas::fill(int x, int y, int w, int h, Rgb colour) {
  for (int row = y; row < y + h; ++row) {
    for (int column = x; column < x + w; ++column) set(column, row, colour);
  }
}

// Bresenham's algorithm: the error term decides in whole numbers when to step in x, in y or in
// both. From (0, 0) to (3, 1) it sets (0, 0), (1, 0), (2, 1) and (3, 1).
void Canvas::line(int x0, int y0, int x1, int y1, Rgb colour) {
  const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
  const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
  int error = dx + dy;
  for (;;) {
    set(x0, y0, colour);
    if (x0 == x1 && y0 == y1) break;
    const int twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      x0 += sx;
    }
    if (twice <= dx) {
      error += dx;
      y0 += sy;
    }
  }
}

bool Canvas::writePng(const std::string& path, std::string& error) const {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) {
    error = std::strerror(errno);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports an error by jumping back to this setjmp, so a failure in a later png_ call also
  // ends in this branch, which frees both structs and closes the file.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
    error = "libpng failed to encode it";
    return false;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, columns, rows, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < rows; ++y) {
    png_write_row(png, &bytes[3 * static_cast<size_t>(y) * columns]);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may be written out only now, so a full disk can first show here.
  if (std::fclose(out) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace check

}  // namespace h5toxds
