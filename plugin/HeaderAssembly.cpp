#include "plugin/HeaderAssembly.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dataset/Dataset.h"
#include "dataset/DiagnosticLine.h"
#include "plugin/FrameConversion.h"
#include "plugin/H5Error.h"
#include "plugin/MasterLayout.h"
#include "plugin/WhenMissing.h"
#include "reader/bytes/ReaderError.h"
#include "reader/objects/StoredType.h"

namespace {

uint64_t elementCount(const Dataset& dataset) {
  uint64_t count = 1;
  for (uint64_t extent : dataset.dim()) count *= extent;
  return count;
}

// The single element of a dataset of a number type, as stored.
struct StoredScalar {
  StoredType type;
  uint64_t bits = 0;  // the element's bytes in the host's order, zero-extended
};

// Reads the one element of `dataset`; a dataset of more elements, or of a
// type other than an integer or float, raises H5Error.
StoredScalar readScalar(const Dataset& dataset) {
  StoredScalar scalar;
  scalar.type = dataset.storedType();
  if (!scalar.type.isNumber() || scalar.type.enumeration || elementCount(dataset) != 1) {
    throw H5Error(-4, "TAMRIX ERROR: UNSUPPORTED DATATYPE");
  }
  unsigned char value[8] = {};
  dataset.read(reinterpret_cast<char*>(value), sizeof value, {});
  const unsigned size = scalar.type.size;
  for (unsigned i = 0; i < size; ++i) {
    const unsigned byte = scalar.type.bigEndian ? i : size - 1 - i;
    scalar.bits = (scalar.bits << 8) | value[byte];
  }
  return scalar;
}

// A signed integer's value, sign-extended from its size.
int64_t signedValue(const StoredScalar& scalar) {
  const int shift = static_cast<int>(64 - 8 * scalar.type.size);
  return static_cast<int64_t>(scalar.bits << shift) >> shift;
}

double realValue(const StoredScalar& scalar) {
  switch (scalar.type.kind) {
    case StoredType::Kind::kUnsigned:
      return static_cast<double>(scalar.bits);
    case StoredType::Kind::kSigned:
      return static_cast<double>(signedValue(scalar));
    default:
      break;
  }
  switch (scalar.type.size) {
    case 2:
      return stored::halfToFloat(static_cast<uint16_t>(scalar.bits));
    case 4:
      return stored::bitCast<float>(static_cast<uint32_t>(scalar.bits));
    default:
      return stored::bitCast<double>(scalar.bits);
  }
}

// One real value: an integer or float of any size and byte order.
double readFloatFromDataset(const Dataset& dataset) {
  return realValue(readScalar(dataset));
}

// One positive integer: an integer of any size and byte order, or a float
// that holds an integer below 2^64.
uint64_t readNonZeroUint(const Dataset& dataset) {
  const StoredScalar scalar = readScalar(dataset);
  switch (scalar.type.kind) {
    case StoredType::Kind::kSigned: {
      const int64_t value = signedValue(scalar);
      if (value <= 0) throw H5Error(-4, "TAMRIX ERROR: VALUE ZERO OR NEGATIVE");
      return static_cast<uint64_t>(value);
    }
    case StoredType::Kind::kUnsigned:
      if (scalar.bits == 0) throw H5Error(-4, "TAMRIX ERROR: VALUE MUST BE NON-ZERO");
      return scalar.bits;
    default: {
      const double value = realValue(scalar);
      // NaN fails the first test.
      if (!(value >= 1.0) || value >= 0x1p64) {
        throw H5Error(-4, "TAMRIX ERROR: VALUE ZERO, NEGATIVE OR TOO LARGE");
      }
      const uint64_t count = static_cast<uint64_t>(value);
      if (static_cast<double>(count) != value) {
        throw H5Error(-4, "TAMRIX ERROR: VALUE NOT AN INTEGER");
      }
      return count;
    }
  }
}

// The pixel size at `path`, or 0 where the file has none.
float readPixelSize(const H5File& file, const char* path) {
  return ifMissingUse(
      [&]() { return static_cast<float>(readFloatFromDataset(Dataset(file, path))); },
      []() { return 0.0f; });
}

// A count at `path`; every value readNonZeroUint refuses is reported as
// `refusal`. A count that is not there raises what the reader raises.
uint64_t readCount(const H5File& file, const char* path, const char* refusal) {
  try {
    return readNonZeroUint(Dataset(file, path));
  } catch (const H5Error&) {
    throw H5Error(-4, refusal);
  }
}

// Frames per data dataset and their element size from the data dataset at
// `path`; returns the bytes per pixel the host is told: the element size,
// except 4 for frames of 8-byte numbers, which reach the host as 32-bit ints.
int setNFramesPerDatasetFromPath(H5DataCache* record, const std::string& path) {
  return ifMissingRaise(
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
        return needsScratch(dataset.storedType()) ? static_cast<int>(sizeof(int))
                                                  : record->bytesPerPixel;
      },
      [&]() {
        return H5Error(-4, "TAMRIX ERROR: CANNOT OPEN " + path + " FROM ", record->masterFileName);
      });
}

// Whether `file` has nothing at `path`, looked at without a line: the path
// leads nowhere (a name, a group or a linked file not there). A dataset
// that is there but cannot be read is there: its own read says why.
bool absentAt(const H5File& file, const char* path) {
  try {
    Dataset(file, path, /*sayWhy=*/false);
    return false;
  } catch (const NotFound& failure) {
    try {
      std::rethrow_if_nested(failure);
    } catch (const std::out_of_range&) {
      return true;
    } catch (...) {
      return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The 32-bit frame count the host is told, from a count of 64 bits; `what`
// names the count in the refusal.
int hostFrameCount(uint64_t frames, const std::string& what) {
  if (frames > static_cast<uint64_t>(std::numeric_limits<int>::max())) {
    throw H5Error(-4, "TAMRIX ERROR: FRAME COUNT " + what + " DOES NOT FIT A 32-BIT INTEGER");
  }
  return static_cast<int>(frames);
}

}  // namespace

H5DataCache assembleHeader(const H5DataCache& current, SeriesHeader& told) {
  H5DataCache header = current;
  const std::string& name = header.masterFileName;
  const H5File& file = header.masterFile;

  header.xPixelSize = readPixelSize(file, kXPixelSizePath);
  header.yPixelSize = readPixelSize(file, kYPixelSizePath);

  // The detector layout's mask, else an NXmx master's; where neither is
  // there, the detector layout's place is the one named.
  const char* maskPath = absentAt(file, kPixelMaskPath) && !absentAt(file, kNxPixelMaskPath)
                             ? kNxPixelMaskPath
                             : kPixelMaskPath;
  header.pixelMask = ifMissingRaise(
      [&]() { return readPixelMask(file, maskPath); },
      [&]() { return H5Error(-4, "TAMRIX ERROR: CANNOT READ PIXEL MASK FROM ", name); });
  header.width = header.pixelMask->width;
  header.height = header.pixelMask->height;

  // Without nimages (an NXmx master) the frames are counted in the frame
  // data below; ntrigger is still read, and its warning still written when
  // it is not there, but the count of the frames is the series' count.
  std::optional<uint64_t> nImages;
  if (!absentAt(file, kNImagesPath)) {
    nImages = ifMissingRaise(
        [&]() {
          return readCount(file, kNImagesPath, "TAMRIX ERROR: UNSUPPORTED DATATYPE FOR N_IMAGES");
        },
        [&]() { return H5Error(-4, "TAMRIX ERROR: CANNOT READ N_IMAGES FROM ", name); });
  }

  const uint64_t nTrigger = ifMissingUse(
      [&]() {
        return readCount(file, kNTriggerPath, "TAMRIX ERROR: UNSUPPORTED DATATYPE FOR N_TRIGGER");
      },
      []() {
        writeDiagnosticLine(
            "TAMRIX WARNING: /entry/instrument/detector/detectorSpecific/ntrigger not found, "
            "using ntrigger = 1");
        return uint64_t{1};
      });

  int hostBytesPerPixel = 0;
  try {
    hostBytesPerPixel = setNFramesPerDatasetFromPath(&header, kFirstDataPath);
    header.allFramesInMaster = false;
  } catch (const H5Error&) {
    hostBytesPerPixel = setNFramesPerDatasetFromPath(&header, kMasterDataPath);
    header.allFramesInMaster = true;
  }

  // The host counts frames in a 32-bit integer: a count beyond it is refused,
  // not wrapped.
  int frameCount = 0;
  header.frames.reset();
  if (nImages) {
    uint64_t product = 0;
    const std::string what =
        "nimages " + std::to_string(*nImages) + " x ntrigger " + std::to_string(nTrigger);
    if (__builtin_mul_overflow(*nImages, nTrigger, &product)) product = UINT64_MAX;
    frameCount = hostFrameCount(product, what);
    if (!header.allFramesInMaster) {
      header.frames = std::make_shared<const FrameLocation>(FrameLocation::survey(
          FrameLocation::readerOf(header.masterFile), static_cast<uint64_t>(frameCount)));
    }
  } else if (header.allFramesInMaster) {
    frameCount = header.nFramesPerDataset;
  } else {
    // The frames of the data datasets up to the first one not there, as far
    // as their places are established.
    auto frames = std::make_shared<const FrameLocation>(
        FrameLocation::survey(FrameLocation::readerOf(header.masterFile),
                              static_cast<uint64_t>(std::numeric_limits<int>::max()) + 1));
    frameCount = hostFrameCount(frames->tableFrames(),
                                std::to_string(frames->tableFrames()) + " OF THE DATA DATASETS");
    header.frames = frames;
  }

  told.width = header.width;
  told.height = header.height;
  told.bytesPerPixel = hostBytesPerPixel;
  told.xPixelSize = header.xPixelSize;
  told.yPixelSize = header.yPixelSize;
  told.frameCount = frameCount;
  return header;
}
