#include "plugin/HeaderAssembly.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dataset/Dataset.h"
#include "dataset/KeptDatasets.h"
#include "plugin/DiagnosticLine.h"
#include "plugin/FrameConversion.h"
#include "plugin/HostContract.h"
#include "plugin/HostError.h"
#include "plugin/HostLines.h"
#include "plugin/MaskRuns.h"
#include "plugin/MasterLayout.h"
#include "plugin/OpenFailureLines.h"
#include "plugin/WhenMissing.h"
#include "reader/bytes/PrintableText.h"
#include "reader/bytes/ReaderError.h"
#include "reader/objects/DatatypeClass.h"
#include "reader/objects/StoredType.h"
#include "reader/objects/VariableLengthString.h"

namespace h5toxds {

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
// type other than an integer or float, raises HostError.
StoredScalar readScalar(const Dataset& dataset) {
  StoredScalar scalar;
  scalar.type = dataset.storedType();
  if (!scalar.type.isNumber() || scalar.type.enumeration || elementCount(dataset) != 1) {
    throw HostError(kFlagSeriesNotRead, hostline::kUnsupportedDatatype);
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
      if (value <= 0) throw HostError(kFlagSeriesNotRead, hostline::kValueZeroOrNegative);
      return static_cast<uint64_t>(value);
    }
    case StoredType::Kind::kUnsigned:
      if (scalar.bits == 0) {
        throw HostError(kFlagSeriesNotRead, hostline::kValueMustBeNonZero);
      }
      return scalar.bits;
    default: {
      const double value = realValue(scalar);
      // NaN fails the first test.
      if (!(value >= 1.0) || value >= 0x1p64) {
        throw HostError(kFlagSeriesNotRead, hostline::kValueOutOfRange);
      }
      const uint64_t count = static_cast<uint64_t>(value);
      if (static_cast<double>(count) != value) {
        throw HostError(kFlagSeriesNotRead, hostline::kValueNotAnInteger);
      }
      return count;
    }
  }
}

// The pixel size at `path`, or 0 where the file has none.
float readPixelSize(const H5File& file, const char* path) {
  return ifMissingUse(
      [&]() {
        return aloud(
            [&]() { return static_cast<float>(readFloatFromDataset(Dataset(file, path))); });
      },
      []() { return 0.0f; });
}

// A count at `path`; every value readNonZeroUint refuses is reported as
// `refusal`. A count that is not there raises what the reader raises.
uint64_t readCount(const H5File& file, const char* path, const char* refusal) {
  try {
    return aloud([&]() { return readNonZeroUint(Dataset(file, path)); });
  } catch (const HostError&) {
    throw HostError(kFlagSeriesNotRead, refusal);
  }
}

// Frames per data dataset and their element size from `dataset`, the data
// dataset at `path`; returns the bytes per pixel the host is told: the
// element size, except 4 for frames of 8-byte numbers, which reach the host
// as 32-bit ints. A dataset of no frames (or more than a 32-bit count) is
// refused as such.
int takeFramesFrom(SeriesRecord* record, const Dataset& dataset, const std::string& path) {
  std::vector<uint64_t> dims = dataset.dim();
  if (dims.empty() || dims[0] == 0 ||
      dims[0] > static_cast<uint64_t>(std::numeric_limits<int>::max())) {
    throw HostError(kFlagSeriesNotRead, hostline::kNoFramesIn + path + hostline::kFrom,
                    record->masterFileName);
  }
  // A header is never told a pixel of no bytes.
  if (dataset.dataSize() == 0) {
    throw HostError(kFlagSeriesNotRead, hostline::kNoElementSizeOf + path + hostline::kFrom,
                    record->masterFileName);
  }
  record->nFramesPerDataset = static_cast<int>(dims[0]);
  record->bytesPerPixel = static_cast<int>(dataset.dataSize());
  return needsScratch(dataset.storedType()) ? static_cast<int>(sizeof(int)) : record->bytesPerPixel;
}

// The dataset at `path`, or nothing where it cannot be opened (after the
// open's own line).
std::optional<Dataset> openIfThere(const H5File& file, const std::string& path) {
  return ifMissingUse(
      [&]() { return aloud([&]() { return std::optional<Dataset>(Dataset(file, path)); }); },
      []() { return std::optional<Dataset>(); });
}

// Bytes of a string kept from a dataset: more is no name of a definition.
constexpr uint64_t kMaxText = 256;

// The text of a scalar string dataset, of fixed length or variable length
// (kept in a global heap); empty where it is none or cannot be read.
std::string textOf(const Dataset& dataset) {
  const uint64_t size = dataset.dataSize();
  if (elementCount(dataset) != 1 || size == 0 || size > kMaxText) return "";
  std::string bytes(size, '\0');
  dataset.read(&bytes[0], bytes.size(), {});
  if (dataset.isVariableLengthString()) {
    const H5Bytes element{bytes.data(), bytes.size()};
    const std::string text =
        readVariableLengthString(H5Object(element, 0), dataset.holdingFile().bytes());
    return text.substr(0, std::min<uint64_t>(text.size(), kMaxText));
  }
  if (dataset.dataTypeId() != DatatypeClass::kString) return "";
  return bytes;
}

// Whether the master file is an NXmx master: /entry/definition says NXmx,
// or there is no detectorSpecific group. Its mask, frame count and frames
// have places of their own; the detector layout's places it lacks are
// looked at quietly.
bool isNxmxMaster(const H5File& file) {
  if (!Dataset::exists(file, kDetectorSpecificPath)) return true;
  if (!Dataset::exists(file, kDefinitionPath)) return false;
  try {
    // Opened quietly; a read that meets a source file it cannot open says so.
    const Dataset definition(file, kDefinitionPath);
    std::string text = aloud([&]() { return textOf(definition); });
    // Padding of fixed-length strings: nulls or spaces.
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
    return text == "NXmx";
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

// The 32-bit frame count the host is told, from a count of 64 bits; `what`
// names the count in the refusal.
int hostFrameCount(uint64_t frames, const std::string& what) {
  if (frames > static_cast<uint64_t>(std::numeric_limits<int>::max())) {
    throw HostError(kFlagSeriesNotRead, hostline::kFrameCount + what + hostline::kDoesNotFit);
  }
  return static_cast<int>(frames);
}

}  // namespace

SeriesRecord assembleHeader(const SeriesRecord& current, SeriesHeader& told) {
  SeriesRecord header = current;
  const std::string& name = header.masterFileName;
  const H5File& file = header.masterFile;

  header.xPixelSize = readPixelSize(file, kXPixelSizePath);
  header.yPixelSize = readPixelSize(file, kYPixelSizePath);

  const bool nxmx = isNxmxMaster(file);

  // The detector layout's mask, else an NXmx master's; where neither is
  // there, the detector layout's place is the one named, except that an NXmx
  // master may have none: then no pixel is masked.
  const bool detectorMask = Dataset::exists(file, kPixelMaskPath);
  const bool nxMask = !detectorMask && Dataset::exists(file, kNxPixelMaskPath);
  const bool unmasked = nxmx && !detectorMask && !nxMask;
  // The mask's runs, found as the mask is converted.
  std::shared_ptr<const MaskRuns> maskRuns;
  if (!unmasked) {
    const char* maskPath = nxMask ? kNxPixelMaskPath : kPixelMaskPath;
    header.pixelMask = ifMissingRaise(
        [&]() {
          return readPixelMask(file, maskPath, nxMask ? MaskBits::kNxmx : MaskBits::kDetector,
                               &maskRuns);
        },
        [&]() { return HostError(kFlagSeriesNotRead, hostline::kCannotReadPixelMaskFrom, name); });
    header.width = header.pixelMask->width;
    header.height = header.pixelMask->height;
  }

  // Without nimages (an NXmx master) the frames are counted in the frame
  // data below; ntrigger is still read, and its warning still written when
  // a detector-layout master does not have it, but the count of the frames
  // is the series' count.
  std::optional<uint64_t> nImages;
  if (Dataset::exists(file, kNImagesPath)) {
    nImages = ifMissingRaise(
        [&]() { return readCount(file, kNImagesPath, hostline::kUnsupportedNImages); },
        [&]() { return HostError(kFlagSeriesNotRead, hostline::kCannotReadNImagesFrom, name); });
  }

  uint64_t nTrigger = 1;
  if (!nxmx || Dataset::exists(file, kNTriggerPath)) {
    nTrigger = ifMissingUse(
        [&]() { return readCount(file, kNTriggerPath, hostline::kUnsupportedNTrigger); },
        []() {
          writeDiagnosticLine(hostline::kNTriggerMissing);
          return uint64_t{1};
        });
  }

  // The frames: in data_000001, data_000002, ..., else all in
  // /entry/data/data. An NXmx master's /entry/data/data, there, is taken
  // without a look at data_000001 aloud. A data_000001 that is there but
  // holds no frames is refused as such, not passed over.
  int hostBytesPerPixel = 0;
  std::optional<Dataset> first;
  if (!nxmx || Dataset::exists(file, kFirstDataPath) || !Dataset::exists(file, kMasterDataPath)) {
    first = openIfThere(file, kFirstDataPath);
  }
  std::vector<uint64_t> frameShape;
  if (first) {
    hostBytesPerPixel = takeFramesFrom(&header, *first, kFirstDataPath);
    header.allFramesInMaster = false;
    frameShape = first->dim();
  } else {
    const Dataset frames = ifMissingRaise(
        [&]() { return aloud([&]() { return Dataset(file, kMasterDataPath); }); },
        [&]() {
          return HostError(kFlagSeriesNotRead,
                           std::string(hostline::kCannotOpen) + kMasterDataPath + hostline::kFrom,
                           name);
        });
    hostBytesPerPixel = takeFramesFrom(&header, frames, kMasterDataPath);
    header.allFramesInMaster = true;
    frameShape = frames.dim();
  }

  if (unmasked) {
    // No mask in an NXmx master (it is optional there): the frame's shape
    // is the data's, and no pixel is masked.
    const uint64_t maxInt = static_cast<uint64_t>(std::numeric_limits<int>::max());
    if (frameShape.size() != 3 || frameShape[1] == 0 || frameShape[2] == 0 ||
        frameShape[1] > maxInt || frameShape[2] > maxInt ||
        frameShape[1] * frameShape[2] > maxInt) {
      throw HostError(kFlagSeriesNotRead, hostline::kCannotReadPixelMaskFrom, name);
    }
    header.pixelMask =
        noMaskedPixels(static_cast<int>(frameShape[2]), static_cast<int>(frameShape[1]));
    header.width = header.pixelMask->width;
    header.height = header.pixelMask->height;
    writeDiagnosticLine(hostline::kNoPixelMaskIn + printableName(name) +
                        hostline::kNoPixelIsMasked);
  }

  header.maskRuns = maskRuns ? std::move(maskRuns) : maskRunsOf(*header.pixelMask);

  // The host counts frames in a 32-bit integer: a count beyond it is refused,
  // not wrapped.
  int frameCount = 0;
  header.frames.reset();
  if (nImages) {
    uint64_t product = 0;
    const std::string what = hostline::kNImages + std::to_string(*nImages) +
                             hostline::kTimesNTrigger + std::to_string(nTrigger);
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
    frameCount = hostFrameCount(frames->tableFrames(), std::to_string(frames->tableFrames()) +
                                                           hostline::kOfTheDataDatasets);
    header.frames = frames;
  }
  if (header.frames) {
    for (const std::string& line : header.frames->surveyWarnings()) writeDiagnosticLine(line);
  }

  // A slot for each data dataset surveyed, and as many again for those
  // written later.
  header.kept.reset();
  if (header.frames) {
    constexpr size_t kMaxSlots = size_t{1} << 20;
    const size_t surveyed =
        static_cast<size_t>(std::min<uint64_t>(header.frames->tableDatasets(), kMaxSlots));
    header.kept = std::make_shared<KeptDatasets>(std::min(kMaxSlots, 2 * surveyed + 64));
  }

  told.width = header.width;
  told.height = header.height;
  told.bytesPerPixel = hostBytesPerPixel;
  told.xPixelSize = header.xPixelSize;
  told.yPixelSize = header.yPixelSize;
  told.frameCount = frameCount;
  return header;
}

}  // namespace h5toxds
