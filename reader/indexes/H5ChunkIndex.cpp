/*
 * Turns the chunk index a data layout message describes into an object that tells where a chunk
 * lies from its chunk-grid coordinates. H5ChunkIndex::build picks the implementation by index
 * number; for the two arrays and the version-2 B-tree it also creates the header object, provided
 * the address is defined. A lookup then searches a tree by coordinates or, for the implicit index
 * and the arrays, flattens the coordinates to one number with linearChunkIndex. H5ChunkTable::read
 * runs such lookups once over a whole grid and keeps the entries in C order.
 */
#include "reader/indexes/H5ChunkIndex.h"

#include <optional>
#include <string>
#include <utility>

#include "reader/bytes/NumberText.h"
#include "reader/bytes/ReaderError.h"
#include "reader/indexes/H5BTreeVersion2.h"
#include "reader/indexes/H5ChunkBTreeV1.h"
#include "reader/indexes/H5ExtensibleArrayHeader.h"
#include "reader/indexes/H5FixedArrayHeader.h"

namespace h5toxds {

namespace {

// Index numbers of version-4 data layout messages (0: version-1 B-tree).
constexpr uint8_t kBTreeV1Index = 0;
constexpr uint8_t kSingleChunkIndex = 1;
constexpr uint8_t kImplicitIndex = 2;
constexpr uint8_t kFixedArrayIndex = 3;
constexpr uint8_t kExtensibleArrayIndex = 4;
constexpr uint8_t kBTreeV2Index = 5;

// Array index client ids and version-2 B-tree record types of filtered
// chunks, whose entries hold their stored size.
constexpr uint8_t kFilteredArrayClient = 1;
constexpr uint8_t kFilteredChunkRecords = 11;

// Returns false on overflow, when `product` already holds the wrapped result; a caller must then
// drop the value, as those here do by throwing or returning null.
bool multiplyInto(uint64_t& product, uint64_t factor) {
  return !__builtin_mul_overflow(product, factor, &product);
}

[[noreturn]] void damaged(const ChunkIndexSetup& setup, const std::string& what) {
  throw Damaged(setup.where + " " + what);
}

// C order over the chunk grid of the maximum dimensions, with dimension
// `slowest` moved to the front; the extent of the front dimension does not
// count, so it may be unlimited.
uint64_t linearChunkIndex(const ChunkIndexSetup& setup, const std::vector<uint64_t>& scaled,
                          uint64_t slowest) {
  // `order` lists the slowest dimension first and the others in their own order. With maximum
  // sizes {20, unlimited}, chunks of {10, 10} and `slowest` 1, the chunk at {1, 3} starts from 3;
  // dimension 0 has 2 chunks, which gives 3 * 2 + 1 = 7.
  std::vector<uint64_t> order{slowest};
  for (uint64_t d = 0; d < scaled.size(); ++d) {
    if (d != slowest) order.push_back(d);
  }
  uint64_t index = scaled[slowest];
  for (size_t i = 1; i < order.size(); ++i) {
    const uint64_t d = order[i];
    const uint64_t extent = setup.maxDims[d];
    // A dimension behind the front one acts as a multiplier, so its maximum must be finite; a
    // maximum below the current size could give two chunks the same number.
    if (extent == kUnlimitedDimension || extent < setup.dims[d]) {
      damaged(setup, "chunk grid: dimension " + decimal(d) + " of maximum size " + decimal(extent) +
                         " for a size of " + decimal(setup.dims[d]));
    }
    // Rounds up without forming extent + shape - 1, which could wrap: a maximum of 25 in chunks of
    // 10 counts 3.
    const uint64_t count = extent / setup.shape[d] + (extent % setup.shape[d] != 0 ? 1 : 0);
    if (!multiplyInto(index, count) || __builtin_add_overflow(index, scaled[d], &index)) {
      damaged(setup, "chunk grid: chunk index beyond 2^64");
    }
  }
  return index;
}

// An index whose type is not read here, or one that needs the dataspace
// before it is known: refused at every lookup.
class RefusedIndex : public H5ChunkIndex {
 public:
  explicit RefusedIndex(std::string reason) : H5ChunkIndex(false), why(std::move(reason)) {}
  H5ChunkEntry find(const std::vector<uint64_t>&) const override { throw Unsupported(why); }

 private:
  std::string why;
};

class BTreeV1Index : public H5ChunkIndex {
 public:
  explicit BTreeV1Index(const ChunkIndexSetup& setup)
      : H5ChunkIndex(true), shape(setup.shape), tree(setup.file, setup.address) {
    // The tree object is made even for an undefined address; this flag keeps `find` from searching
    // it then.
    allocated = setup.address != kUndefinedAddress;
  }
  H5ChunkEntry find(const std::vector<uint64_t>& scaled) const override {
    if (!allocated) return H5ChunkEntry{};
    // Keys in elements, with the element dimension's offset 0 at the end.
    std::vector<uint64_t> key(scaled.size() + 1, 0);
    // Grid coordinates become element offsets: {2, 1} in chunks of {10, 20} looks up the key {20,
    // 20, 0}.
    for (size_t d = 0; d < scaled.size(); ++d) key[d] = scaled[d] * shape[d];
    return tree.find(key);
  }

 private:
  std::vector<uint64_t> shape;
  H5ChunkBTreeV1 tree;
  bool allocated = false;
};

class SingleChunkIndex : public H5ChunkIndex {
 public:
  explicit SingleChunkIndex(const ChunkIndexSetup& setup) : H5ChunkIndex(setup.singleFiltered) {
    // An undefined address is stored as it is and by itself makes the entry unallocated. Size and
    // mask stay 0 for an unfiltered chunk.
    entry.address = setup.address;
    if (setup.singleFiltered) {
      entry.size = setup.singleSize;
      entry.filterMask = setup.singleFilterMask;
    }
  }
  H5ChunkEntry find(const std::vector<uint64_t>& scaled) const override {
    // The one chunk sits at all-zero coordinates; other places yield an unallocated entry, not an
    // error.
    for (uint64_t s : scaled) {
      if (s != 0) return H5ChunkEntry{};
    }
    return entry;
  }

 private:
  H5ChunkEntry entry;
};

class ImplicitIndex : public H5ChunkIndex {
 public:
  explicit ImplicitIndex(const ChunkIndexSetup& described)
      : H5ChunkIndex(false), setup(described) {}
  H5ChunkEntry find(const std::vector<uint64_t>& scaled) const override {
    H5ChunkEntry entry;
    if (setup.address == kUndefinedAddress) return entry;
    // Nothing is recorded per chunk, so the address is computed: chunk number 7 of 400 bytes each,
    // counted from address 2048, lies at 7 * 400 + 2048 = 4848.
    uint64_t position = linearChunkIndex(setup, scaled, 0);
    if (!multiplyInto(position, setup.chunkBytes) ||
        __builtin_add_overflow(position, setup.address, &entry.address)) {
      damaged(setup, "implicit index: chunk address beyond 2^64");
    }
    return entry;
  }

 private:
  ChunkIndexSetup setup;
};

class FixedArrayIndex : public H5ChunkIndex {
 public:
  // The base class is initialised first, so it sees the client id before `read` is moved into
  // `header`. Without a header `recordsSize` is false and each lookup gives an unallocated entry.
  FixedArrayIndex(const ChunkIndexSetup& described, std::optional<H5FixedArrayHeader> read)
      : H5ChunkIndex(read && read->clientId() == kFilteredArrayClient),
        setup(described),
        header(std::move(read)) {}
  H5ChunkEntry find(const std::vector<uint64_t>& scaled) const override {
    if (!header) return H5ChunkEntry{};
    return header->entry(linearChunkIndex(setup, scaled, 0));
  }

 private:
  ChunkIndexSetup setup;
  std::optional<H5FixedArrayHeader> header;
};

class ExtensibleArrayIndex : public H5ChunkIndex {
 public:
  ExtensibleArrayIndex(const ChunkIndexSetup& described,
                       std::optional<H5ExtensibleArrayHeader> read)
      : H5ChunkIndex(read && read->clientId() == kFilteredArrayClient),
        setup(described),
        header(std::move(read)) {}
  H5ChunkEntry find(const std::vector<uint64_t>& scaled) const override {
    if (!header) return H5ChunkEntry{};
    return header->entry(linearChunkIndex(setup, scaled, unlimitedDimension()));
  }

 private:
  // Without an unlimited dimension the result is 0, which leaves plain C order. A single unlimited
  // one goes to the front, so growth along it adds chunk numbers at the end and keeps the existing
  // ones. With two, one would be left as a multiplier without a finite size.
  uint64_t unlimitedDimension() const {
    uint64_t found = 0;
    uint64_t count = 0;
    for (uint64_t d = 0; d < setup.maxDims.size(); ++d) {
      if (setup.maxDims[d] == kUnlimitedDimension) {
        found = d;
        ++count;
      }
    }
    if (count > 1) {
      damaged(setup, "has an extensible array index for a dataset of " + decimal(count) +
                         " unlimited dimensions");
    }
    return found;
  }

  ChunkIndexSetup setup;
  std::optional<H5ExtensibleArrayHeader> header;
};

class BTreeV2Index : public H5ChunkIndex {
 public:
  explicit BTreeV2Index(std::optional<H5BTreeVersion2> read)
      : H5ChunkIndex(read && read->recordType() == kFilteredChunkRecords), tree(std::move(read)) {}
  H5ChunkEntry find(const std::vector<uint64_t>& scaled) const override {
    if (!tree) return H5ChunkEntry{};
    // Passes the grid coordinates as they are, unlike the version-1 tree, whose keys are in
    // elements.
    return tree->chunkByOffset(scaled);
  }

 private:
  std::optional<H5BTreeVersion2> tree;
};

std::string needsDataspace(const char* index) {
  return std::string("chunks of ") + index +
         " are found from the dataset's dimensions, which are not known here";
}

}  // namespace

std::unique_ptr<const H5ChunkIndex> H5ChunkIndex::build(const ChunkIndexSetup& setup) {
  // An undefined address leaves the optional header or tree below empty, so nothing is read at it
  // and lookups report unallocated chunks.
  const bool written = setup.address != kUndefinedAddress;
  switch (setup.type) {
    case kBTreeV1Index:
      return std::make_unique<BTreeV1Index>(setup);
    case kSingleChunkIndex:
      return std::make_unique<SingleChunkIndex>(setup);
    case kImplicitIndex:
      if (!setup.dataspaceKnown)
        return std::make_unique<RefusedIndex>(needsDataspace("an implicit index"));
      return std::make_unique<ImplicitIndex>(setup);
    case kFixedArrayIndex: {
      // Refused ahead of the header, even for an array without an address: a chunk's number cannot
      // be computed without the maximum dimensions.
      if (!setup.dataspaceKnown) {
        return std::make_unique<RefusedIndex>(needsDataspace("a fixed array index"));
      }
      std::optional<H5FixedArrayHeader> header;
      if (written) header.emplace(setup.file, setup.address);
      return std::make_unique<FixedArrayIndex>(setup, std::move(header));
    }
    case kExtensibleArrayIndex: {
      if (!setup.dataspaceKnown) {
        return std::make_unique<RefusedIndex>(needsDataspace("an extensible array index"));
      }
      std::optional<H5ExtensibleArrayHeader> header;
      if (written) header.emplace(setup.file, setup.address);
      return std::make_unique<ExtensibleArrayIndex>(setup, std::move(header));
    }
    case kBTreeV2Index: {
      // Needs no dataspace, since the lookup goes by coordinates and not by a number derived from
      // the dimensions.
      std::optional<H5BTreeVersion2> tree;
      if (written) tree.emplace(setup.file, setup.address);
      return std::make_unique<BTreeV2Index>(std::move(tree));
    }
    default:
      return std::make_unique<RefusedIndex>("chunk indexing type " + decimal(setup.type) +
                                            " not supported.");
  }
}

H5ChunkTable::H5ChunkTable(bool recordsSizes, std::vector<uint64_t> gridExtents,
                           std::vector<H5ChunkEntry> chunkEntries)
    : H5ChunkIndex(recordsSizes), grid(std::move(gridExtents)), entries(std::move(chunkEntries)) {}

std::unique_ptr<const H5ChunkTable> H5ChunkTable::read(const H5ChunkIndex& index,
                                                       const std::vector<uint64_t>& shape,
                                                       const std::vector<uint64_t>& dims) {
  // Null also answers ranks that differ, an empty shape and, below, a zero chunk size.
  if (shape.size() != dims.size() || shape.empty()) return nullptr;
  std::vector<uint64_t> extents(dims.size());
  uint64_t count = 1;
  for (size_t d = 0; d < dims.size(); ++d) {
    if (shape[d] == 0) return nullptr;
    extents[d] = dims[d] / shape[d] + (dims[d] % shape[d] != 0 ? 1 : 0);
    // Tested after each dimension, so `count` is bounded before the reserve below. A dimension of
    // size 0 gives an empty table, but sizes {2^40, 0} in chunks of 1 return null already at the
    // first dimension.
    if (!multiplyInto(count, extents[d]) || count > kMaxChunks) return nullptr;
  }
  std::vector<H5ChunkEntry> entries;
  entries.reserve(count);
  std::vector<uint64_t> scaled(dims.size(), 0);
  for (uint64_t i = 0; i < count; ++i) {
    entries.push_back(index.find(scaled));
    // Steps the coordinates like an odometer, last dimension fastest, which is the order `find`
    // computes positions in. In a grid of {2, 3}, {0, 2} becomes {0, 3}, wraps to {0, 0} and
    // carries to {1, 0}.
    for (size_t d = dims.size(); d > 0 && ++scaled[d - 1] == extents[d - 1];) scaled[--d] = 0;
  }
  // Plain `new`, because make_unique cannot reach the private constructor.
  return std::unique_ptr<const H5ChunkTable>(
      new H5ChunkTable(index.recordsSize(), std::move(extents), std::move(entries)));
}

H5ChunkEntry H5ChunkTable::find(const std::vector<uint64_t>& scaled) const {
  if (scaled.size() != grid.size()) return H5ChunkEntry{};
  uint64_t position = 0;
  for (size_t d = 0; d < grid.size(); ++d) {
    // Each coordinate needs its own test: in a grid of {2, 3}, {0, 4} would otherwise land on
    // position 4, the entry of {1, 1}. In range, {1, 2} gives 1 * 3 + 2 = 5, the last of 6
    // entries.
    if (scaled[d] >= grid[d]) return H5ChunkEntry{};
    position = position * grid[d] + scaled[d];
  }
  return entries[position];
}

}  // namespace h5toxds
