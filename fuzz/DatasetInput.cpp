#include "fuzz/DatasetInput.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "dataset/Dataset.h"
#include "dataset/H5File.h"
#include "fuzz/InputParts.h"
#include "fuzz/ScratchDir.h"

using namespace h5toxds;

namespace fuzz {

namespace {

// The paths the plug-in reads, and the root and a group.
const char* const kFixedPaths[] = {
    "/",
    "/entry",
    "/entry/data/data",
    "/entry/data/data_000001",
    "/entry/instrument/detector/detectorSpecific/pixel_mask",
    "/entry/instrument/detector/detectorSpecific/nimages",
    "/entry/instrument/detector/x_pixel_size",
};
constexpr size_t kMaxExtraPaths = 8;
// Datasets whose chunk or whole data is larger are described, not read.
constexpr uint64_t kMaxReadBytes = 64ull << 20;
constexpr int kMaxChunksRead = 4;

// The offsets of the first chunks in storage order, or none when the chunk
// shape does not fit the dimensions.
std::vector<std::vector<uint64_t>> firstChunkOffsets(const std::vector<uint64_t>& dims,
                                                     const std::vector<uint64_t>& shape) {
  std::vector<std::vector<uint64_t>> offsets;
  if (dims.size() != shape.size()) return offsets;
  std::vector<uint64_t> counts(dims.size());
  for (size_t i = 0; i < dims.size(); ++i) {
    if (shape[i] == 0 || dims[i] == 0) return offsets;
    counts[i] = dims[i] / shape[i] + (dims[i] % shape[i] != 0);
  }
  std::vector<uint64_t> index(dims.size(), 0);
  for (int n = 0; n < kMaxChunksRead; ++n) {
    std::vector<uint64_t> offset(dims.size());
    for (size_t i = 0; i < dims.size(); ++i) offset[i] = index[i] * shape[i];
    offsets.push_back(offset);
    size_t i = dims.size();
    while (i > 0 && ++index[i - 1] == counts[i - 1]) index[--i] = 0;
    if (i == 0) break;
  }
  return offsets;
}

void readOnce(const Dataset& dataset, char* out, uint64_t size,
              const std::vector<uint64_t>& offset) {
  try {
    dataset.read(out, size, offset);
  } catch (const std::exception&) {
  }
}

void exercise(const Dataset& dataset) {
  dataset.dataTypeId();
  dataset.isSigned();
  dataset.filter();
  std::vector<uint64_t> dims = dataset.dim();
  std::vector<uint64_t> shape = dataset.chunkShape();
  uint64_t size = dataset.chunkDataSize();
  if (size > kMaxReadBytes) return;
  // Exactly the size asked for, so that any write past it is seen.
  std::unique_ptr<char[]> buffer(new char[size == 0 ? 1 : size]);
  readOnce(dataset, buffer.get(), size, {});
  if (!dataset.isChunked()) return;
  for (const std::vector<uint64_t>& offset : firstChunkOffsets(dims, shape)) {
    readOnce(dataset, buffer.get(), size, offset);
  }
  // A buffer one byte short must be refused before anything is written.
  if (size > 0) readOnce(dataset, buffer.get(), size - 1, std::vector<uint64_t>(dims.size(), 0));
}

}  // namespace

void runDatasetInput(const uint8_t* data, size_t size) {
  std::vector<Part> parts = splitAt(data, size, kPathsMarker, 2);
  std::vector<std::string> paths(std::begin(kFixedPaths), std::end(kFixedPaths));
  if (parts.size() == 2) {
    std::string name;
    Part rest = parts[1];
    while (rest.size > 0 && paths.size() < std::size(kFixedPaths) + kMaxExtraPaths) {
      splitName(rest, name, rest);
      if (!name.empty()) paths.push_back(name);
    }
  }

  ScratchDir& scratch = ScratchDir::get();
  QuietStreams quiet;
  try {
    H5File file(scratch.write("input.h5", parts[0].data, parts[0].size));
    for (const std::string& path : paths) {
      try {
        exercise(Dataset(file, path));
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception&) {
  }
  scratch.clear();
}

}  // namespace fuzz
