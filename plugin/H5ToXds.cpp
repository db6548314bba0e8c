// The four entry points through which the host reads a series: open the
// master file, report its header, deliver frames, close.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "dataset/Dataset.h"
#include "dataset/H5File.h"
#include "plugin/H5Error.h"

#define H5TOXDS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kNumberOfRecords = 16;
constexpr const char* kVersion = "1.3.1";

constexpr const char* kXPixelSizePath = "/entry/instrument/detector/x_pixel_size";
constexpr const char* kYPixelSizePath = "/entry/instrument/detector/y_pixel_size";
constexpr const char* kPixelMaskPath = "/entry/instrument/detector/detectorSpecific/pixel_mask";
constexpr const char* kNImagesPath = "/entry/instrument/detector/detectorSpecific/nimages";
constexpr const char* kNTriggerPath = "/entry/instrument/detector/detectorSpecific/ntrigger";
constexpr const char* kFirstDataPath = "/entry/data/data_000001";
constexpr const char* kMasterDataPath = "/entry/data/data";
constexpr const char* kNumberedDataPrefix = "/entry/data/data_";

// A pixel's converted mask value: small, so that the mask costs frame
// delivery a quarter of the memory traffic of the frame's own 32-bit values.
using MaskValue = int8_t;

// Pixels are looked at in groups of this many when it comes to the mask: a
// frame's conversion reads mask values only in groups with a masked pixel.
constexpr uint64_t kMaskGroup = 64;

// The converted pixel mask: one value (0, -1 or -2) per pixel, and for each
// group of kMaskGroup pixels whether any of them is masked.
struct PixelMask {
  std::unique_ptr<MaskValue[]> values;
  std::unique_ptr<uint8_t[]> maskedGroups;
};

// What the plug-in knows about the open master file.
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

// The records of the open master file: empty while no file is open, 16 while
// one is. Only plugin_open, plugin_get_header and plugin_close change them;
// frame delivery only reads.
std::vector<std::unique_ptr<H5DataCache>> records;

void writeInfo(int* info) {
  static const int kInfo[5] = {1, 0, 5, 3, -1};
  for (int i = 0; i < 5; ++i) info[i] = kInfo[i];
}

void errorLine(const char* text) {
  // One write per line, so that lines of concurrent calls do not interleave.
  std::string line = std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Runs an entry point's body and turns every failure into the flag and one
// line on the standard error stream; nothing is thrown to the host.
template <typename Body>
void guarded(int* error_flag, int otherFailureCode, const char* what, Body body) {
  int flag = otherFailureCode;
  try {
    body();
    flag = 0;
  } catch (const H5Error& error) {
    flag = error.code;
    try {
      errorLine(error.what());
    } catch (...) {
    }
  } catch (const std::bad_alloc&) {
    try {
      errorLine((std::string("TAMRIX ERROR: OUT OF MEMORY WHILE ") + what).c_str());
    } catch (...) {
    }
  } catch (const std::exception& error) {
    try {
      errorLine((std::string("TAMRIX ERROR: ") + what + ": " + error.what()).c_str());
    } catch (...) {
    }
  } catch (...) {
    try {
      errorLine((std::string("TAMRIX ERROR: UNKNOWN FAILURE WHILE ") + what).c_str());
    } catch (...) {
    }
  }
  *error_flag = flag;
}

void requireOpenFile() {
  if (records.empty()) throw H5Error(-2, "TAMRIX ERROR: NO FILE HAS BEEN OPENED YET");
}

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

void setNFramesPerDatasetFromPath(H5DataCache* record, const std::string& path) {
  try {
    Dataset dataset(record->masterFile, path);
    std::vector<uint64_t> dims = dataset.dim();
    if (dims.empty() || dims[0] == 0 ||
        dims[0] > static_cast<uint64_t>(std::numeric_limits<int>::max())) {
      throw H5Error(-4, "TAMRIX ERROR: NO FRAMES IN " + path + " FROM ", record->masterFileName);
    }
    record->nFramesPerDataset = static_cast<int>(dims[0]);
    record->bytesPerPixel = static_cast<int>(dataset.dataSize());
  } catch (const std::out_of_range&) {
    throw H5Error(-4, "TAMRIX ERROR: CANNOT OPEN " + path + " FROM ", record->masterFileName);
  }
}

// Mask value to the host's convention: bit 0 → -1, bits 1 to 4 → -2, else 0.
inline MaskValue maskValue(uint64_t v) {
  return (v & 0x1) ? -1 : (v & 0x1e) ? -2 : 0;
}

// One pass over the stored mask; values out of range are collected and
// reported at the end, so that the loop has no exit and vectorises.
template <typename T>
void convertMask(const char* stored, uint64_t count, MaskValue* mask) {
  bool outOfRange = false;
  for (uint64_t i = 0; i < count; ++i) {
    T value;
    std::memcpy(&value, stored + i * sizeof(T), sizeof(T));
    if (std::numeric_limits<T>::is_signed && sizeof(T) < 8) outOfRange |= value < 0;
    uint64_t v = static_cast<uint64_t>(value);
    if (sizeof(T) == 8) outOfRange |= (v >> 32) != 0;
    mask[i] = maskValue(v);
  }
  if (outOfRange) throw std::out_of_range("pixel mask value not in range [0, 0xffffffff]");
}

// Reads the stored mask of `height` x `width` elements of `elementSize`
// bytes into `stored`: one read when it is not chunked or held in one chunk
// of exactly its shape, else chunk by chunk.
void readStoredMask(const Dataset& dataset, uint64_t height, uint64_t width, uint64_t elementSize,
                    char* stored, uint64_t storedSize) {
  if (!dataset.isChunked()) {
    if (dataset.chunkDataSize() != storedSize) {
      throw std::out_of_range("pixel mask does not hold exactly its dimensions' values");
    }
    dataset.read(stored, storedSize, {});
    return;
  }
  std::vector<uint64_t> shape = dataset.chunkShape();
  if (shape.size() != 2 || shape[0] == 0 || shape[1] == 0) {
    throw std::out_of_range("pixel mask chunks are not two-dimensional");
  }
  // Version-4 chunk indexes find a chunk by its first coordinate alone: right
  // for chunks of one row each, and for a single chunk that holds the mask.
  const bool oneChunk = shape[0] >= height && shape[1] >= width;
  if (dataset.chunksFoundByFirstCoordinate() && !oneChunk && (shape[0] != 1 || shape[1] < width)) {
    throw std::out_of_range("pixel mask chunks cannot be located by their first coordinate");
  }
  // The chunk buffer is sized from the file alone: a chunk of more elements
  // than the whole mask (or than 2^24, for a small mask in larger chunks) is
  // refused before it is made; the product is formed without wrapping.
  const uint64_t limit = std::max<uint64_t>(height * width, uint64_t{1} << 24);
  if (shape[0] > limit || shape[1] > limit / shape[0]) {
    throw std::out_of_range("pixel mask chunks are larger than the mask");
  }
  if (shape[0] == height && shape[1] == width) {
    dataset.read(stored, storedSize, {0, 0});
    return;
  }
  std::vector<char> chunk(dataset.chunkDataSize());
  const uint64_t rowBytes = shape[1] * elementSize;
  for (uint64_t row = 0; row < height; row += shape[0]) {
    for (uint64_t column = 0; column < width; column += shape[1]) {
      dataset.read(chunk.data(), chunk.size(), {row, column});
      uint64_t rows = std::min(shape[0], height - row);
      uint64_t bytes = std::min(shape[1], width - column) * elementSize;
      for (uint64_t r = 0; r < rows; ++r) {
        std::memcpy(stored + ((row + r) * width + column) * elementSize,
                    chunk.data() + r * rowBytes, bytes);
      }
    }
  }
}

void readPixelMask(H5DataCache* record) {
  Dataset dataset(record->masterFile, kPixelMaskPath);
  std::vector<uint64_t> dims = dataset.dim();
  const uint64_t maxInt = static_cast<uint64_t>(std::numeric_limits<int>::max());
  if (dims.size() < 2 || dims[0] == 0 || dims[1] == 0 || dims[0] > maxInt || dims[1] > maxInt ||
      dims[0] * dims[1] > maxInt) {
    throw std::out_of_range("pixel mask is not a two-dimensional array of pixels");
  }
  uint64_t elementSize = dataset.dataSize();
  if (elementSize != 1 && elementSize != 2 && elementSize != 4 && elementSize != 8) {
    throw H5Error(-4, "TAMRIX ERROR: UNSUPPORTED DATASIZE FOR PIXEL MASK");
  }
  const uint64_t height = dims[0];
  const uint64_t width = dims[1];
  const uint64_t count = width * height;
  auto pixelMask = std::make_shared<PixelMask>();
  pixelMask->values.reset(new MaskValue[count]);
  MaskValue* mask = pixelMask->values.get();
  // Every byte of the stored mask is written by the read: no need to clear it.
  const uint64_t storedSize = count * elementSize;
  std::unique_ptr<char[]> storedBuffer(new char[storedSize]);
  char* stored = storedBuffer.get();
  readStoredMask(dataset, height, width, elementSize, stored, storedSize);
  bool isSigned = dataset.isSigned();
  switch (elementSize) {
    case 1:
      isSigned ? convertMask<int8_t>(stored, count, mask)
               : convertMask<uint8_t>(stored, count, mask);
      break;
    case 2:
      isSigned ? convertMask<int16_t>(stored, count, mask)
               : convertMask<uint16_t>(stored, count, mask);
      break;
    case 4:
      isSigned ? convertMask<int32_t>(stored, count, mask)
               : convertMask<uint32_t>(stored, count, mask);
      break;
    default:
      isSigned ? convertMask<int64_t>(stored, count, mask)
               : convertMask<uint64_t>(stored, count, mask);
      break;
  }
  const uint64_t groups = (count + kMaskGroup - 1) / kMaskGroup;
  pixelMask->maskedGroups.reset(new uint8_t[groups]);
  for (uint64_t g = 0; g < groups; ++g) {
    uint8_t masked = 0;
    for (uint64_t i = g * kMaskGroup; i < std::min(count, (g + 1) * kMaskGroup); ++i) {
      masked |= mask[i] != 0;
    }
    pixelMask->maskedGroups[g] = masked;
  }
  record->width = static_cast<int>(width);
  record->height = static_cast<int>(height);
  record->pixelMask = pixelMask;
}

void getHeader(int* width, int* height, int* bytes_per_pixel, float* x_pixel_size,
               float* y_pixel_size, int* frame_count) {
  requireOpenFile();
  // The new header is assembled in a copy of record 0 and handed to all
  // records only when every value has been read: a failed call leaves the
  // records as they were.
  H5DataCache header = *records[0];
  const std::string& name = header.masterFileName;

  try {
    header.xPixelSize =
        static_cast<float>(readFloatFromDataset(Dataset(header.masterFile, kXPixelSizePath)));
  } catch (const std::out_of_range&) {
    header.xPixelSize = 0;
  }
  try {
    header.yPixelSize =
        static_cast<float>(readFloatFromDataset(Dataset(header.masterFile, kYPixelSizePath)));
  } catch (const std::out_of_range&) {
    header.yPixelSize = 0;
  }

  try {
    readPixelMask(&header);
  } catch (const std::out_of_range&) {
    throw H5Error(-4, "TAMRIX ERROR: CANNOT READ PIXEL MASK FROM ", name);
  }

  int64_t nImages;
  try {
    nImages = readNonZeroUint(Dataset(header.masterFile, kNImagesPath));
  } catch (const std::out_of_range&) {
    throw H5Error(-4, "TAMRIX ERROR: CANNOT READ N_IMAGES FROM ", name);
  } catch (const H5Error&) {
    throw H5Error(-4, "TAMRIX ERROR: UNSUPPORTED DATATYPE FOR N_IMAGES");
  }

  int64_t nTrigger = 1;
  try {
    nTrigger = readNonZeroUint(Dataset(header.masterFile, kNTriggerPath));
  } catch (const std::out_of_range&) {
    std::cerr << "TAMRIX WARNING: "
                 "/entry/instrument/detector/detectorSpecific/ntrigger not "
                 "found, using ntrigger = 1\n";
    nTrigger = 1;
  } catch (const H5Error&) {
    throw H5Error(-4, "TAMRIX ERROR: UNSUPPORTED DATATYPE FOR N_TRIGGER");
  }

  try {
    setNFramesPerDatasetFromPath(&header, kFirstDataPath);
    header.allFramesInMaster = false;
  } catch (const H5Error&) {
    setNFramesPerDatasetFromPath(&header, kMasterDataPath);
    header.allFramesInMaster = true;
  }

  for (auto& record : records) {
    record->width = header.width;
    record->height = header.height;
    record->bytesPerPixel = header.bytesPerPixel;
    record->nFramesPerDataset = header.nFramesPerDataset;
    record->xPixelSize = header.xPixelSize;
    record->yPixelSize = header.yPixelSize;
    record->allFramesInMaster = header.allFramesInMaster;
    record->pixelMask = header.pixelMask;
  }

  *width = header.width;
  *height = header.height;
  *bytes_per_pixel = header.bytesPerPixel;
  *x_pixel_size = header.xPixelSize;
  *y_pixel_size = header.yPixelSize;
  *frame_count = static_cast<int>(static_cast<uint32_t>(nTrigger) * static_cast<uint32_t>(nImages));
}

// The numbered data dataset: "/entry/data/data_" and at least six digits.
std::string numberedDataPath(uint64_t number) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%06llu", static_cast<unsigned long long>(number));
  return kNumberedDataPrefix + std::string(digits);
}

// Stored pixels to the host's convention, in place: `pixels` holds the
// stored frame in its first count × sizeof(T) bytes. The frame is walked from
// its end backwards, a block at a time: the end is what the decoder wrote
// last, so it is still in the cache when the pass begins.
constexpr uint64_t kConvertBlock = 4096;

// Pixels [begin, end) split into stretches of whole mask groups that hold a
// masked pixel and stretches that hold none; `masked` and `unmasked` are
// called with each stretch in turn.
template <typename Masked, typename Unmasked>
__attribute__((always_inline)) inline void byMaskGroups(const uint8_t* maskedGroups, uint64_t begin,
                                                        uint64_t end, Masked masked,
                                                        Unmasked unmasked) {
  uint64_t i = begin;
  while (i < end) {
    const bool isMasked = maskedGroups[i / kMaskGroup] != 0;
    uint64_t stop = std::min(end, (i / kMaskGroup + 1) * kMaskGroup);
    while (stop < end && (maskedGroups[stop / kMaskGroup] != 0) == isMasked) {
      stop = std::min(end, stop + kMaskGroup);
    }
    if (isMasked) {
      masked(i, stop);
    } else {
      unmasked(i, stop);
    }
    i = stop;
  }
}

// Narrow pixels [begin, end), stored values in `stored`, results to `out`;
// the two do not overlap. The loops are branch-free, so that the compiler
// vectorises them.
template <typename T>
__attribute__((always_inline)) inline void convertNarrowBlock(const T* __restrict stored,
                                                              const PixelMask& mask,
                                                              int* __restrict out, uint64_t begin,
                                                              uint64_t end) {
  constexpr int kAllOnes = static_cast<int>(std::numeric_limits<T>::max());
  const MaskValue* __restrict values = mask.values.get();
  byMaskGroups(
      mask.maskedGroups.get(), begin, end,
      [&](uint64_t from, uint64_t to) {
        for (uint64_t i = from; i < to; ++i) {
          const int v = stored[i - begin];
          const int saturated = v == kAllOnes ? -1 : v;
          out[i - begin] = values[i] != 0 ? values[i] : saturated;
        }
      },
      [&](uint64_t from, uint64_t to) {
        for (uint64_t i = from; i < to; ++i) {
          const int v = stored[i - begin];
          out[i - begin] = v == kAllOnes ? -1 : v;
        }
      });
}

// 4-byte pixels [begin, end), in place.
__attribute__((always_inline)) inline void convertWideBlock(int* pixels, const PixelMask& mask,
                                                            uint64_t begin, uint64_t end) {
  const MaskValue* __restrict values = mask.values.get();
  byMaskGroups(
      mask.maskedGroups.get(), begin, end,
      [&](uint64_t from, uint64_t to) {
        for (uint64_t i = from; i < to; ++i) {
          const int v = pixels[i];
          const int saturated = v | (v >> 31);  // every negative value becomes -1
          pixels[i] = values[i] != 0 ? values[i] : saturated;
        }
      },
      [&](uint64_t from, uint64_t to) {
        for (uint64_t i = from; i < to; ++i) pixels[i] |= pixels[i] >> 31;
      });
}

template <typename T>
__attribute__((always_inline)) inline void convertFrame(int* pixels, const PixelMask& mask,
                                                        uint64_t count) {
  const T* stored = reinterpret_cast<const T*>(pixels);
  uint64_t end = count;
  while (end > 0) {
    const uint64_t begin = end > kConvertBlock ? end - kConvertBlock : 0;
    const uint64_t n = end - begin;
    if (begin >= n) {
      // The block's stored bytes [begin × sizeof(T), end × sizeof(T)) lie
      // wholly below its results [begin × 4, end × 4), and the results lie
      // above every stored byte of the blocks still to come.
      convertNarrowBlock<T>(stored + begin, mask, pixels + begin, begin, end);
    } else {
      // The first block overlaps its results: converted through a copy.
      T block[kConvertBlock];
      std::memcpy(block, stored + begin, n * sizeof(T));
      convertNarrowBlock<T>(block, mask, pixels + begin, begin, end);
    }
    end = begin;
  }
}

// The conversions built for the baseline instruction set and for AVX2; the
// loader picks the one the processor runs.
#define H5TOXDS_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))

H5TOXDS_VECTOR_CLONES void convertWide(int* pixels, const PixelMask& mask, uint64_t begin,
                                       uint64_t end) {
  convertWideBlock(pixels, mask, begin, end);
}

// 4-byte pixels are converted in place as the decoder finishes each part of
// the frame, while that part is still in the cache.
struct WideConversion {
  int* pixels;
  const PixelMask& mask;
  uint64_t converted;

  static void reached(void* context, uint64_t decodedBytes) {
    WideConversion& c = *static_cast<WideConversion*>(context);
    const uint64_t end = decodedBytes / sizeof(int);
    convertWide(c.pixels, c.mask, c.converted, end);
    c.converted = end;
  }
};

H5TOXDS_VECTOR_CLONES void convertFrame16(int* pixels, const PixelMask& mask, uint64_t count) {
  convertFrame<uint16_t>(pixels, mask, count);
}

H5TOXDS_VECTOR_CLONES void convertFrame8(int* pixels, const PixelMask& mask, uint64_t count) {
  convertFrame<uint8_t>(pixels, mask, count);
}

void getData(const int* frame_number, int* pixels) {
  requireOpenFile();
  const int f = *frame_number;
  if (f < 1) throw H5Error(-2, "TAMRIX ERROR: Framenumbers start from 1");
  const H5DataCache& record = *records[static_cast<size_t>(f) % records.size()];
  if (!record.pixelMask) {
    throw H5Error(-2,
                  "TAMRIX ERROR: NO HEADER READ YET, plugin_get_header "
                  "MUST SUCCEED FIRST");
  }
  const uint64_t k = static_cast<uint64_t>(f) - 1;
  const uint64_t n = static_cast<uint64_t>(record.nFramesPerDataset);
  std::string path;
  if (record.allFramesInMaster) {
    if (k >= n) {
      throw H5Error(-2,
                    "TAMRIX ERROR: Not all frames in master but "
                    "data_000001 not available");
    }
    path = kMasterDataPath;
  } else {
    path = numberedDataPath(k / n + 1);
  }
  const uint64_t index = record.allFramesInMaster ? k : k % n;
  const uint64_t count = static_cast<uint64_t>(record.width) * record.height;
  const int bpp = record.bytesPerPixel;
  try {
    Dataset dataset(record.masterFile, path);
    std::vector<uint64_t> dims = dataset.dim();
    if (dims.empty() || index >= dims[0]) throw std::out_of_range("frame_number out of range");
    if (bpp != 1 && bpp != 2 && bpp != 4) {
      throw H5Error(-3, "TAMRIX ERROR: DATATYPE NOT SUPPORTED");
    }
    // One read must give exactly one frame of the series' shape and pixel
    // size: refuse anything else before a byte is written.
    if (dataset.dataSize() != static_cast<uint64_t>(bpp)) {
      throw H5Error(-2, "TAMRIX ERROR: FRAME ", f,
                    " IS STORED WITH " + std::to_string(dataset.dataSize()) +
                        "-BYTE PIXELS, THE SERIES WITH " + std::to_string(bpp));
    }
    std::vector<uint64_t> frameShape = dataset.isChunked() ? dataset.chunkShape() : dims;
    bool oneFrame = frameShape.size() == 3 && frameShape[0] == 1 &&
                    frameShape[1] == static_cast<uint64_t>(record.height) &&
                    frameShape[2] == static_cast<uint64_t>(record.width) &&
                    (dataset.isChunked() || dims[0] == 1);
    if (!oneFrame) {
      throw H5Error(-2, "TAMRIX ERROR: FRAME ", f,
                    " IS NOT STORED AS ONE FRAME OF " + std::to_string(record.width) + " x " +
                        std::to_string(record.height) + " PIXELS PER CHUNK IN " + path);
    }
    if (bpp == 4) {
      WideConversion conversion{pixels, *record.pixelMask, 0};
      dataset.read(reinterpret_cast<char*>(pixels), count * bpp, {index, 0, 0},
                   DecodeProgress{&WideConversion::reached, &conversion});
      return;
    }
    dataset.read(reinterpret_cast<char*>(pixels), count * bpp, {index, 0, 0});
  } catch (const std::out_of_range&) {
    throw H5Error(-2, "TAMRIX ERROR: CANNOT OPEN FRAME ", f);
  }
  const PixelMask& mask = *record.pixelMask;
  if (bpp == 2) {
    convertFrame16(pixels, mask, count);
  } else {
    convertFrame8(pixels, mask, count);
  }
}

}  // namespace

H5TOXDS_EXPORT void plugin_open(const char* file_name, int* info, int* error_flag) {
  writeInfo(info);
  *error_flag = 0;
  try {
    std::cout << "This is tamrix " << kVersion << " (Copyright 2026 the h5toxds developers)"
              << std::endl;
    if (!records.empty()) {
      errorLine("TAMRIX ERROR: CAN ONLY OPEN ONE FILE AT A TIME ");
      *error_flag = -4;
      return;
    }
    records.reserve(kNumberOfRecords);
    std::string name(file_name);
    try {
      H5File masterFile(name);
      for (int i = 0; i < kNumberOfRecords; ++i) {
        records.push_back(std::make_unique<H5DataCache>(name, masterFile));
      }
    } catch (const std::out_of_range&) {
      records.clear();
      errorLine(("TAMRIX ERROR: CANNOT OPEN " + name).c_str());
      *error_flag = -4;
    }
  } catch (...) {
    records.clear();
    try {
      errorLine((std::string("TAMRIX ERROR: CANNOT OPEN ") + (file_name ? file_name : "")).c_str());
    } catch (...) {
    }
    *error_flag = -4;
  }
}

H5TOXDS_EXPORT void plugin_get_header(int* width, int* height, int* bytes_per_pixel,
                                      float* x_pixel_size, float* y_pixel_size, int* frame_count,
                                      int* info, int* error_flag) {
  writeInfo(info);
  guarded(error_flag, -4, "READING THE HEADER", [&]() {
    getHeader(width, height, bytes_per_pixel, x_pixel_size, y_pixel_size, frame_count);
  });
}

H5TOXDS_EXPORT void plugin_get_data(int* frame_number, int* /*unused*/, int* /*unused*/,
                                    int* pixels, int* info, int* error_flag) {
  writeInfo(info);
  guarded(error_flag, -2, "READING A FRAME", [&]() { getData(frame_number, pixels); });
}

H5TOXDS_EXPORT void plugin_close() {
  while (!records.empty()) records.pop_back();
}
