// The series' header, read from the master file: pixel sizes, pixel mask,
// frame count, and where and how the frames are stored.
#pragma once

#include "plugin/H5DataCache.h"

// What the host is told about the series.
struct SeriesHeader {
  int width = 0;
  int height = 0;
  int bytesPerPixel = 0;
  float xPixelSize = 0;
  float yPixelSize = 0;
  int frameCount = 0;
};

// Reads the header of the open master file into every record of `records`,
// which holds at least one. The header is assembled apart and handed to the
// records only when every value has been read: a failure, raised as H5Error,
// leaves the records as they were.
SeriesHeader assembleHeader(H5DataCaches& records);
