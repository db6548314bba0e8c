#include "plugin/HeaderAssembly.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dataset/Dataset.h"
#include "dataset/DiagnosticLine.h"
#include "plugin/H5Error.h"
#include "plugin/MasterLayout.h"
#include "plugin/WhenMissing.h"

namespace {

uint64_t elementCount(const Dataset& dataset) {
  uint64_t count = 1;
  for (uint64_t extent : dataset.dim()) count *= extent;
  return count;
}

// One real value, by element size alone.
double readFloatFromDataset(const Dataset& dataset) {
  uint64_t size = dataset.dataSize();
  if ((size != 4 && size != 8) || elementCount(dataset) != 1) {
    throw H5Error(-4, "TAMRIX ERROR: UNSUPPORTED DATATYPE");
  }
  char value[8] = {};
  dataset.read(value, sizeof value, {});
  if (size == 8) {
    double result;
    std::memcpy(&result, value, sizeof result);
    return result;
  }
  float result;
  std::memcpy(&result, value, sizeof result);
  return result;
}

// One positive integer.
int64_t readNonZeroUint(const Dataset& dataset) {
  uint64_t size = dataset.dataSize();
  if ((size != 1 && size != 2 && size != 4 && size != 8) || elementCount(dataset) != 1) {
    throw H5Error(-4, "TAMRIX ERROR: UNSUPPORTED DATATYPE");
  }
  unsigned char value[8] = {};
  dataset.read(reinterpret_cast<char*>(value), sizeof value, {});
  uint64_t raw = 0;
  for (uint64_t i = size; i > 0; --i) raw = (raw << 8) | value[i - 1];
  if (dataset.isSigned()) {
    int shift = static_cast<int>(64 - 8 * size);
    int64_t signedValue = static_cast<int64_t>(raw << shift) >> shift;
    if (signedValue <= 0) throw H5Error(-4, "TAMRIX ERROR: VALUE ZERO OR NEGATIVE");
    return signedValue;
  }
  if (raw == 0) throw H5Error(-4, "TAMRIX ERROR: VALUE MUST BE NON-ZERO");
  return static_cast<int64_t>(raw);
}

// The pixel size at `path`, or 0 where the file has none.
float readPixelSize(const H5File& file, const char* path) {
  return ifMissingUse(
      [&]() { return static_cast<float>(readFloatFromDataset(Dataset(file, path))); },
      []() { return 0.0f; });
}

// A count at `path`; every value readNonZeroUint refuses is reported as
// `refusal`. A count that is not there raises what the reader raises.
int64_t readCount(const H5File& file, const char* path, const char* refusal) {
  try {
    return readNonZeroUint(Dataset(file, path));
  } catch (const H5Error&) {
    throw H5Error(-4, refusal);
  }
}

void setNFramesPerDatasetFromPath(H5DataCache* record, const std::string& path) {
  ifMissingRaise(
      [&]() {
        Dataset dataset(record->masterFile, path);
        std::vector<uint64_t> dims = dataset.dim();
        if (dims.empty() || dims[0] == 0 ||
            dims[0] > static_cast<uint64_t>(std::numeric_limits<int>::max())) {
          throw H5Error(-4, "TAMRIX ERROR: NO FRAMES IN " + path + " FROM ",
                        record->masterFileName);
        }
        record->nFramesPerDataset = static_cast<int>(dims[0]);
        record->bytesPerPixel = static_cast<int>(dataset.dataSize());
      },
      [&]() {
        return H5Error(-4, "TAMRIX ERROR: CANNOT OPEN " + path + " FROM ", record->masterFileName);
      });
}

}  // namespace

H5DataCache assembleHeader(const H5DataCache& current, SeriesHeader& told) {
  H5DataCache header = current;
  const std::string& name = header.masterFileName;
  const H5File& file = header.masterFile;

  header.xPixelSize = readPixelSize(file, kXPixelSizePath);
  header.yPixelSize = readPixelSize(file, kYPixelSizePath);

  header.pixelMask = ifMissingRaise(
      [&]() { return readPixelMask(file); },
      [&]() { return H5Error(-4, "TAMRIX ERROR: CANNOT READ PIXEL MASK FROM ", name); });
  header.width = header.pixelMask->width;
  header.height = header.pixelMask->height;

  const int64_t nImages = ifMissingRaise(
      [&]() {
        return readCount(file, kNImagesPath, "TAMRIX ERROR: UNSUPPORTED DATATYPE FOR N_IMAGES");
      },
      [&]() { return H5Error(-4, "TAMRIX ERROR: CANNOT READ N_IMAGES FROM ", name); });

  const int64_t nTrigger = ifMissingUse(
      [&]() {
        return readCount(file, kNTriggerPath, "TAMRIX ERROR: UNSUPPORTED DATATYPE FOR N_TRIGGER");
      },
      []() {
        writeDiagnosticLine(
            "TAMRIX WARNING: /entry/instrument/detector/detectorSpecific/ntrigger not found, "
            "using ntrigger = 1");
        return int64_t{1};
      });

  try {
    setNFramesPerDatasetFromPath(&header, kFirstDataPath);
    header.allFramesInMaster = false;
  } catch (const H5Error&) {
    setNFramesPerDatasetFromPath(&header, kMasterDataPath);
    header.allFramesInMaster = true;
  }

  // The host counts frames in a 32-bit integer: a count beyond it is refused,
  // not wrapped.
  int64_t frameCount = 0;
  if (__builtin_mul_overflow(nImages, nTrigger, &frameCount) ||
      frameCount > std::numeric_limits<int>::max()) {
    throw H5Error(-4, "TAMRIX ERROR: FRAME COUNT nimages " + std::to_string(nImages) +
                          " x ntrigger " + std::to_string(nTrigger) +
                          " DOES NOT FIT A 32-BIT INTEGER");
  }
  header.frames.reset();
  if (!header.allFramesInMaster) {
    header.frames = std::make_shared<const FrameLocation>(FrameLocation::survey(
        FrameLocation::readerOf(header.masterFile), static_cast<uint64_t>(frameCount)));
  }

  told.width = header.width;
  told.height = header.height;
  told.bytesPerPixel = header.bytesPerPixel;
  told.xPixelSize = header.xPixelSize;
  told.yPixelSize = header.yPixelSize;
  told.frameCount = static_cast<int>(frameCount);
  return header;
}
