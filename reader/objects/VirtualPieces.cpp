#include "reader/objects/VirtualPieces.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "reader/bytes/NumberText.h"
#include "reader/bytes/PrintableText.h"
#include "reader/bytes/ReaderError.h"
#include "reader/objects/SourceNamePattern.h"

namespace h5toxds {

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

std::string extentText(const std::vector<uint64_t>& values) {
  return "(" + joinedExtents(values) + ")";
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
                      extentText(virtualSizes) + " over source selection of shape " +
                      extentText(sourceSizes) + " not supported");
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

// --- mappings over points and lists of blocks -------------------------------
//
// A selection's elements in its order are those of a list of boxes, one
// after the other, each in row-major order: a box per point (neighbours in
// a row joined), the union of a list of blocks cut into boxes in row-major
// order. The k-th element of the virtual selection is the k-th of the
// source selection; a run of them is read as pieces that are boxes on both
// sides with the same row-major shape.

// The box [lo, hi) in every dimension.
struct Box {
  std::vector<uint64_t> lo, hi;
  uint64_t elements() const {
    uint64_t n = 1;
    for (size_t d = 0; d < lo.size(); ++d) n = checkedProduct(n, hi[d] - lo[d]);
    return n;
  }
};

struct OrderedBoxes {
  std::vector<Box> boxes;
  std::vector<uint64_t> firsts;  // the rank of each box's first element
  uint64_t total = 0;
  void add(Box box) {
    firsts.push_back(total);
    total = checkedSum(total, box.elements());
    boxes.push_back(std::move(box));
  }
};

// More blocks than this in a list (or regular blocks paired with a list)
// are refused rather than cut into boxes.
constexpr uint64_t kMaxListedBlocks = 4096;

[[noreturn]] void tooManyPieces() {
  throw Unsupported("VDS box of more than " + std::to_string(kMaxPieces) + " pieces not supported");
}

// The union of `boxes`, which agree in the dimensions before `d`, cut into
// boxes appended to `out` in row-major order.
void inRowMajor(const std::vector<Box>& boxes, size_t d, std::vector<Box>& out) {
  const size_t rank = boxes[0].lo.size();
  if (d == rank) {
    out.push_back(boxes[0]);
    return;
  }
  std::vector<uint64_t> cuts;
  for (const Box& box : boxes) {
    cuts.push_back(box.lo[d]);
    cuts.push_back(box.hi[d]);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  // The slab joined last at this level, to join the next one to it when
  // both are one box of the same cross-section.
  size_t joinable = out.size() + 1;
  for (size_t c = 0; c + 1 < cuts.size(); ++c) {
    std::vector<Box> active;
    for (const Box& box : boxes) {
      if (box.lo[d] <= cuts[c] && cuts[c + 1] <= box.hi[d]) {
        active.push_back(box);
        active.back().lo[d] = cuts[c];
        active.back().hi[d] = cuts[c + 1];
      }
    }
    if (active.empty()) {
      joinable = out.size() + 1;
      continue;
    }
    std::vector<Box> cross;
    inRowMajor(active, d + 1, cross);
    if (cross.size() == 1) {
      Box* last = joinable < out.size() ? &out[joinable] : nullptr;
      bool join = last && last->hi[d] == cross[0].lo[d];
      for (size_t e = d + 1; join && e < rank; ++e) {
        join = last->lo[e] == cross[0].lo[e] && last->hi[e] == cross[0].hi[e];
      }
      if (join) {
        last->hi[d] = cross[0].hi[d];
      } else {
        joinable = out.size();
        out.push_back(cross[0]);
      }
      continue;
    }
    // Cross-sections of several boxes: one index of this dimension at a time.
    joinable = out.size() + 1;
    for (uint64_t x = cuts[c]; x < cuts[c + 1]; ++x) {
      for (Box box : cross) {
        if (out.size() >= kMaxPieces) tooManyPieces();
        box.lo[d] = x;
        box.hi[d] = x + 1;
        out.push_back(std::move(box));
      }
    }
  }
  if (out.size() > kMaxPieces) tooManyPieces();
}

// The boxes of `selection` in its order; `extent` is the dataset's, for
// "all".
OrderedBoxes inOrder(const Selection& selection, const std::vector<uint64_t>& extent) {
  OrderedBoxes ordered;
  const size_t rank = selection.kind == Selection::Kind::All ? extent.size() : selection.rank();
  if (selection.kind == Selection::Kind::All) {
    ordered.add(Box{std::vector<uint64_t>(rank, 0), extent});
    return ordered;
  }
  if (selection.kind == Selection::Kind::Points) {
    for (uint64_t p = 0; p < selection.listedCount(); ++p) {
      const auto at = selection.listed.begin() + static_cast<std::ptrdiff_t>(p * rank);
      Box point{std::vector<uint64_t>(at, at + static_cast<std::ptrdiff_t>(rank)), {}};
      point.hi = point.lo;
      for (uint64_t& v : point.hi) v = checkedSum(v, 1);
      // A point right after the last one in its row joins it.
      if (!ordered.boxes.empty()) {
        Box& last = ordered.boxes.back();
        bool join = last.hi[rank - 1] == point.lo[rank - 1];
        for (size_t d = 0; join && d + 1 < rank; ++d) {
          join = last.lo[d] == point.lo[d] && last.hi[d] == point.hi[d];
        }
        if (join) {
          last.hi[rank - 1] = point.hi[rank - 1];
          ordered.total += 1;
          continue;
        }
      }
      if (ordered.boxes.size() >= kMaxPieces) tooManyPieces();
      ordered.add(std::move(point));
    }
    return ordered;
  }
  std::vector<Box> blocks;
  if (selection.kind == Selection::Kind::Blocks) {
    if (selection.listedCount() > kMaxListedBlocks) {
      throw Unsupported("VDS selection of " + std::to_string(selection.listedCount()) +
                        " blocks not supported (at most " + std::to_string(kMaxListedBlocks) + ")");
    }
    for (uint64_t b = 0; b < selection.listedCount(); ++b) {
      const auto at = selection.listed.begin() + static_cast<std::ptrdiff_t>(b * 2 * rank);
      Box box{std::vector<uint64_t>(at, at + static_cast<std::ptrdiff_t>(rank)),
              std::vector<uint64_t>(at + static_cast<std::ptrdiff_t>(rank),
                                    at + static_cast<std::ptrdiff_t>(2 * rank))};
      for (uint64_t& v : box.hi) v = checkedSum(v, 1);
      blocks.push_back(std::move(box));
    }
  } else {
    // A regular hyperslab paired with a list: its blocks, one by one.
    uint64_t combinations = 1;
    for (size_t d = 0; d < rank; ++d) {
      if (selection.count[d] == kUnlimited || selection.block[d] == kUnlimited) {
        throw Unsupported("VDS selection " + selection.describe() +
                          ": unlimited selection over a list of points or blocks not supported");
      }
      combinations = checkedProduct(combinations, selection.count[d]);
      if (combinations > kMaxListedBlocks) {
        throw Unsupported("VDS selection " + selection.describe() + " of more than " +
                          std::to_string(kMaxListedBlocks) +
                          " blocks over a list of points or blocks not supported");
      }
    }
    if (combinations == 0) return ordered;
    std::vector<uint64_t> pick(rank, 0);
    for (uint64_t n = 0; n < combinations; ++n) {
      Box box{std::vector<uint64_t>(rank), std::vector<uint64_t>(rank)};
      for (size_t d = 0; d < rank; ++d) {
        box.lo[d] = checkedSum(selection.start[d], checkedProduct(pick[d], selection.stride[d]));
        box.hi[d] = checkedSum(box.lo[d], selection.block[d]);
      }
      blocks.push_back(std::move(box));
      for (size_t d = rank; d-- > 0;) {
        if (++pick[d] < selection.count[d]) break;
        pick[d] = 0;
      }
    }
  }
  std::vector<Box> cut;
  if (!blocks.empty()) inRowMajor(blocks, 0, cut);
  for (Box& box : cut) ordered.add(std::move(box));
  return ordered;
}

// The index, in every dimension, of the element `rank` elements into `box`
// in row-major order.
std::vector<uint64_t> elementAt(const Box& box, uint64_t rank) {
  std::vector<uint64_t> at(box.lo.size());
  for (size_t d = box.lo.size(); d-- > 0;) {
    const uint64_t extent = box.hi[d] - box.lo[d];
    at[d] = box.lo[d] + rank % extent;
    rank /= extent;
  }
  return at;
}

// The product of the last `n` extents of `box`, and those extents other
// than 1.
uint64_t trailing(const Box& box, size_t n, std::vector<uint64_t>& shape) {
  uint64_t product = 1;
  shape.clear();
  for (size_t d = box.lo.size() - n; d < box.lo.size(); ++d) {
    product *= box.hi[d] - box.lo[d];
    if (box.hi[d] - box.lo[d] != 1) shape.push_back(box.hi[d] - box.lo[d]);
  }
  return product;
}

// Units of `unit` elements (the last `whole` dimensions of `box`) that
// follow one another from `at` along the dimension before them, up to the
// box's end there; 1 when the unit is the whole box.
uint64_t unitsAlong(const Box& box, size_t whole, const std::vector<uint64_t>& at) {
  const size_t rank = box.lo.size();
  if (whole == rank) return 1;
  return box.hi[rank - whole - 1] - at[rank - whole - 1];
}

// The box of `take` units of the last `whole` dimensions of `box` from `at`.
void unitBox(const Box& box, size_t whole, const std::vector<uint64_t>& at, uint64_t take,
             std::vector<uint64_t>& first, std::vector<uint64_t>& extent) {
  const size_t rank = box.lo.size();
  for (size_t d = 0; d < rank; ++d) {
    if (d + whole >= rank) {
      first.push_back(box.lo[d]);
      extent.push_back(box.hi[d] - box.lo[d]);
    } else {
      first.push_back(at[d]);
      extent.push_back(d + whole + 1 == rank ? take : 1);
    }
  }
}

// The `length` elements from rank `a` in virtual box `v` and from rank `b`
// in source box `s` as pieces: each the largest run that is a box on both
// sides with the same row-major shape.
void pairRun(const SourcePiece& base, const Box& v, uint64_t a, const Box& s, uint64_t b,
             uint64_t length, const std::vector<uint64_t>& start, std::vector<SourcePiece>& pieces,
             uint64_t& total) {
  const size_t vr = v.lo.size(), sr = s.lo.size();
  std::vector<uint64_t> vShape, sShape;
  while (length > 0) {
    // The largest unit of trailing dimensions that both sides hold whole
    // from here, with the same shape (extents of 1 aside).
    size_t vWhole = 0, sWhole = 0;
    uint64_t unit = 1;
    for (size_t i = 0; i <= vr; ++i) {
      const uint64_t vUnit = trailing(v, i, vShape);
      if (vUnit > length || a % vUnit != 0) break;
      for (size_t j = 0; j <= sr; ++j) {
        const uint64_t sUnit = trailing(s, j, sShape);
        if (sUnit > vUnit) break;
        if (sUnit == vUnit && b % sUnit == 0 && sShape == vShape && vUnit >= unit) {
          unit = vUnit;
          vWhole = i;
          sWhole = j;
        }
      }
    }
    // As many units as both boxes hold one after the other from here.
    const std::vector<uint64_t> vAt = elementAt(v, a), sAt = elementAt(s, b);
    const uint64_t take =
        std::min({length / unit, unitsAlong(v, vWhole, vAt), unitsAlong(s, sWhole, sAt)});
    if (++total > kMaxPieces) tooManyPieces();
    SourcePiece piece = base;
    std::vector<uint64_t> at;
    unitBox(v, vWhole, vAt, take, at, piece.count);
    for (size_t d = 0; d < vr; ++d) piece.offset.push_back(at[d] - start[d]);
    unitBox(s, sWhole, sAt, take, piece.sourceStart, piece.sourceCount);
    pieces.push_back(std::move(piece));
    a += take * unit;
    b += take * unit;
    length -= take * unit;
  }
}

bool pairsLists(const VirtualMapping& mapping) {
  return mapping.virtualSel.isListed() || mapping.source.isListed();
}

// The pieces that a mapping over points or a list of blocks gives the box.
void addListedPieces(const SourcePiece& base, const VirtualMapping& mapping,
                     const std::vector<uint64_t>& virtualDims, const SourceExtent& sourceExtent,
                     const std::vector<uint64_t>& start, const std::vector<uint64_t>& count,
                     std::vector<SourcePiece>& pieces, uint64_t& total) {
  const std::string name = "VDS mapping " + std::to_string(base.mapping);
  std::vector<uint64_t> sourceDims;
  if (mapping.source.kind == Selection::Kind::All) {
    if (!sourceExtent) {
      throw Unsupported(name + ": source \"all\" under a list of points or blocks not supported");
    }
    sourceDims = sourceExtent(base.sourceFile, base.sourceDataset);
  }
  const OrderedBoxes v = inOrder(mapping.virtualSel, virtualDims);
  const OrderedBoxes s = inOrder(mapping.source, sourceDims);
  if (v.total != s.total) {
    throw Damaged("damaged data: " + name + ": virtual selection of " + std::to_string(v.total) +
                  " elements over a source selection of " + std::to_string(s.total));
  }
  const size_t rank = virtualDims.size();
  for (size_t i = 0; i < v.boxes.size(); ++i) {
    const Box& box = v.boxes[i];
    // The part of the box asked for.
    Box part{std::vector<uint64_t>(rank), std::vector<uint64_t>(rank)};
    bool meets = true;
    for (size_t d = 0; meets && d < rank; ++d) {
      part.lo[d] = std::max(box.lo[d], start[d]);
      part.hi[d] = std::min(box.hi[d], start[d] + count[d]);
      meets = part.lo[d] < part.hi[d];
    }
    if (!meets) continue;
    // Runs of consecutive ranks: the dimensions from `k` on are whole in
    // the part but for dimension k; one run per index of those before it.
    size_t k = rank;
    while (k > 0 && part.lo[k - 1] == box.lo[k - 1] && part.hi[k - 1] == box.hi[k - 1]) --k;
    const size_t partial = k == 0 ? 0 : k - 1;
    uint64_t below = 1;  // elements of the box below one index of dimension `partial`
    for (size_t d = partial + 1; d < rank; ++d) below *= box.hi[d] - box.lo[d];
    const uint64_t runLength = (part.hi[partial] - part.lo[partial]) * below;
    std::vector<uint64_t> at = part.lo;
    while (true) {
      // The run's first element: `at` before `partial`, then the part's
      // first index, then the box's.
      uint64_t rankInBox = 0;
      for (size_t d = 0; d < rank; ++d) {
        const uint64_t index = d < partial ? at[d] : (d == partial ? part.lo[d] : box.lo[d]);
        rankInBox = rankInBox * (box.hi[d] - box.lo[d]) + (index - box.lo[d]);
      }
      uint64_t ordinal = v.firsts[i] + rankInBox;
      uint64_t left = runLength;
      size_t j = static_cast<size_t>(std::upper_bound(s.firsts.begin(), s.firsts.end(), ordinal) -
                                     s.firsts.begin()) -
                 1;
      while (left > 0) {
        const uint64_t inSource = ordinal - s.firsts[j];
        const uint64_t here = std::min(left, s.boxes[j].elements() - inSource);
        pairRun(base, box, ordinal - v.firsts[i], s.boxes[j], inSource, here, start, pieces, total);
        ordinal += here;
        left -= here;
        ++j;
      }
      // The next index of the dimensions before `partial`.
      size_t d = partial;
      while (d > 0) {
        if (++at[d - 1] < part.hi[d - 1]) break;
        at[d - 1] = part.lo[d - 1];
        --d;
      }
      if (d == 0) break;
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
                                  const std::vector<uint64_t>& virtualDims,
                                  const SourceExtent& sourceExtent) {
  const size_t rank = virtualDims.size();
  if (start.size() != rank || count.size() != rank) {
    throw NotFound("VDS box of rank " + std::to_string(start.size()) + " in a dataset of rank " +
                   std::to_string(rank));
  }
  for (size_t d = 0; d < rank; ++d) {
    if (start[d] > virtualDims[d] || count[d] > virtualDims[d] - start[d]) {
      throw NotFound("VDS box at " + extentText(start) + " of " + extentText(count) +
                     " outside the dataset of extent " + extentText(virtualDims));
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
    if ((virtualSel.kind == Selection::Kind::Hyperslab || virtualSel.isListed()) &&
        virtualSel.rank() != rank) {
      throw Damaged("damaged data: VDS mapping " + std::to_string(m) +
                    ": virtual selection of rank " + std::to_string(virtualSel.rank()) +
                    " in a dataset of rank " + std::to_string(rank));
    }
    SourcePiece base;
    base.mapping = m;
    // Names are patterns: those of a mapping of blocks are expanded per
    // block below, every other one stands for itself with "%%" read as "%".
    const bool blocks = isPrintf(mapping);
    base.sourceFile = blocks ? mapping.sourceFile : literalSourceName(mapping.sourceFile);
    base.sourceDataset = blocks ? mapping.sourceDataset : literalSourceName(mapping.sourceDataset);
    if (pairsLists(mapping)) {
      addListedPieces(base, mapping, virtualDims, sourceExtent, start, count, pieces, total);
      continue;
    }
    const std::vector<DimSet> virtualSets = dimSets(virtualSel, virtualDims);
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
                       " of extent " + extentText(sourceDims) + " holds no elements");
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
                        " of extent " + extentText(sourceDims) + " under a selection of shape " +
                        extentText(piece.wholeSourceShape) + " not supported");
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
                   extentText(sourceDims) + " does not hold the box at " +
                   extentText(piece.sourceStart) + " of " + extentText(piece.sourceCount));
  }
}

namespace {

// How far the unlimited virtual selection `set` of `mapping`, over an
// unlimited source selection, reaches: as many of its indexes as the source
// selection has below the source's extent now, in the unlimited dimension.
uint64_t unlimitedOverUnlimited(const VirtualMapping& mapping, const DimSet& set,
                                const SourceExtentIfThere& sourceExtent) {
  const Selection& source = mapping.source;
  if (source.kind != Selection::Kind::Hyperslab || source.unlimitedDim() < 0) return 0;
  const std::optional<std::vector<uint64_t>> dims =
      sourceExtent(literalSourceName(mapping.sourceFile), literalSourceName(mapping.sourceDataset));
  const size_t su = static_cast<size_t>(source.unlimitedDim());
  if (!dims || su >= dims->size()) return 0;
  const DimSet from{source.start[su], source.stride[su], source.count[su], source.block[su]};
  const uint64_t held = (*dims)[su];
  // The source selection's indexes below `held`.
  uint64_t slices = 0;
  if (held > from.start) {
    const uint64_t span = held - from.start;
    if (from.block == kUnlimited || from.count == 1) {
      slices = from.block == kUnlimited ? span : std::min(span, from.block);
    } else if (from.stride > 0) {
      slices = checkedSum(checkedProduct(span / from.stride, from.block),
                          std::min(span % from.stride, from.block));
    }
  }
  if (slices == 0 || set.size() == 0) return 0;
  // The virtual index that the last of them meets, and one past it.
  const uint64_t last = slices - 1;
  if (set.block == kUnlimited) return checkedSum(checkedSum(set.start, last), 1);
  const uint64_t block = last / set.block;
  if (set.count != kUnlimited && block >= set.count) {
    return checkedSum(checkedSum(set.start, checkedProduct(set.count - 1, set.stride)), set.block);
  }
  return checkedSum(checkedSum(set.start, checkedProduct(block, set.stride)), last % set.block + 1);
}

}  // namespace

void checkSourceNames(const std::vector<VirtualMapping>& mappings) {
  for (size_t m = 0; m < mappings.size(); ++m) {
    const VirtualMapping& mapping = mappings[m];
    // Both names are parsed, as libhdf5 parses them when it opens the
    // dataset: a specifier other than %b and %% is refused here.
    const bool numbered = hasBlockNumber(mapping.sourceFile);
    if ((hasBlockNumber(mapping.sourceDataset) || numbered) && !isPrintf(mapping)) {
      throw Unsupported("VDS mapping " + std::to_string(m) + ": source names \"" +
                        printableName(mapping.sourceFile) + "\", \"" +
                        printableName(mapping.sourceDataset) +
                        "\" hold a block number %b without an unlimited virtual selection over "
                        "a limited source (a mapping libhdf5 refuses)");
    }
  }
}

void checkVirtualBounds(const std::vector<VirtualMapping>& mappings,
                        const std::vector<uint64_t>& dims) {
  for (size_t m = 0; m < mappings.size(); ++m) {
    const Selection& sel = mappings[m].virtualSel;
    if ((sel.kind != Selection::Kind::Hyperslab && !sel.isListed()) || sel.rank() != dims.size()) {
      continue;
    }
    const int unlimited = sel.kind == Selection::Kind::Hyperslab ? sel.unlimitedDim() : -1;
    for (size_t d = 0; d < dims.size(); ++d) {
      if (static_cast<int>(d) == unlimited) continue;
      // One past the last index the selection reaches in dimension d.
      uint64_t end = 0;
      if (sel.kind == Selection::Kind::Hyperslab) {
        if (sel.count[d] == 0 || sel.block[d] == 0) continue;
        end = checkedSum(checkedSum(sel.start[d], checkedProduct(sel.count[d] - 1, sel.stride[d])),
                         sel.block[d]);
      } else {
        const uint64_t perItem = sel.kind == Selection::Kind::Blocks ? 2 * sel.rank() : sel.rank();
        const uint64_t last = sel.kind == Selection::Kind::Blocks ? sel.rank() + d : d;
        for (uint64_t i = 0; i < sel.listedCount(); ++i) {
          end = std::max(end, checkedSum(sel.listed[i * perItem + last], 1));
        }
      }
      if (end > dims[d]) {
        throw Damaged("damaged data: VDS mapping " + std::to_string(m) + ": virtual selection " +
                      sel.describe() + " reaches index " + std::to_string(end - 1) +
                      " of dimension " + std::to_string(d) + ", past the dataset's extent " +
                      extentText(dims) + " (libhdf5 refuses such a dataset)");
      }
    }
  }
}

std::vector<uint64_t> unlimitedExtent(
    const std::vector<VirtualMapping>& mappings, std::vector<uint64_t> dims,
    const std::function<bool(const std::string& file, const std::string& dataset)>& available,
    const SourceExtentIfThere& sourceExtent) {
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
    if (mapping.source.kind == Selection::Kind::None) continue;
    if (sel.isListed()) {
      // Points and blocks reach as far as the last they list.
      if (sel.rank() != dims.size()) {
        throw Damaged("damaged data: VDS mapping " + std::to_string(m) +
                      ": virtual selection of rank " + std::to_string(sel.rank()) +
                      " in a dataset of rank " + std::to_string(dims.size()));
      }
      const uint64_t perItem = sel.kind == Selection::Kind::Blocks ? 2 * sel.rank() : sel.rank();
      const uint64_t last = sel.kind == Selection::Kind::Blocks ? sel.rank() + u : u;
      for (uint64_t i = 0; i < sel.listedCount(); ++i) {
        extent = std::max(extent, checkedSum(sel.listed[i * perItem + last], 1));
      }
      continue;
    }
    if (sel.kind != Selection::Kind::Hyperslab) continue;
    if (sel.rank() != dims.size()) {
      throw Damaged("damaged data: VDS mapping " + std::to_string(m) +
                    ": virtual selection of rank " + std::to_string(sel.rank()) +
                    " in a dataset of rank " + std::to_string(dims.size()));
    }
    const DimSet set{sel.start[u], sel.stride[u], sel.count[u], sel.block[u]};
    if (set.size() == 0) continue;
    if (!isPrintf(mapping)) {
      if (set.size() == kUnlimited) {
        if (!sourceExtent) {
          throw Unsupported("VDS mapping " + std::to_string(m) +
                            ": the extent of an unlimited selection over an unlimited source "
                            "is not computed here");
        }
        extent = std::max(extent, unlimitedOverUnlimited(mapping, set, sourceExtent));
        continue;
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

}  // namespace h5toxds
