// What the plug-in knows about the open master file: one record, of which the
// plug-in keeps several so that frame delivery on many threads reads records
// of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dataset/H5File.h"
#include "plugin/PixelMask.h"

struct H5DataCache {
  H5DataCache(const std::string& name, const H5File& file)
      : masterFileName(name), masterFile(file) {}

  std::string masterFileName;
  H5File masterFile;
  int width = 0;
  int height = 0;
  int bytesPerPixel = 0;
  int nFramesPerDataset = 0;
  std::shared_ptr<const PixelMask> pixelMask;
  float xPixelSize = 0;
  float yPixelSize = 0;
  bool allFramesInMaster = false;
};

// The records of the open master file: empty while no file is open.
using H5DataCaches = std::vector<std::unique_ptr<H5DataCache>>;
