#include "plugin/PixelMask.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "dataset/Dataset.h"
#include "plugin/H5Error.h"
#include "plugin/MasterLayout.h"

namespace {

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

// Reads the stored mask of `height` x `width` elements into `stored`, which
// holds `storedSize` bytes: the whole two-dimensional box, from contiguous or
// compact storage or from every chunk it touches.
void readStoredMask(const Dataset& dataset, uint64_t height, uint64_t width, char* stored,
                    uint64_t storedSize) {
  if (dataset.dim().size() != 2) {
    throw std::out_of_range("pixel mask is not a two-dimensional array of pixels");
  }
  if (dataset.isChunked()) {
    std::vector<uint64_t> shape = dataset.chunkShape();
    if (shape.size() != 2 || shape[0] == 0 || shape[1] == 0) {
      throw std::out_of_range("pixel mask chunks are not two-dimensional");
    }
    // A chunk is decoded whole: one of more elements than the whole mask (or
    // than 2^24, for a small mask in larger chunks) is refused before it is
    // made; the product is formed without wrapping.
    const uint64_t limit = std::max<uint64_t>(height * width, uint64_t{1} << 24);
    if (shape[0] > limit || shape[1] > limit / shape[0]) {
      throw std::out_of_range("pixel mask chunks are larger than the mask");
    }
  }
  dataset.readRegion({0, 0}, {height, width}, stored, storedSize);
}

}  // namespace

std::shared_ptr<const PixelMask> readPixelMask(const H5File& file) {
  Dataset dataset(file, kPixelMaskPath);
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
  readStoredMask(dataset, height, width, stored, storedSize);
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
  pixelMask->width = static_cast<int>(width);
  pixelMask->height = static_cast<int>(height);
  return pixelMask;
}
