#include "reader/objects/VirtualPieces.h"

#include <algorithm>

#include "reader/bytes/ReaderError.h"
#include "reader/objects/SourceNamePattern.h"

namespace {

constexpr uint64_t kUnlimited = kUnlimitedSelection;
// More pieces than this for one box are refused rather than listed.
constexpr uint64_t kMaxPieces = uint64_t{1} << 20;
constexpr uint64_t kMaxProbedBlocks = 1000000;

// The indexes one selection picks in one dimension: start + i * stride + j,
// i < count, j < block (count or block may be unlimited).
struct DimSet {
  uint64_t start = 0;
  uint64_t stride = 1;
  uint64_t count = 1;
  uint64_t block = 1;

  // Number of indexes; kUnlimited when there is no end.
  uint64_t size() const {
    if (count == 0 || block == 0) return 0;
    if (count == kUnlimited || block == kUnlimited) return kUnlimited;
    if (count > (kUnlimited - 1) / block) {
      throw Damaged("damaged data: VDS selection of " + std::to_string(count) + " blocks of " +
                    std::to_string(block) + " picks more indexes than 64 bits count");
    }
    return count * block;
  }
};

// A run of consecutive indexes that maps to consecutive indexes: at `at` in
// the virtual dimension, at `source` in the paired source dimension.
struct Segment {
  uint64_t at = 0;
  uint64_t source = 0;
  uint64_t length = 0;
};

uint64_t checkedSum(uint64_t a, uint64_t b) {
  if (a > kUnlimited - 1 - b) {
    throw Damaged("damaged data: VDS selection reaches past 64-bit coordinates");
  }
  return a + b;
}

uint64_t checkedProduct(uint64_t a, uint64_t b) {
  if (a != 0 && b > (kUnlimited - 1) / a) {
    throw Damaged("damaged data: VDS selection reaches past 64-bit coordinates");
  }
  return a * b;
}

std::string joined(const std::vector<uint64_t>& values) {
  std::string text;
  for (uint64_t v : values) {
    if (!text.empty()) text += ',';
    text += v == kUnlimited ? std::string("U") : std::to_string(v);
  }
  return "(" + text + ")";
}

std::vector<DimSet> dimSets(const Selection& selection, const std::vector<uint64_t>& allDims) {
  std::vector<DimSet> sets;
  if (selection.kind == Selection::Kind::All) {
    for (uint64_t extent : allDims) sets.push_back(DimSet{0, 1, 1, extent});
    return sets;
  }
  for (uint64_t d = 0; d < selection.rank(); ++d) {
    const DimSet set{selection.start[d], selection.stride[d], selection.count[d],
                     selection.block[d]};
    // Blocks that overlap select nothing libhdf5 would write.
    if (set.count > 1 && (set.block == kUnlimited || set.stride < set.block || set.stride == 0)) {
      throw Damaged("damaged data: VDS selection " + selection.describe() +
                    " has overlapping blocks in dimension " + std::to_string(d));
    }
    sets.push_back(set);
  }
  return sets;
}

// The runs of `set` inside [lo, hi), each with the rank of its first index
// in the set (its `source` field). Adds to `total` and refuses too many.
std::vector<Segment> runsIn(const DimSet& set, uint64_t lo, uint64_t hi, uint64_t& total) {
  std::vector<Segment> runs;
  if (set.size() == 0 || set.start >= hi) return runs;
  if (set.block == kUnlimited) {
    const uint64_t at = std::max(lo, set.start);
    runs.push_back(Segment{at, at - set.start, hi - at});
    ++total;
    return runs;
  }
  const bool single = set.count == 1;
  uint64_t i = 0;
  if (!single && lo > set.start) i = (lo - set.start) / set.stride;
  for (; i < set.count; ++i) {
    // Block i starts below hi: i * stride < hi - start, with no overflow.
    if (i > 0 && i > (hi - set.start - 1) / set.stride) break;
    const uint64_t blockStart = set.start + (single ? 0 : i * set.stride);
    const uint64_t at = std::max(lo, blockStart);
    const uint64_t end = blockStart + std::min(set.block, hi - blockStart);
    if (at < end) {
      if (++total > kMaxPieces) {
        throw Unsupported("VDS box of more than " + std::to_string(kMaxPieces) +
                          " pieces not supported");
      }
      runs.push_back(Segment{at, i * set.block + (at - blockStart), end - at});
    }
    if (single) break;
  }
  return runs;
}

// The runs of ranks [rank, rank + length) of `set`, split where its blocks
// end, with their virtual positions from `at`.
void splitBySource(const DimSet& set, uint64_t at, uint64_t rank, uint64_t length,
                   std::vector<Segment>& out, uint64_t& total) {
  while (length > 0) {
    uint64_t take = length;
    uint64_t source = 0;
    if (set.block == kUnlimited) {
      source = checkedSum(set.start, rank);
    } else {
      const uint64_t i = rank / set.block;
      const uint64_t j = rank % set.block;
      take = std::min(length, set.block - j);
      source = checkedSum(checkedSum(set.start, checkedProduct(i, set.stride)), j);
    }
    if (++total > kMaxPieces) {
      throw Unsupported("VDS box of more than " + std::to_string(kMaxPieces) +
                        " pieces not supported");
    }
    out.push_back(Segment{at, source, take});
    at += take;
    rank += take;
    length -= take;
  }
}

// The pieces that one mapping (or one block of a printf-style mapping),
// with virtual selection `virtualSets` and source selection `sourceSets`,
// gives the box.
void addPieces(const SourcePiece& base, const std::vector<DimSet>& virtualSets,
               const std::vector<DimSet>& sourceSets, const std::string& describe,
               const std::vector<uint64_t>& start, const std::vector<uint64_t>& count,
               std::vector<SourcePiece>& pieces, uint64_t& total) {
  std::vector<uint64_t> virtualSizes, sourceSizes;
  std::vector<size_t> virtualPaired, sourcePaired;
  for (size_t d = 0; d < virtualSets.size(); ++d) {
    virtualSizes.push_back(virtualSets[d].size());
    if (virtualSizes.back() == 0) return;
    if (virtualSizes.back() != 1) virtualPaired.push_back(d);
  }
  for (size_t d = 0; d < sourceSets.size(); ++d) {
    sourceSizes.push_back(sourceSets[d].size());
    if (sourceSizes.back() == 0) return;
    if (sourceSizes.back() != 1) sourcePaired.push_back(d);
  }
  bool paired = virtualPaired.size() == sourcePaired.size();
  for (size_t k = 0; paired && k < virtualPaired.size(); ++k) {
    paired = virtualSizes[virtualPaired[k]] == sourceSizes[sourcePaired[k]];
  }
  if (!paired) {
    throw Unsupported("VDS mapping " + describe + ": virtual selection of shape " +
                      joined(virtualSizes) + " over source selection of shape " +
                      joined(sourceSizes) + " not supported");
  }

  // Per virtual dimension, its segments in the box; for a paired one, with
  // source positions.
  std::vector<std::vector<Segment>> segments(virtualSets.size());
  std::vector<size_t> sourceOf(virtualSets.size(), sourceSets.size());
  for (size_t k = 0; k < virtualPaired.size(); ++k) sourceOf[virtualPaired[k]] = sourcePaired[k];
  uint64_t combinations = 1;
  for (size_t d = 0; d < virtualSets.size(); ++d) {
    const std::vector<Segment> runs = runsIn(virtualSets[d], start[d], start[d] + count[d], total);
    if (runs.empty()) return;
    if (sourceOf[d] == sourceSets.size()) {
      segments[d] = runs;
    } else {
      for (const Segment& run : runs) {
        splitBySource(sourceSets[sourceOf[d]], run.at, run.source, run.length, segments[d], total);
      }
    }
    combinations *= segments[d].size();  // each factor below kMaxPieces
    if (combinations > kMaxPieces) {
      throw Unsupported("VDS box of more than " + std::to_string(kMaxPieces) +
                        " pieces not supported");
    }
  }

  // Every combination of one segment per dimension, the last dimension
  // varying fastest.
  std::vector<size_t> pick(virtualSets.size(), 0);
  for (uint64_t n = 0; n < combinations; ++n) {
    SourcePiece piece = base;
    piece.sourceStart.resize(sourceSets.size());
    piece.sourceCount.assign(sourceSets.size(), 1);
    for (size_t d = 0; d < sourceSets.size(); ++d) piece.sourceStart[d] = sourceSets[d].start;
    for (size_t d = 0; d < virtualSets.size(); ++d) {
      const Segment& segment = segments[d][pick[d]];
      piece.offset.push_back(segment.at - start[d]);
      piece.count.push_back(segment.length);
      if (sourceOf[d] != sourceSets.size()) {
        piece.sourceStart[sourceOf[d]] = segment.source;
        piece.sourceCount[sourceOf[d]] = segment.length;
      }
    }
    pieces.push_back(std::move(piece));
    for (size_t d = virtualSets.size(); d-- > 0;) {
      if (++pick[d] < segments[d].size()) break;
      pick[d] = 0;
    }
  }
}

bool isPrintf(const VirtualMapping& mapping) {
  return mapping.virtualSel.kind == Selection::Kind::Hyperslab &&
         mapping.virtualSel.unlimitedDim() >= 0 &&
         (mapping.source.kind != Selection::Kind::Hyperslab || mapping.source.unlimitedDim() < 0);
}

// A printf-style mapping's unlimited dimension, after checking that its
// blocks can be told apart and its names number them.
uint64_t printfDim(const VirtualMapping& mapping, size_t index) {
  const uint64_t u = static_cast<uint64_t>(mapping.virtualSel.unlimitedDim());
  if (mapping.virtualSel.block[u] == kUnlimited) {
    throw Unsupported("VDS mapping " + std::to_string(index) +
                      ": unlimited block over a limited source not supported");
  }
  if (!hasBlockNumber(mapping.sourceFile) && !hasBlockNumber(mapping.sourceDataset)) {
    throw Unsupported("VDS mapping " + std::to_string(index) +
                      ": unlimited virtual selection over a limited source without %b in "
                      "the source names not supported");
  }
  return u;
}

}  // namespace

std::vector<SourcePiece> piecesOf(const std::vector<VirtualMapping>& mappings,
                                  const std::vector<uint64_t>& start,
                                  const std::vector<uint64_t>& count,
                                  const std::vector<uint64_t>& virtualDims) {
  const size_t rank = virtualDims.size();
  if (start.size() != rank || count.size() != rank) {
    throw NotFound("VDS box of rank " + std::to_string(start.size()) + " in a dataset of rank " +
                   std::to_string(rank));
  }
  for (size_t d = 0; d < rank; ++d) {
    if (start[d] > virtualDims[d] || count[d] > virtualDims[d] - start[d]) {
      throw NotFound("VDS box at " + joined(start) + " of " + joined(count) +
                     " outside the dataset of extent " + joined(virtualDims));
    }
    if (count[d] == 0) return {};
  }
  std::vector<SourcePiece> pieces;
  uint64_t total = 0;
  for (size_t m = 0; m < mappings.size(); ++m) {
    const VirtualMapping& mapping = mappings[m];
    const Selection& virtualSel = mapping.virtualSel;
    if (virtualSel.kind == Selection::Kind::None || mapping.source.kind == Selection::Kind::None) {
      continue;
    }
    if (virtualSel.kind == Selection::Kind::Hyperslab && virtualSel.rank() != rank) {
      throw Damaged("damaged data: VDS mapping " + std::to_string(m) +
                    ": virtual selection of rank " + std::to_string(virtualSel.rank()) +
                    " in a dataset of rank " + std::to_string(rank));
    }
    const std::vector<DimSet> virtualSets = dimSets(virtualSel, virtualDims);
    SourcePiece base;
    base.mapping = m;
    base.sourceFile = mapping.sourceFile;
    base.sourceDataset = mapping.sourceDataset;
    const std::string describe = std::to_string(m);
    if (!isPrintf(mapping)) {
      std::vector<DimSet> sourceSets;
      if (mapping.source.kind == Selection::Kind::All) {
        for (const DimSet& set : virtualSets) base.wholeSourceShape.push_back(set.size());
        sourceSets = dimSets(mapping.source, base.wholeSourceShape);
      } else {
        sourceSets = dimSets(mapping.source, {});
      }
      addPieces(base, virtualSets, sourceSets, describe, start, count, pieces, total);
      continue;
    }
    // One block of the unlimited dimension at a time, each with its names.
    const uint64_t u = printfDim(mapping, m);
    const DimSet& unlimited = virtualSets[u];
    if (unlimited.start >= start[u] + count[u]) continue;
    uint64_t first = 0;
    if (start[u] > unlimited.start && unlimited.stride > 0) {
      first = (start[u] - unlimited.start) / unlimited.stride;
    }
    for (uint64_t b = first; b < unlimited.count; ++b) {
      if (b > 0 && (unlimited.stride == 0 ||
                    b > (start[u] + count[u] - 1 - unlimited.start) / unlimited.stride)) {
        break;
      }
      std::vector<DimSet> blockSets = virtualSets;
      blockSets[u].start = unlimited.start + b * unlimited.stride;
      blockSets[u].count = 1;
      SourcePiece blockBase = base;
      blockBase.block = b;
      blockBase.sourceFile = expandBlockNumber(mapping.sourceFile, b);
      blockBase.sourceDataset = expandBlockNumber(mapping.sourceDataset, b);
      std::vector<DimSet> sourceSets;
      if (mapping.source.kind == Selection::Kind::All) {
        for (const DimSet& set : blockSets) blockBase.wholeSourceShape.push_back(set.size());
        sourceSets = dimSets(mapping.source, blockBase.wholeSourceShape);
      } else {
        sourceSets = dimSets(mapping.source, {});
      }
      addPieces(blockBase, blockSets, sourceSets, describe + " block " + std::to_string(b), start,
                count, pieces, total);
      if (unlimited.stride == 0) break;
    }
  }
  return pieces;
}

void fitToSource(SourcePiece& piece, const std::vector<uint64_t>& sourceDims) {
  if (!piece.wholeSourceShape.empty()) {
    // Place the box, given in the selection's shape, in the source's shape:
    // the dimensions of more than one index pair up in order.
    std::vector<size_t> shapePaired, sourcePaired;
    for (size_t d = 0; d < piece.wholeSourceShape.size(); ++d) {
      if (piece.wholeSourceShape[d] != 1) shapePaired.push_back(d);
    }
    for (size_t d = 0; d < sourceDims.size(); ++d) {
      if (sourceDims[d] == 0) {
        throw NotFound("VDS source " + piece.sourceFile + " " + piece.sourceDataset +
                       " of extent " + joined(sourceDims) + " holds no elements");
      }
      if (sourceDims[d] != 1) sourcePaired.push_back(d);
    }
    // The first of them may be longer or shorter (a source written further
    // or not as far as the virtual dataset says): the elements taken in
    // order are then still a box. A box past its end is not held (below).
    bool fits = shapePaired.size() == sourcePaired.size();
    for (size_t k = 1; fits && k < shapePaired.size(); ++k) {
      const uint64_t wanted = piece.wholeSourceShape[shapePaired[k]];
      fits = wanted == kUnlimited || wanted == sourceDims[sourcePaired[k]];
    }
    if (!fits) {
      throw Unsupported("VDS source " + piece.sourceFile + " " + piece.sourceDataset +
                        " of extent " + joined(sourceDims) + " under a selection of shape " +
                        joined(piece.wholeSourceShape) + " not supported");
    }
    std::vector<uint64_t> placedStart(sourceDims.size(), 0), placedCount(sourceDims.size(), 1);
    for (size_t k = 0; k < shapePaired.size(); ++k) {
      placedStart[sourcePaired[k]] = piece.sourceStart[shapePaired[k]];
      placedCount[sourcePaired[k]] = piece.sourceCount[shapePaired[k]];
    }
    piece.sourceStart = placedStart;
    piece.sourceCount = placedCount;
    piece.wholeSourceShape.clear();
  }
  bool held = piece.sourceStart.size() == sourceDims.size();
  for (size_t d = 0; held && d < sourceDims.size(); ++d) {
    held = piece.sourceStart[d] <= sourceDims[d] &&
           piece.sourceCount[d] <= sourceDims[d] - piece.sourceStart[d];
  }
  if (!held) {
    throw NotFound("VDS source " + piece.sourceFile + " " + piece.sourceDataset + " of extent " +
                   joined(sourceDims) + " does not hold the box at " + joined(piece.sourceStart) +
                   " of " + joined(piece.sourceCount));
  }
}

std::vector<uint64_t> unlimitedExtent(
    const std::vector<VirtualMapping>& mappings, std::vector<uint64_t> dims,
    const std::function<bool(const std::string& file, const std::string& dataset)>& available) {
  int unlimitedDim = -1;
  for (const VirtualMapping& mapping : mappings) {
    if (mapping.virtualSel.kind == Selection::Kind::Hyperslab &&
        mapping.virtualSel.unlimitedDim() >= 0) {
      unlimitedDim = mapping.virtualSel.unlimitedDim();
    }
  }
  if (unlimitedDim < 0) return dims;
  const size_t u = static_cast<size_t>(unlimitedDim);
  if (u >= dims.size()) {
    throw Damaged("damaged data: VDS selection unlimited in dimension " + std::to_string(u) +
                  " of a dataset of rank " + std::to_string(dims.size()));
  }
  uint64_t extent = 0;
  for (size_t m = 0; m < mappings.size(); ++m) {
    const VirtualMapping& mapping = mappings[m];
    const Selection& sel = mapping.virtualSel;
    if (sel.kind != Selection::Kind::Hyperslab || mapping.source.kind == Selection::Kind::None) {
      continue;
    }
    if (sel.rank() != dims.size()) {
      throw Damaged("damaged data: VDS mapping " + std::to_string(m) +
                    ": virtual selection of rank " + std::to_string(sel.rank()) +
                    " in a dataset of rank " + std::to_string(dims.size()));
    }
    const DimSet set{sel.start[u], sel.stride[u], sel.count[u], sel.block[u]};
    if (set.size() == 0) continue;
    if (!isPrintf(mapping)) {
      if (set.size() == kUnlimited) {
        throw Unsupported("VDS mapping " + std::to_string(m) +
                          ": the extent of an unlimited selection over an unlimited source "
                          "is not computed here");
      }
      const uint64_t last = checkedProduct(set.count - 1, set.stride);
      extent = std::max(extent, checkedSum(checkedSum(set.start, last), set.block));
      continue;
    }
    printfDim(mapping, m);
    uint64_t blocks = 0;
    while (blocks < set.count && available(expandBlockNumber(mapping.sourceFile, blocks),
                                           expandBlockNumber(mapping.sourceDataset, blocks))) {
      if (++blocks > kMaxProbedBlocks) {
        throw Unsupported("VDS mapping " + std::to_string(m) + ": more than " +
                          std::to_string(kMaxProbedBlocks) + " source blocks not supported");
      }
    }
    if (blocks == 0) continue;
    const uint64_t last = checkedProduct(blocks - 1, set.stride);
    extent = std::max(extent, checkedSum(checkedSum(set.start, last), set.block));
  }
  dims[u] = extent;
  return dims;
}
