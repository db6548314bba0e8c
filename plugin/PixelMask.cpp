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
  pixelMask->width = static_cast<int>(width);
  pixelMask->height = static_cast<int>(height);
  return pixelMask;
}
