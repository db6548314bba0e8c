// The detector's pixel mask, converted once per header to what frame
// delivery needs: one small value per pixel and, per group of pixels, whether
// any of them is masked.
#pragma once

#include <cstdint>
#include <memory>

#include "dataset/H5File.h"
#include "dataset/LargeRoom.h"

namespace h5toxds {

// A pixel's converted mask value: small, so that the mask costs frame
// delivery a quarter of the memory traffic of the frame's own 32-bit values.
using MaskValue = int8_t;

// Pixels are looked at in groups of this many when it comes to the mask: a
// frame's conversion reads mask values only in groups with a masked pixel.
constexpr uint64_t kMaskGroup = 64;

// The converted pixel mask: one value (0, -1 or -2) per pixel, and for each
// group of kMaskGroup pixels whether any of them is masked; `width` x
// `height` pixels.
struct PixelMask {
  LargeRoom<MaskValue> values;
  std::unique_ptr<uint8_t[]> maskedGroups;
  int width = 0;
  int height = 0;
};

// How a mask's bits are read, by the mask's place. Bit 0 (dead) is -1 in
// both; kDetector: the detector layout's mask (detectorSpecific), bits 1 to 4
// -2, every other bit counted; kNxmx: an NXmx master's mask
// (/entry/instrument/detector/pixel_mask), any other bit of the lower 16 -2,
// bits 16 to 31 alone counted.
enum class MaskBits { kDetector, kNxmx };

class MaskRuns;

// Reads and converts the pixel mask at `path` in `file`, its bits read by
// `bits`; where `runs` is not null, it is set to the mask's runs, found as
// the mask is converted. A mask that is not
// there or cannot be read as a two-dimensional array of pixels raises
// NotFound, as does one holding a value that is not an integer in [0,
// 0xffffffff]; one of an element size other than 1, 2, 4 or 8 bytes, or of a
// type other than an integer or float, raises HostError.
std::shared_ptr<const PixelMask> readPixelMask(const H5File& file, const char* path,
                                               MaskBits bits = MaskBits::kDetector,
                                               std::shared_ptr<const MaskRuns>* runs = nullptr);

// A mask of `width` x `height` pixels of which none is masked.
std::shared_ptr<const PixelMask> noMaskedPixels(int width, int height);

}  // namespace h5toxds
