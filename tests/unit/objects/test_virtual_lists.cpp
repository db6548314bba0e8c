// Mappings over points and lists of blocks: the pieces of a box, element by
// element, against the pairing worked out by brute force (the k-th element
// of the virtual selection in its order is the k-th of the source
// selection), for boxes of every shape; and the mappings refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ErrorText.h"
#include "reader/bytes/ReaderError.h"
#include "reader/objects/VirtualPieces.h"

using namespace h5toxds;

namespace {

using Dims = std::vector<uint64_t>;

// Lays the index tuples end to end in `listed`, so a tuple's place in the list is its place in the
// selection's order. The tuple length isn't checked against `rank`.
Selection points(uint64_t rank, const std::vector<Dims>& list) {
  Selection s;
  s.kind = Selection::Kind::Points;
  s.listedRank = rank;
  for (const Dims& p : list) s.listed.insert(s.listed.end(), p.begin(), p.end());
  return s;
}

// Blocks given as (first..., last...) per block.
Selection blocks(uint64_t rank, const std::vector<Dims>& list) {
  // Reuses the flattening of points(): each entry here holds 2 * rank values, the first corner and
  // then the last corner, which is part of the block.
  Selection s = points(rank, list);
  s.kind = Selection::Kind::Blocks;
  return s;
}

Selection hyperslab(Dims start, Dims stride, Dims count, Dims block) {
  Selection s;
  s.kind = Selection::Kind::Hyperslab;
  s.start = start;
  s.stride = stride;
  s.count = count;
  s.block = block;
  return s;
}

Selection all() {
  return Selection{};
}

// Every index of `extent` in row-major order.
std::vector<Dims> everyIndex(const Dims& lo, const Dims& hi) {
  // Walks the half-open box from `lo` up to but not including `hi`.
  std::vector<Dims> out;
  for (size_t d = 0; d < lo.size(); ++d) {
    // An empty dimension means no index at all; without this test the loop below would push `lo`
    // before comparing it with any bound.
    if (lo[d] >= hi[d]) return out;
  }
  Dims at = lo;
  while (true) {
    out.push_back(at);
    size_t d = at.size();
    // Counts like an odometer: the last dimension moves first, and one that reaches `hi` goes back
    // to `lo` and carries to the left. Within {0,0}..{2,3}, {0,2} is followed by {1,0}. A carry
    // out of the first dimension leaves d at 0 and ends the walk.
    while (d > 0) {
      if (++at[d - 1] < hi[d - 1]) break;
      at[d - 1] = lo[d - 1];
      --d;
    }
    if (d == 0) return out;
  }
}

// The elements of `s` in its order, by brute force.
std::vector<Dims> elementsOf(const Selection& s, const Dims& extent) {
  if (s.kind == Selection::Kind::All) return everyIndex(Dims(extent.size(), 0), extent);
  // Points keep the order in which they are listed, so they return before the sort at the end,
  // which would lose it.
  if (s.kind == Selection::Kind::Points) {
    std::vector<Dims> out;
    for (uint64_t p = 0; p < s.listedCount(); ++p) {
      out.emplace_back(s.listed.begin() + p * s.listedRank,
                       s.listed.begin() + (p + 1) * s.listedRank);
    }
    return out;
  }
  std::vector<Dims> out;
  if (s.kind == Selection::Kind::Blocks) {
    const uint64_t r = s.listedRank;
    for (uint64_t b = 0; b < s.listedCount(); ++b) {
      // Block b takes 2 * r values starting at b * 2 * r: r for the first corner, then r for the
      // last.
      Dims lo(s.listed.begin() + b * 2 * r, s.listed.begin() + b * 2 * r + r);
      Dims hi(s.listed.begin() + b * 2 * r + r, s.listed.begin() + (b + 1) * 2 * r);
      // The stored last corner is inclusive and everyIndex wants an exclusive end: {0,0,1,2}
      // becomes {0,0}..{2,3}, six elements.
      for (uint64_t& v : hi) ++v;
      for (const Dims& e : everyIndex(lo, hi)) out.push_back(e);
    }
  } else {
    for (const Dims& e : everyIndex(Dims(extent.size(), 0), extent)) {
      bool in = true;
      for (size_t d = 0; in && d < e.size(); ++d) {
        // Wraps around when e[d] lies before the start; the first comparison below then rejects
        // the element before `from` is looked at.
        const uint64_t from = e[d] - s.start[d];
        in = e[d] >= s.start[d] &&
             (s.count[d] == 1 ? from < s.block[d]
                              : from / s.stride[d] < s.count[d] && from % s.stride[d] < s.block[d]);
      }
      if (in) out.push_back(e);
    }
  }
  // Blocks are selected as a union in row-major order, whatever order they were listed in, and an
  // element in two blocks counts once. The two overlapping 2 x 3 blocks of kCases share two
  // elements and so give 10, not 12.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// One mapping with the dimensions of both its ends. The two selections must hold equally many
// elements, though rank and shape may differ.
struct Case {
  const char* name;
  Dims virtualDims;
  Selection virtualSel;
  Selection source;
  Dims sourceDims;
};

const Case kCases[] = {
    // A frame's pixels listed in another order, from a source frame.
    {"points in reverse over a frame",
     {2, 2, 3},
     points(3, {{1, 1, 2}, {1, 1, 1}, {1, 1, 0}, {1, 0, 2}, {1, 0, 1}, {1, 0, 0}}),
     hyperslab({3, 0, 0}, {1, 1, 1}, {1, 1, 1}, {1, 2, 3}),
     {4, 2, 3}},
    {"a frame over points in rows",
     {2, 2, 3},
     hyperslab({0, 0, 0}, {1, 1, 1}, {1, 1, 1}, {1, 2, 3}),
     points(2, {{0, 0}, {0, 1}, {0, 2}, {4, 1}, {4, 2}, {4, 3}}),
     {5, 4}},
    {"points over points",
     {3, 4},
     points(2, {{2, 3}, {0, 0}, {1, 2}}),
     points(1, {{7}, {8}, {2}}),
     {9}},
    // Frames 0 and 2..3 and two rows of frame 5, from a whole source of
    // another shape.
    {"blocks over all",
     {6, 3, 5},
     blocks(3, {{0, 0, 0, 0, 2, 4}, {2, 0, 0, 3, 2, 4}, {5, 0, 0, 5, 1, 4}}),
     all(),
     {11, 5}},
    // Blocks side by side: their union is taken row by row.
    {"blocks side by side over all",
     {2, 4, 6},
     blocks(3, {{0, 0, 0, 1, 3, 1}, {0, 0, 4, 1, 3, 5}}),
     all(),
     {16, 2}},
    {"overlapping blocks over a hyperslab",
     {3, 4},
     blocks(2, {{0, 0, 1, 2}, {1, 1, 2, 3}}),
     hyperslab({0, 1}, {1, 2}, {1, 2}, {5, 1}),
     {10, 9}},
    {"strided frames over blocks of another rank",
     {4, 2, 3},
     hyperslab({0, 0, 0}, {2, 1, 1}, {2, 1, 1}, {1, 2, 3}),
     blocks(2, {{0, 0, 1, 3}, {5, 0, 5, 3}}),
     {6, 4}},
    {"all over points",
     {2, 2},
     all(),
     points(3, {{0, 0, 1}, {0, 0, 0}, {1, 1, 1}, {0, 1, 1}}),
     {2, 2, 2}},
};

// Every box of the dataset whose extents are at most 3 (and the whole).
std::vector<std::pair<Dims, Dims>> boxes(const Dims& dims) {
  // After the whole dataset, each start index gives two boxes: a single element, and one of up to
  // 3 per dimension.
  std::vector<std::pair<Dims, Dims>> out = {{Dims(dims.size(), 0), dims}};
  for (const Dims& lo : everyIndex(Dims(dims.size(), 0), dims)) {
    Dims one(dims.size(), 1), wide(dims.size());
    // Clipped at the dataset's edge so that the box stays inside: in a dimension of 5, start 3
    // gives an extent of 2.
    for (size_t d = 0; d < dims.size(); ++d) wide[d] = std::min<uint64_t>(3, dims[d] - lo[d]);
    out.emplace_back(lo, one);
    out.emplace_back(lo, wide);
  }
  return out;
}

}  // namespace

// Expands the pieces of each box back into pairs of elements and compares them with the
// brute-force pairing cut down to that box.
TEST(VirtualLists, PiecesPairElementsInTheirOrder) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<Dims> virtualOrder = elementsOf(c.virtualSel, c.virtualDims);
    const std::vector<Dims> sourceOrder = elementsOf(c.source, c.sourceDims);
    // Has to stop the test, since the loop below indexes sourceOrder by virtualOrder's size.
    ASSERT_EQ(virtualOrder.size(), sourceOrder.size());
    std::map<Dims, Dims> expected;
    // For "points over points" this pairs {2,3} with {7}, {0,0} with {8} and {1,2} with {2}.
    for (size_t k = 0; k < virtualOrder.size(); ++k) expected[virtualOrder[k]] = sourceOrder[k];
    const std::vector<VirtualMapping> mappings = {{"s.h5", "/d", c.source, c.virtualSel}};
    int asked = 0;
    const SourceExtent extent = [&](const std::string& file, const std::string& dataset) {
      EXPECT_EQ(file + " " + dataset, "s.h5 /d");
      ++asked;
      return c.sourceDims;
    };
    for (const auto& [start, count] : boxes(c.virtualDims)) {
      std::vector<SourcePiece> pieces = piecesOf(mappings, start, count, c.virtualDims, extent);
      std::map<Dims, Dims> got;
      for (SourcePiece& piece : pieces) {
        // Changes the piece in place, so it has to run before the source start and count are read
        // below.
        fitToSource(piece, c.sourceDims);
        Dims lo = piece.offset, hi = piece.offset;
        for (size_t d = 0; d < lo.size(); ++d) {
          // A piece's offset counts from the box's start, not the dataset's; `hi` is worked out
          // after `lo` has been moved.
          lo[d] += start[d];
          hi[d] = lo[d] + piece.count[d];
        }
        Dims sourceHi = piece.sourceStart;
        for (size_t d = 0; d < sourceHi.size(); ++d) sourceHi[d] += piece.sourceCount[d];
        const std::vector<Dims> at = everyIndex(lo, hi);
        const std::vector<Dims> from = everyIndex(piece.sourceStart, sourceHi);
        // The two sides may differ in rank, so only their element counts can be compared; the k-th
        // index of one then belongs to the k-th of the other.
        ASSERT_EQ(at.size(), from.size()) << "a piece of two sizes";
        for (size_t k = 0; k < at.size(); ++k) {
          // emplace keeps the first entry and returns false for a repeated key, which is how
          // overlapping pieces show up.
          EXPECT_TRUE(got.emplace(at[k], from[k]).second) << "an element in two pieces";
        }
      }
      // Exactly the elements of the box that the mapping covers, each from
      // its source element.
      std::map<Dims, Dims> wanted;
      for (const auto& [v, s] : expected) {
        bool inside = true;
        for (size_t d = 0; inside && d < v.size(); ++d) {
          inside = v[d] >= start[d] && v[d] < start[d] + count[d];
        }
        if (inside) wanted.emplace(v, s);
      }
      EXPECT_EQ(got, wanted);
    }
    // The source's extent is needed just for an "all" source, whose shape the mapping doesn't
    // hold. `asked` adds up over the boxes of the case.
    EXPECT_EQ(asked > 0, c.source.kind == Selection::Kind::All);
  }
  // A frame read whole from a frame-shaped run is one piece.
  const std::vector<VirtualMapping> frames = {
      {"s.h5", "/d", all(), blocks(3, {{0, 0, 0, 1, 23, 31}, {4, 0, 0, 5, 23, 31}})}};
  const auto extent = [](const std::string&, const std::string&) { return Dims{4, 24, 32}; };
  // The blocks select frames 0, 1, 4 and 5, which take source frames 0 to 3 in turn, so virtual
  // frame 4 reads source frame 2.
  const std::vector<SourcePiece> pieces =
      piecesOf(frames, {4, 0, 0}, {1, 24, 32}, {6, 24, 32}, extent);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].sourceStart, Dims({2, 0, 0}));
  EXPECT_EQ(pieces[0].sourceCount, Dims({1, 24, 32}));
}

TEST(VirtualLists, MappingsRefused) {
  const Dims dims = {4, 2, 3};
  const Selection frame0 = hyperslab({0, 0, 0}, {1, 1, 1}, {1, 1, 1}, {1, 2, 3});
  const auto extent = [](const std::string&, const std::string&) { return Dims{4, 2, 3}; };
  // `part` is text that the error must contain, and `damaged` picks between Damaged and
  // Unsupported. The last entry pairs 5000 source blocks with one point, and the limit on blocks
  // is expected to be reported before the unequal counts.
  const struct {
    const char* name;
    VirtualMapping mapping;
    bool withExtent;
    std::string part;
    bool damaged;
  } kRefused[] = {
      {"fewer source elements",
       {"s.h5", "/d", points(1, {{0}, {1}}), frame0},
       true,
       "virtual selection of 6 elements over a source selection of 2",
       true},
      {"unlimited over points",
       {"s_%b.h5", "/d", points(3, {{0, 0, 0}}),
        hyperslab({0, 0, 0}, {1, 1, 1}, {kUnlimitedSelection, 1, 1}, {1, 1, 1})},
       true,
       "unlimited selection over a list of points or blocks",
       false},
      {"all without the source's extent",
       {"s.h5", "/d", all(), blocks(3, {{0, 0, 0, 0, 1, 2}})},
       false,
       "source \"all\" under a list of points or blocks",
       false},
      {"too many blocks paired",
       {"s.h5", "/d", hyperslab({0}, {2}, {5000}, {1}), points(3, {{0, 0, 0}})},
       true,
       "more than 4096 blocks",
       false},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.name);
    const auto read = [&] {
      // A default-made SourceExtent is how a caller says that it can't supply the source's shape.
      piecesOf({c.mapping}, {0, 0, 0}, {1, 2, 3}, dims,
               c.withExtent ? SourceExtent(extent) : SourceExtent());
    };
    if (c.damaged) {
      EXPECT_EQ(testdata::errorOfKindContaining<Damaged>(read, c.part), c.part);
    } else {
      EXPECT_EQ(testdata::errorOfKindContaining<Unsupported>(read, c.part), c.part);
    }
  }
}
