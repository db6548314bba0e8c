// What frame and region reads ask of a chunked layout beyond where a chunk
// lies: the chunk's filter mask, the dataset's extent the chunk index is
// laid out for, whether partial edge chunks skip the filters, and whether
// the index finds a chunk by all its coordinates. Each is taken from the
// layout message where its type provides it; a layout type that does not
// reads its version-4 indexes by the first coordinate alone, with mask 0 and
// every chunk filtered.
#pragma once

#include <cstdint>
#include <vector>

#include "reader/objects/H5DataLayoutMsg.h"

namespace layoutqueries {
namespace detail {

template <typename Data>
auto filterMask(const Data& data, int) -> decltype(static_cast<uint32_t>(data.filterMask)) {
  return data.filterMask;
}
template <typename Data>
uint32_t filterMask(const Data&, long) {
  return 0;
}

template <typename Layout>
auto setDataspace(Layout& layout, const std::vector<uint64_t>& dims,
                  const std::vector<uint64_t>& maxDims, int)
    -> decltype(layout.setDataspace(dims, maxDims)) {
  layout.setDataspace(dims, maxDims);
}
template <typename Layout>
void setDataspace(Layout&, const std::vector<uint64_t>&, const std::vector<uint64_t>&, long) {}

template <typename Layout>
auto edgeChunksUnfiltered(const Layout& layout, int)
    -> decltype(static_cast<bool>(layout.partialEdgeChunksUnfiltered())) {
  return layout.partialEdgeChunksUnfiltered();
}
template <typename Layout>
bool edgeChunksUnfiltered(const Layout&, long) {
  return false;
}

template <typename Layout>
auto takesDataspace(const Layout& layout, int)
    -> decltype(const_cast<Layout&>(layout).setDataspace({}, {}), true) {
  return true;
}
template <typename Layout>
bool takesDataspace(const Layout&, long) {
  return false;
}

}  // namespace detail

// Bit i set: filter i of the pipeline was skipped for this chunk.
inline uint32_t filterMask(const H5DataLayoutMsg::StoredData& data) {
  return detail::filterMask(data, 0);
}

// Tells the layout the dataset's current and maximum dimensions, which the
// version-4 chunk indexes are laid out by.
inline void setDataspace(H5DataLayoutMsg& layout, const std::vector<uint64_t>& dims,
                         const std::vector<uint64_t>& maxDims) {
  detail::setDataspace(layout, dims, maxDims, 0);
}

// Edge chunks that stick out of the dataset are stored without filters.
inline bool partialEdgeChunksUnfiltered(const H5DataLayoutMsg& layout) {
  return detail::edgeChunksUnfiltered(layout, 0);
}

// True when the chunk index finds a chunk by all its coordinates: version-1
// B-trees always do; the version-4 indexes do when they are laid out by the
// dataset's extent. Otherwise a chunk is found by its first coordinate alone,
// which is right only at coordinate 0 in all the others, and for chunks one
// element deep along the first dimension or the first chunk.
inline bool findsChunksByAllCoordinates(const H5DataLayoutMsg& layout) {
  return layout.version() < 4 || detail::takesDataspace(layout, 0);
}

}  // namespace layoutqueries
