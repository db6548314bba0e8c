// The chunk index of one chunked dataset, as a type per index: a version-1
// B-tree, a single chunk, an implicit index, a fixed array, an extensible
// array or a version-2 B-tree, chosen once from the data layout message and
// built when the dataset is opened (the index's header read and checked
// then), or a table of every chunk's entry held in memory. A lookup goes
// straight to the index it was built as.
//
// Indexes read from a file read their nodes and blocks through the file's
// image, which belongs to one thread; a table (H5ChunkTable) reads nothing
// and may be shared by any number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "reader/bytes/H5Object.h"
#include "reader/indexes/H5ChunkEntry.h"

namespace h5toxds {

// What a data layout message says about its chunk index, and the dataset's
// extent the array and implicit indexes number their chunks over.
struct ChunkIndexSetup {
  // The index's number as version-4 messages give it (0: a version-1
  // B-tree, as versions 1 to 3 always use).
  uint8_t type = 0;
  // The index's address (the chunk's own for a single chunk, the first
  // chunk's for an implicit index).
  uint64_t address = kUndefinedAddress;
  H5Bytes file;
  // Chunk dimensions and the bytes of one whole chunk.
  std::vector<uint64_t> shape;
  uint64_t chunkBytes = 0;
  // A single filtered chunk: its stored size and filter mask.
  bool singleFiltered = false;
  uint64_t singleSize = 0;
  uint32_t singleFilterMask = 0;
  // The dataset's dimensions and maximum dimensions, once known.
  bool dataspaceKnown = false;
  std::vector<uint64_t> dims;
  std::vector<uint64_t> maxDims;
  // Beginning of the lines that name damage ("damaged data: data layout
  // message at position N").
  std::string where;
};

class H5ChunkIndex {
 public:
  virtual ~H5ChunkIndex() = default;
  H5ChunkIndex(const H5ChunkIndex&) = delete;
  H5ChunkIndex& operator=(const H5ChunkIndex&) = delete;

  // The index `setup` describes, its header read now. An index type not read
  // here is refused with Unsupported when a chunk is looked up; so are the
  // array and implicit indexes while the dataspace is not known.
  static std::unique_ptr<const H5ChunkIndex> build(const ChunkIndexSetup& setup);

  // The entry of the chunk at chunk-grid coordinates `scaled` (one per
  // dimension); unallocated (undefined address) where the index holds none.
  virtual H5ChunkEntry find(const std::vector<uint64_t>& scaled) const = 0;

  // Whether entries record their stored size; else every chunk is stored in
  // the whole chunk's size.
  bool recordsSize() const { return sized; }

 protected:
  explicit H5ChunkIndex(bool recordsSizes) : sized(recordsSizes) {}

 private:
  bool sized;
};

// Every chunk's entry of a dataset's chunk grid over its dimensions, read
// once from another index and held in memory: nothing is read from the file
// by a lookup, so the table may be used from many threads at once.
class H5ChunkTable : public H5ChunkIndex {
 public:
  // At most this many chunks are kept in a table.
  static constexpr uint64_t kMaxChunks = uint64_t{1} << 20;

  // The table of the chunks of `index` over the grid of `dims` in chunks of
  // `shape`; null when the grid holds more than kMaxChunks chunks. The
  // index's own errors are raised.
  static std::unique_ptr<const H5ChunkTable> read(const H5ChunkIndex& index,
                                                  const std::vector<uint64_t>& shape,
                                                  const std::vector<uint64_t>& dims);

  H5ChunkEntry find(const std::vector<uint64_t>& scaled) const override;

 private:
  H5ChunkTable(bool recordsSizes, std::vector<uint64_t> grid, std::vector<H5ChunkEntry> entries);

  std::vector<uint64_t> grid;
  std::vector<H5ChunkEntry> entries;
};

}  // namespace h5toxds
