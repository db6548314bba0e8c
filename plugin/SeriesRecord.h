// What the plug-in knows about the open master file. A record is never
// changed once published: reading the header makes a new one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dataset/H5File.h"
#include "dataset/KeptDatasets.h"
#include "plugin/FrameLocation.h"
#include "plugin/MaskRuns.h"
#include "plugin/PixelMask.h"

namespace h5toxds {

struct SeriesRecord {
  SeriesRecord(const std::string& name, const H5File& file)
      : masterFileName(name), masterFile(file) {}

  std::string masterFileName;
  H5File masterFile;
  int width = 0;
  int height = 0;
  int bytesPerPixel = 0;
  int nFramesPerDataset = 0;
  std::shared_ptr<const PixelMask> pixelMask;
  // The masked pixels of pixelMask as runs, made with it.
  std::shared_ptr<const MaskRuns> maskRuns;
  float xPixelSize = 0;
  float yPixelSize = 0;
  bool allFramesInMaster = false;
  // Where each frame lies among the data datasets, surveyed with the header;
  // null while no header is read or when all frames are in the master file.
  std::shared_ptr<const FrameLocation> frames;
  // The data datasets opened so far, kept for the frames that follow (its
  // own atomics make it safe to use from every frame call); null while no
  // header is read or when all frames are in the master file.
  std::shared_ptr<KeptDatasets> kept;
};

}  // namespace h5toxds
