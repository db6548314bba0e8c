// Which parts of which source datasets a box of a virtual dataset reads.
//
// A mapping pairs the elements of its virtual selection with those of its
// source selection in order (hyperslabs and "all" taken in row-major order,
// points in the order listed). When both selections are regular (a product
// of one index set per dimension) the pairing goes dimension by dimension
// once the dimensions that select a single index are set aside: the k-th
// selected index of the i-th remaining virtual dimension meets the k-th of
// the i-th remaining source dimension. Such mappings whose remaining
// dimensions do not select equally many indexes pair elements across
// dimensions and are Unsupported. Mappings over points or lists of blocks
// pair element by element (see piecesOf).
//
// An unlimited virtual selection over a limited source selection repeats the
// mapping once per block of the unlimited dimension; block i reads the
// source selection in the dataset and file named by the names with %b = i.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "reader/objects/H5VirtualMappingBlock.h"

namespace h5toxds {

struct SourcePiece {
  // The mapping the piece comes from (its index in the list) and, for a
  // printf-style mapping, the block number; 0 otherwise.
  size_t mapping = 0;
  uint64_t block = 0;
  // Source file ("." is the virtual dataset's own file; a relative name is
  // relative to that file's folder) and dataset path, %b expanded.
  std::string sourceFile;
  std::string sourceDataset;
  // The box read from the source dataset: its elements in row-major order
  // are those of the box `count` at `offset`, in row-major order.
  std::vector<uint64_t> sourceStart, sourceCount;
  // Where the piece lands in the box asked for: offset from its start and
  // extent, per virtual dimension.
  std::vector<uint64_t> offset, count;
  // For a source selection "all": the shape, in the virtual dataset's rank,
  // that the selection gives the source (kUnlimitedSelection along an
  // unlimited dimension). sourceStart and sourceCount are then positions in
  // that shape, and fitToSource places them in the source's own shape.
  // Empty for a hyperslab source.
  std::vector<uint64_t> wholeSourceShape;
};

// The extent of source dataset `dataset` of file `file` (names as a piece
// holds them).
using SourceExtent =
    std::function<std::vector<uint64_t>(const std::string& file, const std::string& dataset)>;

// The pieces of the box (start, count) of a virtual dataset of extent
// `virtualDims`. Parts of the box that no mapping covers get no piece (the
// dataset's fill value). A box outside the extent is NotFound; selections of
// another rank than the dataset's are Damaged; more than a million pieces
// and the cases the header names are Unsupported.
//
// A mapping whose selections list points or blocks pairs its elements one by
// one in their order (points in the order listed, blocks in row-major order
// of their union): its pieces are the runs that are boxes of the same
// row-major shape on both sides, already in the source's own shape. Such a
// mapping over a source "all" asks `sourceExtent` for the source's extent
// (Unsupported without it); one whose selections select different numbers
// of elements is Damaged; one with an unlimited selection, or with more than
// 4096 blocks listed or paired with a list, is Unsupported.
std::vector<SourcePiece> piecesOf(const std::vector<VirtualMapping>& mappings,
                                  const std::vector<uint64_t>& start,
                                  const std::vector<uint64_t>& count,
                                  const std::vector<uint64_t>& virtualDims,
                                  const SourceExtent& sourceExtent = {});

// Makes `piece`'s source box one of the source dataset, whose extent is
// `sourceDims`: for a source selection "all", the box is placed in the
// source's shape. Once single-index dimensions are set aside on both sides,
// the source must have as many dimensions as the selection's shape and the
// same extents past the first (Unsupported otherwise); the first may differ,
// as in a source still being written. A box the source does not hold is
// NotFound.
void fitToSource(SourcePiece& piece, const std::vector<uint64_t>& sourceDims);

// Refuses mappings whose source names libhdf5 refuses when it opens the
// dataset: a "%" followed by anything but "b" or "%" (or by nothing), and a
// "%b" in a mapping that is not one of blocks (an unlimited virtual
// selection over a limited source). Unsupported, naming the names.
void checkSourceNames(const std::vector<VirtualMapping>& mappings);

// Refuses (Damaged) mappings whose virtual selections reach past `dims`,
// the virtual dataset's extent, in a dimension where they are limited:
// libhdf5 refuses to open such a dataset.
void checkVirtualBounds(const std::vector<VirtualMapping>& mappings,
                        const std::vector<uint64_t>& dims);

// The extent of source dataset `dataset` of file `file` where it can be
// opened; nothing where it cannot.
using SourceExtentIfThere = std::function<std::optional<std::vector<uint64_t>>(
    const std::string& file, const std::string& dataset)>;

// The extent of a virtual dataset whose virtual selections are unlimited in
// one dimension, as libhdf5's default view ("last available") gives it: a
// printf-style mapping covers its blocks 0, 1, ... up to the first whose
// source `available(file, dataset)` denies (names with %b expanded); a
// mapping with a limited virtual selection covers up to its selection's
// end; an unlimited mapping over an unlimited source covers as many of its
// virtual selection's indexes as its source selection has below the
// source's extent now (`sourceExtent`; none for a source not there).
// `dims` are the stored dimensions; the unlimited one is replaced by the
// largest end. Without `sourceExtent` unlimited sources are Unsupported, as
// is a probe that goes on past a million blocks. Without unlimited
// selections the stored dimensions are the extent and come back unchanged.
std::vector<uint64_t> unlimitedExtent(
    const std::vector<VirtualMapping>& mappings, std::vector<uint64_t> dims,
    const std::function<bool(const std::string& file, const std::string& dataset)>& available,
    const SourceExtentIfThere& sourceExtent = {});

}  // namespace h5toxds
