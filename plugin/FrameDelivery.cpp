#include "plugin/FrameDelivery.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dataset/CallBuffers.h"
#include "dataset/Dataset.h"
#include "dataset/DatasetErrors.h"
#include "dataset/FrameRooms.h"
#include "plugin/DiagnosticLine.h"
#include "plugin/FrameConversion.h"
#include "plugin/HostContract.h"
#include "plugin/HostError.h"
#include "plugin/HostLines.h"
#include "plugin/MasterLayout.h"
#include "plugin/OpenFailureLines.h"
#include "plugin/WhenMissing.h"
#include "reader/bytes/ReaderError.h"
#include "reader/objects/IntegerBits.h"

namespace h5toxds {

namespace {

// Tries of one frame read that meets a torn structure, each with the files'
// metadata read anew; a writer rewrites a structure in far less time than a
// try takes.
constexpr int kReadAttempts = 4;

// Whether `error`, or a failure nested inside it, is of kind Kind.
template <typename Kind>
bool causedBy(const std::exception& error) {
  if (dynamic_cast<const Kind*>(&error) != nullptr) return true;
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    return causedBy<Kind>(inner);
  } catch (...) {
  }
  return false;
}

bool isTornRead(const std::exception& error) {
  return causedBy<ChecksumMismatch>(error) || causedBy<BeyondFileEnd>(error);
}

// Where a frame lies: the dataset's number among the data datasets (0 for
// the master file's own) and the frame's index in it.
struct FramePlace {
  uint64_t dataset = 0;
  uint64_t index = 0;
  bool inMaster = false;  // the master file's /entry/data/data

  // The dataset's path, made only where it is needed (opening the dataset,
  // a line): a frame of a kept dataset needs none.
  std::string path() const {
    return inMaster ? std::string(kMasterDataPath) : FrameLocation::dataPath(dataset);
  }
};

// The place of frame `f` (from 1) of the series; a frame that lies nowhere
// is refused with kFlagNotServed and its line.
FramePlace placeOf(const SeriesRecord& record, int f) {
  if (f < 1) throw HostError(kFlagNotServed, hostline::kFrameNumbersFromOne);
  if (!record.pixelMask) {
    throw HostError(kFlagNotServed, hostline::kNoHeaderYet);
  }
  const uint64_t k = static_cast<uint64_t>(f) - 1;
  const uint64_t n = static_cast<uint64_t>(record.nFramesPerDataset);
  if (record.allFramesInMaster) {
    if (k >= n) {
      throw HostError(kFlagNotServed, hostline::kNotAllFramesInMaster);
    }
    return FramePlace{0, k, true};
  }
  // The data datasets may hold unequal numbers of frames: the frame is
  // looked up, never computed from the first dataset's length.
  FrameLocation::Place place;
  // The reader of a dataset's extent, which copies the master's handle, made
  // only where the table has to look at a dataset, not for every frame.
  const H5File& master = record.masterFile;
  const ExtentReader lookAt = [&master](uint64_t number) {
    return FrameLocation::readerOf(master)(number);
  };
  try {
    place = record.frames->locate(k + 1, lookAt);
  } catch (const NotFound& unplaced) {
    // Why the frame has no place, in one line of its own: a gap that
    // neither the datasets' numbers nor their lengths bridge, numbers that
    // contradict the datasets' places.
    writeDiagnosticLine(std::string(hostline::kError) + unplaced.what());
    throw HostError(kFlagNotServed, hostline::kCannotOpenFrame, f);
  }
  return FramePlace{place.dataset, place.index};
}

// The stored type of the frames of `dataset`, once it is known to hold frame
// `place.index` as a stack of frames of the series' shape, of a type
// converted here; anything else is refused before a byte is written.
StoredType frameType(const SeriesRecord& record, const Dataset& dataset, const FramePlace& place,
                     int f) {
  const uint64_t height = static_cast<uint64_t>(record.height);
  const uint64_t width = static_cast<uint64_t>(record.width);
  // The end of a refusal's line, made only for a refusal.
  auto stack = [&] {
    return hostline::kNotAStackOf + std::to_string(width) + hostline::kBy + std::to_string(height) +
           hostline::kPixelFramesIn + place.path();
  };
  if (dataset.isNull()) {
    throw HostError(kFlagNotServed, hostline::kFrame, f, hostline::kIsInANullDataset + stack());
  }
  const std::vector<uint64_t>& dims = dataset.dim();
  if (dims.empty() || place.index >= dims[0]) throw NotFound("frame_number out of range");
  // Each data dataset's frames are converted by its own type.
  const StoredType type = dataset.storedType();
  if (!convertsFrames(type)) {
    throw HostError(kFlagTypeNotConverted, hostline::kDatatypeNotSupported);
  }
  if (dims.size() != 3 || dims[1] != height || dims[2] != width) {
    std::string shape;
    for (uint64_t extent : dims) shape += (shape.empty() ? "" : " x ") + std::to_string(extent);
    throw HostError(kFlagNotServed, hostline::kFrame, f,
                    hostline::kIsInADatasetOf + shape + hostline::kElements + stack());
  }
  return type;
}

// An unsigned integer of reduced precision marks an overloaded or defective
// pixel with all ones of its precision: made all ones of its element as the
// frame is decoded (the dataset has taken the values out already), so that
// the conversion reads it as it reads any integer of that size.
struct AllOnesWidening {
  const IntegerBits& bits;
  char* out;
  DecodeProgress next;
  uint64_t done = 0;

  DecodeProgress progress() {
    if (!bits.valid() || bits.ordinary() || bits.isSigned) return next;
    return DecodeProgress{&AllOnesWidening::reached, this};
  }
  static void reached(void* context, uint64_t bytes) {
    AllOnesWidening& self = *static_cast<AllOnesWidening*>(context);
    const uint64_t end = bytes - bytes % self.bits.size;
    if (end > self.done) {
      self.bits.widenAllOnes(self.out + self.done, (end - self.done) / self.bits.size);
      self.done = end;
    }
    self.next(self.done);
  }
};

// Reads the frame, the box (index, 0, 0) to (index + 1, height, width) of
// `dataset`, into `pixels` and converts it there by its stored type, mask
// first.
void readFrame(const SeriesRecord& record, const Dataset& dataset, const FramePlace& place, int f,
               int* pixels) {
  const StoredType type = frameType(record, dataset, place, f);
  const uint64_t height = static_cast<uint64_t>(record.height);
  const uint64_t width = static_cast<uint64_t>(record.width);
  const uint64_t count = width * height;
  const std::vector<uint64_t> start{place.index, 0, 0};
  const std::vector<uint64_t> frame{1, height, width};
  char* out = reinterpret_cast<char*>(pixels);
  const PixelMask& mask = *record.pixelMask;
  const uint64_t storedBytes = count * type.size;
  const IntegerBits& bits = dataset.integerBits();
  const MaskRuns* runs = record.maskRuns.get();
  if (convertsAsDecoded(type)) {
    // Converted in place as the decoder goes when the frame is one chunk,
    // else once the frame is complete.
    WideConversion conversion{pixels, mask, 0, runs};
    AllOnesWidening widening{bits, out, conversion.progress()};
    dataset.readRegion(start, frame, out, storedBytes, widening.progress());
  } else if (widensForward(type)) {
    // Read into the upper half of the host's array, widened forwards.
    dataset.readRegion(start, frame, out + storedBytes, storedBytes);
    bits.widenAllOnes(out + storedBytes, count);
    widenFrame16(pixels, mask, runs, count);
  } else if (needsScratch(type)) {
    // 8-byte pixels take more room than the host's array holds.
    const CallBuffer stored(BufferUse::kFrame, storedBytes);
    dataset.readRegion(start, frame, stored.get(), storedBytes);
    bits.widenAllOnes(stored.get(), count);
    convertStoredFrame(type, mask, pixels, count, stored.get());
  } else {
    dataset.readRegion(start, frame, out, storedBytes);
    bits.widenAllOnes(out, count);
    convertStoredFrame(type, mask, pixels, count, nullptr);
  }
}

// The frame from its data dataset as kept by the series, when it is kept,
// its file unchanged and the frame within what was read of it. False when
// the dataset must be opened anew; a read of the kept dataset that fails
// drops it, and the frame is read anew (with the lines an open gives).
bool readFromKept(const SeriesRecord& record, KeptDatasets::Use& use, const FramePlace& place,
                  int f, int* pixels) {
  const Dataset* kept = use.find(place.dataset);
  if (kept == nullptr) return false;
  // A frame past what was read: a writer may have appended since.
  const std::vector<uint64_t>& dims = kept->dim();
  if (dims.empty() || place.index >= dims[0]) return false;
  // A read of the reader's that fails sends the call to the dataset opened
  // anew (its file may have changed meanwhile); the plug-in's own refusal of
  // the frame (its type, its shape) is the answer, and the dataset stays kept.
  try {
    readFrame(record, *kept, place, f, pixels);
    return true;
  } catch (const ReaderError&) {
    use.forget(place.dataset, kept);
    return false;
  }
}

// The frame from its dataset opened anew. A data file that a SWMR writer is
// still appending to may be read while the writer rewrites a structure: a
// torn read, seen as a checksum that does not match or as an address past
// the file's end as it was when read. Each try opens the dataset anew, with
// fresh images of the files, so that it sees the writer's metadata as it is
// then. Tries before the last open quietly; a failure that is no torn read,
// or the last try's, opens once more aloud, so that a refusal gives the
// lines that every open gives. A data dataset opened is offered to the
// series' kept datasets.
void readFromOpened(const SeriesRecord& record, KeptDatasets::Use* use, const FramePlace& place,
                    int f, int* pixels) {
  for (int attempt = 1;; ++attempt) {
    const bool lastTry = attempt >= kReadAttempts;
    const std::string path = place.path();
    std::optional<Dataset> dataset;
    try {
      dataset.emplace(record.masterFile, path);
    } catch (const std::exception& error) {
      if (!lastTry && isTornRead(error)) continue;
      aloud([&]() { dataset.emplace(record.masterFile, path); });
    }
    try {
      const Dataset* kept = use ? use->keep(place.dataset, *dataset) : nullptr;
      readFrame(record, kept ? *kept : *dataset, place, f, pixels);
      return;
    } catch (const std::exception& error) {
      // A virtual dataset's source that cannot be opened is said by each try
      // that meets it.
      sayOpenFailure(error);
      if (!lastTry && isTornRead(error)) continue;
      // A structure still torn after every try: the frame is not there
      // yet, whatever was read of it so far.
      if (causedBy<ChecksumMismatch>(error)) {
        throw HostError(kFlagNotServed, hostline::kCannotOpenFrame, f);
      }
      // Bytes past the end of a data file: the file is cut short (or its
      // writer has not written them yet), said as such.
      if (causedBy<BeyondFileEnd>(error) && !dataset->linkedFileName().empty()) {
        sayOpenFailure(DataFileFailure(dataset->linkedFileName(), cutShort(error.what())));
        throw HostError(kFlagNotServed, hostline::kCannotOpenFrame, f);
      }
      throw;
    }
  }
}

}  // namespace

void deliverFrame(const SeriesRecord& record, int frameNumber, int* pixels) {
  const FramePlace place = placeOf(record, frameNumber);
  std::optional<KeptDatasets::Use> use;
  if (record.kept && place.dataset != 0) use.emplace(*record.kept);
  if (use && readFromKept(record, *use, place, frameNumber, pixels)) return;
  ifMissingRaise(
      [&]() { readFromOpened(record, use ? &*use : nullptr, place, frameNumber, pixels); },
      [&]() { return HostError(kFlagNotServed, hostline::kCannotOpenFrame, frameNumber); });
}

void readyFrameRooms(const SeriesRecord& record) {
  try {
    const std::string numbered = FrameLocation::dataPath(1);
    const std::string path =
        Dataset::exists(record.masterFile, numbered) ? numbered : std::string(kMasterDataPath);
    if (!Dataset::exists(record.masterFile, path)) return;
    prepareFrameRooms(Dataset(record.masterFile, path));
  } catch (...) {
    releaseFrameRooms();
  }
}

}  // namespace h5toxds
