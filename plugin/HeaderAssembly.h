// The series' header, read from the master file: pixel sizes, pixel mask,
// frame count, and where and how the frames are stored.
#pragma once

#include "plugin/SeriesRecord.h"

namespace h5toxds {

// What the host is told about the series.
struct SeriesHeader {
  int width = 0;
  int height = 0;
  int bytesPerPixel = 0;
  float xPixelSize = 0;
  float yPixelSize = 0;
  int frameCount = 0;
};

// Reads the header of the master file of `current` into a copy of it, and
// what the host is told into `told`. A failure is raised as HostError; the
// caller publishes the copy only when every value has been read.
SeriesRecord assembleHeader(const SeriesRecord& current, SeriesHeader& told);

}  // namespace h5toxds
