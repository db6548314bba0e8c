#include "dataset/Dataset.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "dataset/CallBuffers.h"
#include "dataset/DiagnosticLine.h"
#include "dataset/RegionRuns.h"
#include "reader/bytes/MessageType.h"
#include "reader/bytes/ReaderError.h"
#include "reader/groups/H5Path.h"
#include "reader/groups/H5Superblock.h"
#include "reader/groups/ResolvedPath.h"
#include "reader/objects/FilterDescription.h"
#include "reader/objects/H5DataspaceMsg.h"
#include "reader/objects/H5DatatypeMsg.h"
#include "reader/objects/H5FilterMsg.h"
#include "reader/objects/ObjectAttributes.h"

namespace {

// Chunks are decoded into a buffer of the call's own when the box is not one
// whole chunk: the chunk's size comes from the file, so chunks above this
// size, or above both kScratchFloor and kScratchPerBoxByte times the box, are
// refused before any is made.
constexpr uint64_t kMaxChunkBytes = uint64_t{1} << 30;
constexpr uint64_t kScratchFloor = uint64_t{16} << 20;
constexpr uint64_t kScratchPerBoxByte = 256;

// A filter mask that skips every filter.
constexpr uint32_t kAllFiltersSkipped = ~uint32_t{0};

std::string decimal(uint64_t value) {
  return std::to_string(value);
}

std::string joined(const std::vector<uint64_t>& values, const char* separator) {
  std::string text;
  for (uint64_t v : values) text += (text.empty() ? "" : separator) + decimal(v);
  return text;
}

// elementSize x the product of `extents`, or false when it wraps.
bool byteCount(uint64_t elementSize, const std::vector<uint64_t>& extents, uint64_t& bytes) {
  bytes = elementSize;
  for (uint64_t extent : extents) {
    if (extent != 0 && bytes > UINT64_MAX / extent) return false;
    bytes *= extent;
  }
  return true;
}

// External links that lead on to further external links; a longer chain is
// taken as a cycle.
constexpr int kMaxExternalLinks = 16;

}  // namespace

Dataset::Dataset() = default;

Dataset::Dataset(const H5File& holding, const std::string& path, bool sayWhy)
    : file(holding.reopened()) {
  try {
    ResolvedPath resolved = H5Superblock(file.bytes()).resolve(H5Path(path));
    int followed = 0;
    while (resolved.externalFile) {
      if (++followed > kMaxExternalLinks) {
        throw Unsupported("external links lead through more than " +
                          std::to_string(kMaxExternalLinks) + " files");
      }
      std::string name = resolved.externalFile->fileName;
      if (name.empty() || name[0] != '/') name = file.fileDir() + "/" + name;
      file = H5File(name, sayWhy);
      ResolvedPath next = H5Superblock(file.bytes()).resolve(resolved.externalFile->path);
      resolved = std::move(next);
    }
    header = resolved.objectHeader;
  } catch (const std::exception& error) {
    // Every failure counts as "no such dataset" for the caller, with the same
    // message; the failure itself (Damaged, Unsupported, ...) stays nested
    // inside for whoever wants it (std::rethrow_if_nested).
    if (sayWhy) writeDiagnosticLine(std::string("exception during path resolve: ") + error.what());
    std::throw_with_nested(NotFound(error.what()));
  }
  readDescriptionMessages();
}

void Dataset::readDescriptionMessages() {
  std::vector<uint64_t> maxDimensions;
  for (int i = 0; i < header.numberOfMessages(); ++i) {
    H5HeaderMessage message = header.headerMessage(i);
    switch (message.type) {
      case MessageType::kDataspace: {
        H5DataspaceMsg dataspace(message, message.size);
        dimensions.clear();
        maxDimensions.clear();
        for (uint64_t j = 0; j < dataspace.rank(); ++j) {
          dimensions.push_back(dataspace.dim(j));
          maxDimensions.push_back(dataspace.maxDims() ? dataspace.maxDim(j) : dataspace.dim(j));
        }
        break;
      }
      case MessageType::kDatatype: {
        H5DatatypeMsg datatype(message);
        elementSize = datatype.dataSize();
        typeId = datatype.typeId();
        signedType = datatype.isSigned();
        numberType = datatype.storedType();
        break;
      }
      case MessageType::kDataLayout:
        layout = H5DataLayoutMsg(message, message.size);
        break;
      case MessageType::kFilterPipeline: {
        H5FilterMsg filters(message, message.size);
        pipeline.clear();
        for (int j = 0; j < filters.nFilters(); ++j) {
          pipeline.push_back(
              FilterDescription{filters.filterId(j), filters.filterName(j), filters.clientData(j)});
        }
        filterId = pipeline.size() == 1 ? pipeline[0].id : -1;
        break;
      }
      default:
        break;
    }
  }
  layout.setDataspace(dimensions, maxDimensions);
}

std::optional<int64_t> Dataset::integerAttribute(const std::string& name) const {
  const std::optional<H5AttributeMsg> attribute = ObjectAttributes::find(header, name);
  if (!attribute) return std::nullopt;
  return attribute->integerValue();
}

uint64_t Dataset::chunkDataSize() const {
  uint64_t size = elementSize;
  for (uint64_t extent : layout.isChunked() ? layout.chunkShape() : dimensions) size *= extent;
  return size;
}

uint64_t Dataset::chunkBytes() const {
  const std::vector<uint64_t> shape = layout.chunkShape();
  uint64_t bytes = 0;
  if (shape.size() != dimensions.size()) {
    throw Damaged("damaged data: chunks of rank " + decimal(shape.size()) +
                  " in a dataset of rank " + decimal(dimensions.size()));
  }
  if (std::find(shape.begin(), shape.end(), 0) != shape.end() ||
      !byteCount(elementSize, shape, bytes)) {
    throw Damaged("damaged data: chunk shape " + joined(shape, " x ") + " of " +
                  decimal(elementSize) + "-byte elements");
  }
  return bytes;
}

void Dataset::readChunk(const std::vector<uint64_t>& origin, ChunkPipeline& chunkPipeline,
                        char* out, uint64_t bytes, const DecodeProgress& progress) const {
  const H5DataLayoutMsg::StoredData data = layout.getRawData(elementSize, origin);
  uint32_t mask = data.filterMask;
  if (layout.partialEdgeChunksUnfiltered()) {
    const std::vector<uint64_t> shape = layout.chunkShape();
    for (size_t d = 0; d < origin.size() && d < shape.size() && d < dimensions.size(); ++d) {
      if (origin[d] + shape[d] > dimensions[d]) mask = kAllFiltersSkipped;
    }
  }
  if (chunkPipeline.skipsAll(mask)) {
    if (data.size != bytes) {
      throw Damaged("damaged data: unfiltered chunk at " + joined(origin, ",") + " stores " +
                    decimal(data.size) + " bytes, the chunk holds " + decimal(bytes));
    }
    file.readStored(data.address, bytes, out);
    progress(bytes);
    return;
  }
  // Read once, straight from the file: no byte of it is kept past the call.
  // The stored size comes from the chunk index: no more than the file holds.
  if (data.size > file.fileSize()) {
    throw Damaged("damaged data: chunk at " + joined(origin, ",") + " of " + decimal(data.size) +
                  " stored bytes in a file of " + decimal(file.fileSize()));
  }
  const CallBuffer stored(BufferUse::kStoredBytes, data.size);
  file.readStored(data.address, data.size, stored.get());
  chunkPipeline.decode(stored.get(), data.size, mask, out, bytes, progress);
}

void Dataset::read(char* out, uint64_t outSize, const std::vector<uint64_t>& chunkOffset,
                   const DecodeProgress& progress) const {
  uint64_t n = chunkDataSize();
  if (n > outSize) {
    throw Unsupported("cannot read " + std::to_string(n) + " bytes into a buffer of " +
                      std::to_string(outSize) + " bytes");
  }
  if (!layout.isChunked()) {
    readRegion(std::vector<uint64_t>(dimensions.size(), 0), dimensions, out, outSize, progress);
    return;
  }
  ChunkPipeline chunkPipeline(pipeline);
  readChunk(chunkOffset, chunkPipeline, out, n, progress);
}

void Dataset::readRegion(const std::vector<uint64_t>& start, const std::vector<uint64_t>& count,
                         char* out, uint64_t outSize, const DecodeProgress& progress) const {
  const size_t rank = dimensions.size();
  if (start.size() != rank || count.size() != rank) {
    throw Unsupported("cannot read a region of rank " + decimal(start.size()) + " (" +
                      decimal(count.size()) + " counts) from a dataset of rank " + decimal(rank));
  }
  for (size_t d = 0; d < rank; ++d) {
    if (start[d] > dimensions[d] || count[d] > dimensions[d] - start[d]) {
      throw NotFound("region of " + joined(count, " x ") + " elements at " + joined(start, ",") +
                     " lies outside the dataset's " + joined(dimensions, " x ") + " elements");
    }
  }
  uint64_t boxBytes = 0;
  if (!byteCount(elementSize, count, boxBytes)) {
    throw Unsupported("cannot read a region of " + joined(count, " x ") + " elements of " +
                      decimal(elementSize) + " bytes: its size exceeds 64 bits");
  }
  if (boxBytes > outSize) {
    throw Unsupported("cannot read " + decimal(boxBytes) + " bytes into a buffer of " +
                      decimal(outSize) + " bytes");
  }
  if (boxBytes == 0) return;
  if (layout.isChunked()) {
    readChunkedRegion(start, count, boxBytes, out, progress);
    return;
  }
  readStoredRegion(start, count, out);
  progress(boxBytes);
}

void Dataset::readChunkedRegion(const std::vector<uint64_t>& start,
                                const std::vector<uint64_t>& count, uint64_t boxBytes, char* out,
                                const DecodeProgress& progress) const {
  const uint64_t bytes = chunkBytes();
  const std::vector<uint64_t> shape = layout.chunkShape();
  const size_t rank = shape.size();
  ChunkPipeline chunkPipeline(pipeline);
  bool oneChunk = true;
  for (size_t d = 0; d < rank; ++d) oneChunk &= start[d] % shape[d] == 0 && count[d] == shape[d];
  if (oneChunk) {
    readChunk(start, chunkPipeline, out, bytes, progress);
    return;
  }
  if (bytes > kMaxChunkBytes || (bytes > kScratchFloor && bytes / kScratchPerBoxByte > boxBytes)) {
    throw Unsupported("chunks of " + joined(shape, " x ") + " elements (" + decimal(bytes) +
                      " bytes) are too large to read " + decimal(boxBytes) + " bytes from");
  }
  const CallBuffer chunk(BufferUse::kChunk, bytes);
  std::vector<uint64_t> end(rank), first(rank), last(rank), position(rank), origin(rank);
  for (size_t d = 0; d < rank; ++d) {
    end[d] = start[d] + count[d];
    first[d] = start[d] / shape[d];
    last[d] = (end[d] - 1) / shape[d];
  }
  position = first;
  std::vector<uint64_t> lo(rank), hi(rank);
  for (;;) {
    for (size_t d = 0; d < rank; ++d) {
      origin[d] = position[d] * shape[d];
      lo[d] = std::max(start[d], origin[d]);
      hi[d] = std::min(end[d], origin[d] + shape[d]);
    }
    readChunk(origin, chunkPipeline, chunk.get(), bytes, {});
    forEachRun(lo, hi, ArrayPlacement{origin, shape}, ArrayPlacement{start, count},
               [&](uint64_t from, uint64_t to, uint64_t elements) {
                 std::memcpy(out + to * elementSize, chunk.get() + from * elementSize,
                             elements * elementSize);
               });
    size_t d = rank;
    while (d > 0 && ++position[d - 1] > last[d - 1]) {
      position[d - 1] = first[d - 1];
      --d;
    }
    if (d == 0) break;
  }
  progress(boxBytes);
}

void Dataset::readStoredRegion(const std::vector<uint64_t>& start,
                               const std::vector<uint64_t>& count, char* out) const {
  const H5DataLayoutMsg::StoredData data = layout.getRawData(elementSize, {});
  uint64_t total = 0;
  if (!byteCount(elementSize, dimensions, total) || data.size != total) {
    throw Damaged("damaged data: storage of " + decimal(data.size) + " bytes for " +
                  joined(dimensions, " x ") + " elements of " + decimal(elementSize) + " bytes");
  }
  const std::vector<uint64_t> origin(dimensions.size(), 0);
  std::vector<uint64_t> end(start.size());
  for (size_t d = 0; d < start.size(); ++d) end[d] = start[d] + count[d];
  forEachRun(start, end, ArrayPlacement{origin, dimensions}, ArrayPlacement{start, count},
             [&](uint64_t from, uint64_t to, uint64_t elements) {
               file.readStored(data.address + from * elementSize, elements * elementSize,
                               out + to * elementSize);
             });
}
