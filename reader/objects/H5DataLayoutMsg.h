// Data layout message (type 8): where a dataset's raw data lie, in the
// message (compact), in one stretch of the file (contiguous) or in chunks
// found through a chunk index (chunked). Versions 1 and 2 (dimensionality
// first, chunks under a version-1 B-tree), 3 (the same, fields by class) and
// 4 (a choice of chunk indexes) are read. The chunk index is built once, as
// a type of its own (reader/indexes/H5ChunkIndex.h), when the message is
// read with the dataset's dataspace; a lookup turns a chunk's coordinates
// into the index's and goes straight to it.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "reader/bytes/H5HeaderMessage.h"
#include "reader/bytes/H5Object.h"
#include "reader/indexes/H5ChunkEntry.h"
#include "reader/indexes/H5ChunkIndex.h"

namespace h5toxds {

// Layout classes, as the message stores them.
namespace LayoutClass {
constexpr uint8_t kCompact = 0;
constexpr uint8_t kContiguous = 1;
constexpr uint8_t kChunked = 2;
constexpr uint8_t kVirtual = 3;
}  // namespace LayoutClass

class H5DataLayoutMsg : public H5Object {
 public:
  // Where stored bytes are: their file address, how many there are (for a
  // filtered chunk, its size as stored) and, for a chunk, the filters skipped
  // for it (bit i set: filter i of the pipeline was not applied).
  struct StoredData {
    uint64_t address = 0;
    uint64_t size = 0;
    uint32_t filterMask = 0;
  };

  // Chunk indexes by the number version-4 messages give them; version-1 to
  // version-3 messages always use a version-1 B-tree, here number 0.
  static constexpr uint8_t kBTreeV1Index = 0;
  static constexpr uint8_t kSingleChunkIndex = 1;
  static constexpr uint8_t kImplicitIndex = 2;
  static constexpr uint8_t kFixedArrayIndex = 3;
  static constexpr uint8_t kExtensibleArrayIndex = 4;
  static constexpr uint8_t kBTreeV2Index = 5;

  H5DataLayoutMsg() = default;
  H5DataLayoutMsg(const H5Bytes& file, uint64_t offset);
  // `bodySize` bounds the fields to the message's own bytes. A version, class
  // or field this reader does not read is Unsupported; fields that run past
  // the message or contradict each other are Damaged.
  explicit H5DataLayoutMsg(const H5Object& view, uint64_t bodySize = kUnknownMessageSize);
  // The message read together with the dataset's dimensions and maximum
  // dimensions (see setDataspace), its chunk index built at once.
  H5DataLayoutMsg(const H5Object& view, uint64_t bodySize, const std::vector<uint64_t>& dims,
                  const std::vector<uint64_t>& maxDims);

  uint8_t version() const;
  uint8_t layoutClass() const;
  bool isChunked() const { return chunked; }
  // Chunk dimensions, one per dataset dimension (without the element size).
  const std::vector<uint64_t>& chunkShape() const { return shape; }
  // Version 4: edge chunks that stick out of the dataset are stored without
  // passing the filter pipeline.
  bool partialEdgeChunksUnfiltered() const;

  // The dataset's dimensions and maximum dimensions (all bits set:
  // unlimited; empty: the same as `dims`), from its dataspace message. The
  // array and implicit indexes number their chunks over the chunk grid of
  // the maximum dimensions, so they need them; chunks outside `dims` are not
  // there. The chunk index is built anew for them.
  void setDataspace(const std::vector<uint64_t>& dims, const std::vector<uint64_t>& maxDims);

  // Replaces the chunk index by a table of every chunk's entry over the
  // dataset's dimensions (H5ChunkTable), read now: lookups then read nothing
  // from the file, so that a message read in full may serve many threads.
  // False, and nothing changed, when the layout is not chunked, the
  // dataspace is not known or the grid is too large for a table. The
  // index's errors are raised.
  bool keepChunkTable();

  // Compact: the data's size; contiguous, versions 3 and 4: the size stored.
  uint64_t dataSize() const;
  // File address of the data of a compact or contiguous layout.
  uint64_t dataAddress() const;
  // Chunked: dimensionality (rank + 1), the bytes of each dimension size,
  // the chunk index (see above) and dimension `i` (the last one is the
  // element size).
  uint8_t chunkDims() const;
  uint8_t dimensionSize() const;
  uint8_t chunkIndexingType() const;
  uint64_t chunkDim(uint64_t i) const;

  // The stored bytes of the data (compact, contiguous; `chunkOffset` is not
  // looked at) or of the chunk whose first element is at `chunkOffset`
  // (element coordinates, one per dimension, each a multiple of the chunk
  // dimension; missing trailing ones are 0, an empty offset is the first
  // chunk). For a chunk the size is its stored size where the index records
  // one, else its full size (chunk dimensions times the element size).
  // Storage never allocated, a chunk the index does not hold and a chunk
  // outside the dataset raise NotFound; stored bytes outside the file are
  // Damaged. `elementSize` (the datatype's) sizes the contiguous data of
  // version-1 and version-2 messages.
  StoredData rawData(uint64_t elementSize, const std::vector<uint64_t>& chunkOffset) const;

 private:
  void parse(uint64_t bodySize);
  void parseFields(uint64_t bodySize);
  void parseOldVersion(uint64_t bodySize);
  void parseChunkedV4(uint64_t bodySize);
  void readChunkDims(uint64_t position, uint64_t width, uint64_t count);
  [[noreturn]] void damaged(const std::string& what) const;
  StoredData storedAt(uint64_t address, uint64_t size) const;
  uint64_t contiguousSize(uint64_t elementSize) const;
  std::vector<uint64_t> scaledOffsets(const std::vector<uint64_t>& chunkOffset) const;
  // Builds the chunk index from the message's fields and the dataspace; an
  // index that cannot be built keeps its error for the lookups.
  void buildIndex();
  const H5ChunkIndex& chunkIndex() const;

  bool chunked = false;
  uint8_t messageVersion = 0;
  uint8_t layout = 0;
  // Field positions in the message.
  uint64_t dataPosition = 0;
  uint64_t sizePosition = 0;
  uint64_t addressPosition = 0;
  uint64_t indexInfoPosition = 0;
  // Contiguous: the address and, in versions 3 and 4, the size stored.
  uint64_t contiguousAddress = kUndefinedAddress;
  uint64_t storedSize = 0;
  // Compact data size.
  uint64_t compactSize = 0;
  // Dimension sizes that versions 1 and 2 store for contiguous data.
  std::vector<uint64_t> storedDims;
  // Chunked.
  std::vector<uint64_t> shape;
  uint64_t chunkElementSize = 0;
  uint64_t chunkBytes = 0;
  uint8_t flags = 0;
  uint8_t indexType = kBTreeV1Index;
  uint8_t dimensionWidth = 0;
  // From the dataspace.
  bool dataspaceSet = false;
  std::vector<uint64_t> dims;
  std::vector<uint64_t> maxDims;
  // Chunked: the index, or why it could not be built.
  std::shared_ptr<const H5ChunkIndex> index;
  std::exception_ptr indexError;
};

}  // namespace h5toxds
