#include "reader/bytes/FileImage.h"

#include <algorithm>
#include <string>

#include "reader/bytes/FileDescriptor.h"
#include "reader/bytes/MetadataOverlay.h"
#include "reader/bytes/ReaderError.h"

namespace h5toxds {

namespace {

// Extents are whole granules of the file: the structures of one walk lie
// close together, and a granule read once serves the fields around it.
constexpr uint64_t kGranule = 8192;

}  // namespace

FileImage::FileImage(std::shared_ptr<const FileDescriptor> file, uint64_t start, uint64_t size,
                     std::shared_ptr<const MetadataOverlay> keptMetadata)
    : descriptor(std::move(file)), overlay(std::move(keptMetadata)), base(start), fileSize(size) {}

const char* FileImage::bytes(uint64_t position, uint64_t length) const {
  // The caller has checked that the range lies inside size().
  const uint64_t end = position + length;
  if (lastHit < extents.size()) {
    const Extent& hit = extents[lastHit];
    if (hit.begin <= position && end <= hit.end) return hit.bytes.get() + (position - hit.begin);
  }
  for (size_t i = 0; i < extents.size(); ++i) {
    const Extent& extent = extents[i];
    if (extent.begin <= position && end <= extent.end) {
      lastHit = i;
      return extent.bytes.get() + (position - extent.begin);
    }
  }
  const Extent& loaded = load(position, end);
  return loaded.bytes.get() + (position - loaded.begin);
}

const FileImage::Extent& FileImage::load(uint64_t begin, uint64_t end) const {
  // A new extent covers the whole range asked for, so that every structure
  // is contiguous in one extent; it may repeat bytes of others.
  Extent extent;
  extent.begin = begin / kGranule * kGranule;
  extent.end = std::min(fileSize, (end + kGranule - 1) / kGranule * kGranule);
  if (extent.end < end) extent.end = end;
  const uint64_t length = extent.end - extent.begin;
  extent.bytes.reset(new char[length == 0 ? 1 : length]);
  descriptor->readExactly(base + extent.begin, length, extent.bytes.get());
  if (overlay) overlay->patch(extent.begin, length, extent.bytes.get());
  extents.push_back(std::move(extent));
  lastHit = extents.size() - 1;
  return extents.back();
}

void FileImage::readInto(uint64_t position, uint64_t length, char* out) const {
  if (position > fileSize || length > fileSize - position) {
    throw BeyondFileEnd(damagedAt(std::to_string(length) + " bytes of data", position) +
                        " lie outside the file of " + std::to_string(fileSize) + " bytes");
  }
  descriptor->readExactly(base + position, length, out);
  if (overlay) overlay->patch(position, length, out);
}

}  // namespace h5toxds
