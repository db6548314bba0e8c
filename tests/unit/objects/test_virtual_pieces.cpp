// Boxes of a virtual dataset split into the pieces that its mappings read:
// consecutive, strided, unlimited and printf-style mappings, sources of
// another rank, pieces placed in their sources' shapes, the extent of an
// unlimited dataset, %b names, and the cases refused.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ErrorText.h"
#include "reader/bytes/ReaderError.h"
#include "reader/objects/SourceNamePattern.h"
#include "reader/objects/VirtualPieces.h"

using namespace h5toxds;

namespace {

using Dims = std::vector<uint64_t>;
// Stands in the count or the block of a hyperslab dimension that has no fixed end: {U} with block
// {4} is endless blocks of four, and count {1} with block {U} is one endless block.
constexpr uint64_t U = kUnlimitedSelection;

// A default Selection takes the whole extent. As a source it carries no shape of its own, so the
// expected pieces show the shape that the virtual selection implies, as whole=5,24,32 for five
// frames.
Selection all() {
  return Selection{};
}

// The four lists run in parallel with one entry per dimension, so they must be of equal length.
// Nothing checks that here. Fields other than these keep their defaults.
Selection hyperslab(Dims start, Dims stride, Dims count, Dims block) {
  Selection s;
  s.kind = Selection::Kind::Hyperslab;
  s.start = start;
  s.stride = stride;
  s.count = count;
  s.block = block;
  return s;
}

// The dataset name comes last here so that it can be defaulted, but second in VirtualMapping. The
// initializer goes by position, and both names are strings, so swapping them would still compile.
VirtualMapping mapping(const std::string& file, const Selection& source,
                       const Selection& virtualSel,
                       const std::string& dataset = "/entry/data/data") {
  return VirtualMapping{file, dataset, source, virtualSel};
}

// Frames first..first+n-1 of a (frames, 24, 32) VDS.
Selection frames(uint64_t first, uint64_t n) {
  // One block of n frames rather than n blocks of one frame: with a count of 1 the stride has no
  // effect. frames(5, 3) selects frames 5, 6 and 7 in full.
  return hyperslab({first, 0, 0}, {1, 1, 1}, {1, 1, 1}, {n, 24, 32});
}

// An empty list gives an empty string. The comma is added only once something is in the result, so
// {12, 24, 32} becomes "12,24,32".
std::string text(const Dims& values) {
  std::string result;
  for (uint64_t v : values) result += (result.empty() ? "" : ",") + std::to_string(v);
  return result;
}

std::string describe(const SourcePiece& p) {
  std::string result = "m" + std::to_string(p.mapping) + " " + p.sourceFile +
                       " src=" + text(p.sourceStart) + "/" + text(p.sourceCount) +
                       " at=" + text(p.offset) + "/" + text(p.count);
  // Printed only when set, so the expected texts also pin down which pieces carry a shape: those
  // with a whole-extent source do, those with a hyperslab source don't.
  if (!p.wholeSourceShape.empty()) result += " whole=" + text(p.wholeSourceShape);
  return result;
}

// Keeps the order of the pieces, which makes that order part of what is tested. Pieces come by
// mapping, not by position in the box: in "interleaved frames" the piece of mapping 0 at offset 1
// precedes that of mapping 1 at offset 0.
std::vector<std::string> describe(const std::vector<SourcePiece>& pieces) {
  std::vector<std::string> result;
  for (const SourcePiece& p : pieces) result.push_back(describe(p));
  return result;
}

// Data files of 5, 3 and 4 frames one after the other.
const std::vector<VirtualMapping> kUnequal = {mapping("a.h5", all(), frames(0, 5)),
                                              mapping("b.h5", all(), frames(5, 3)),
                                              mapping("c.h5", all(), frames(8, 4))};
// Even frames from frames 1..3 of a.h5, odd ones from b.h5.
const std::vector<VirtualMapping> kInterleaved = {
    mapping("a.h5", hyperslab({1, 0, 0}, {1, 1, 1}, {1, 1, 1}, {3, 24, 32}),
            hyperslab({0, 0, 0}, {2, 1, 1}, {3, 1, 1}, {1, 24, 32})),
    mapping("b.h5", all(), hyperslab({1, 0, 0}, {2, 1, 1}, {3, 1, 1}, {1, 24, 32}))};
// Blocks of 4 frames from d_0.h5, d_1.h5, ...
const std::vector<VirtualMapping> kPrintf = {
    mapping("d_%b.h5", all(), hyperslab({0, 0, 0}, {4, 1, 1}, {U, 1, 1}, {4, 24, 32}))};

}  // namespace

// Each case asks for one box and lists the pieces expected. For frames 3..6 of the unequal files,
// a.h5 ends after frame 4 and gives its frames 3 and 4 at offset 0. Frames 5 and 6 are the first
// two of b.h5, at offset 2.
TEST(VirtualPieces, BoxesSplitByTheirMappings) {
  const Dims frame = {1, 24, 32};
  const struct {
    const char* name;
    // A reference, so the shared mapping lists are not copied. The lists written in place are
    // temporaries bound by aggregate initialization, which keeps them alive as long as kCases.
    // Filling this struct through a constructor would lose that.
    const std::vector<VirtualMapping>& mappings;
    // The dataset's extent comes first, then the box. piecesOf takes them in another order, start,
    // count and extent, and all three have the same type, so the compiler won't notice a mix-up.
    Dims dims, start, count;
    // An empty list means that no source holds any part of the box. That is a valid answer and not
    // an error, also for a box of zero frames.
    std::vector<std::string> expected;
  } kCases[] = {
      {"first frame",
       kUnequal,
       {12, 24, 32},
       {0, 0, 0},
       frame,
       {"m0 a.h5 src=0,0,0/1,24,32 at=0,0,0/1,24,32 whole=5,24,32"}},
      {"last frame of the first file",
       kUnequal,
       {12, 24, 32},
       {4, 0, 0},
       frame,
       {"m0 a.h5 src=4,0,0/1,24,32 at=0,0,0/1,24,32 whole=5,24,32"}},
      {"first frame of the second file",
       kUnequal,
       {12, 24, 32},
       {5, 0, 0},
       frame,
       {"m1 b.h5 src=0,0,0/1,24,32 at=0,0,0/1,24,32 whole=3,24,32"}},
      {"last frame",
       kUnequal,
       {12, 24, 32},
       {11, 0, 0},
       frame,
       {"m2 c.h5 src=3,0,0/1,24,32 at=0,0,0/1,24,32 whole=4,24,32"}},
      {"frames across a boundary",
       kUnequal,
       {12, 24, 32},
       {3, 0, 0},
       {4, 24, 32},
       {"m0 a.h5 src=3,0,0/2,24,32 at=0,0,0/2,24,32 whole=5,24,32",
        "m1 b.h5 src=0,0,0/2,24,32 at=2,0,0/2,24,32 whole=3,24,32"}},
      {"part of a frame",
       kUnequal,
       {12, 24, 32},
       {7, 10, 3},
       {1, 5, 7},
       {"m1 b.h5 src=2,10,3/1,5,7 at=0,0,0/1,5,7 whole=3,24,32"}},
      {"all frames",
       kUnequal,
       {12, 24, 32},
       {0, 0, 0},
       {12, 24, 32},
       {"m0 a.h5 src=0,0,0/5,24,32 at=0,0,0/5,24,32 whole=5,24,32",
        "m1 b.h5 src=0,0,0/3,24,32 at=5,0,0/3,24,32 whole=3,24,32",
        "m2 c.h5 src=0,0,0/4,24,32 at=8,0,0/4,24,32 whole=4,24,32"}},
      {"interleaved frames",
       kInterleaved,
       {6, 24, 32},
       {1, 0, 0},
       {3, 24, 32},
       {"m0 a.h5 src=2,0,0/1,24,32 at=1,0,0/1,24,32",
        "m1 b.h5 src=0,0,0/1,24,32 at=0,0,0/1,24,32 whole=3,24,32",
        "m1 b.h5 src=1,0,0/1,24,32 at=2,0,0/1,24,32 whole=3,24,32"}},
      {"printf blocks",
       kPrintf,
       {12, 24, 32},
       {2, 0, 0},
       {6, 24, 32},
       {"m0 d_0.h5 src=2,0,0/2,24,32 at=0,0,0/2,24,32 whole=4,24,32",
        "m0 d_1.h5 src=0,0,0/4,24,32 at=2,0,0/4,24,32 whole=4,24,32"}},
      {"printf, last frame",
       kPrintf,
       {12, 24, 32},
       {11, 0, 0},
       frame,
       {"m0 d_2.h5 src=3,0,0/1,24,32 at=0,0,0/1,24,32 whole=4,24,32"}},
      {"a frame no mapping covers",
       {mapping("a.h5", all(), frames(2, 1))},
       {4, 24, 32},
       {1, 0, 0},
       frame,
       {}},
      // A 2-D source image as frame 1: the single-frame dimension is set aside.
      {"2-D source",
       {mapping("i.h5", hyperslab({0, 0}, {1, 1}, {1, 1}, {24, 32}), frames(1, 1))},
       {3, 24, 32},
       {1, 4, 0},
       {1, 2, 32},
       {"m0 i.h5 src=4,0/2,32 at=0,0,0/1,2,32"}},
      // Source columns 10, 11, 15, 16 as virtual columns 0..3.
      {"split by source blocks",
       {mapping("s.h5", hyperslab({0, 10}, {1, 5}, {1, 2}, {6, 2}), all())},
       {6, 4},
       {1, 1},
       {2, 2},
       {"m0 s.h5 src=1,11/2,1 at=0,0/2,1", "m0 s.h5 src=1,15/2,1 at=0,1/2,1"}},
      // Virtual {0,1, 4,5, 8,9, ...} over source {0,1, 3,4, 6,7, ...}.
      {"unlimited over unlimited",
       {mapping("u.h5", hyperslab({0}, {3}, {U}, {2}), hyperslab({0}, {4}, {U}, {2}))},
       {10},
       {0},
       {10},
       {"m0 u.h5 src=0/2 at=0/2", "m0 u.h5 src=3/2 at=4/2", "m0 u.h5 src=6/2 at=8/2"}},
      {"unlimited block",
       {mapping("u.h5", hyperslab({2}, {1}, {1}, {U}), hyperslab({3}, {1}, {1}, {U}))},
       {10},
       {5},
       {4},
       {"m0 u.h5 src=4/4 at=0/4"}},
      {"none",
       {mapping("n.h5", all(), Selection{Selection::Kind::None, {}, {}, {}, {}, 0, {}})},
       {4},
       {0},
       {4},
       {}},
      {"empty box", kUnequal, {12, 24, 32}, {3, 0, 0}, {0, 24, 32}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(piecesOf(c.mappings, c.start, c.count, c.dims)), c.expected);
  }
}

// Three kinds of error are told apart: NotFound for a box that doesn't fit the dataset,
// Unsupported for mappings that are valid but not handled, and Damaged for selections that
// contradict themselves or the dataset.
TEST(VirtualPieces, RefusedBoxesAndMappings) {
  const Dims frame = {1, 24, 32};
  EXPECT_EQ(testdata::errorOfKindContaining<NotFound>(
                [&] {
                  // The dataset has frames 0..11, so a box of one frame at 12 starts just past the
                  // end.
                  piecesOf(kUnequal, {12, 0, 0}, frame, {12, 24, 32});
                },
                "outside the dataset"),
            "outside the dataset");
  EXPECT_EQ(testdata::errorOfKindContaining<NotFound>(
                [&] {
                  // The box has two dimensions and the dataset three.
                  piecesOf(kUnequal, {0, 0}, {1, 24}, {12, 24, 32});
                },
                "rank 2"),
            "rank 2");
  const struct {
    const char* name;
    // Held by value, since each case has its own list. In the last case, source elements two apart
    // never join into longer runs, so 1 << 21 elements would need 2097152 pieces, twice the limit
    // of 1048576.
    std::vector<VirtualMapping> mappings;
    Dims dims;
    std::string part;
  } kUnsupported[] = {
      {"shapes that pair elements across dimensions",
       {mapping("x.h5", hyperslab({0, 0}, {1, 1}, {1, 1}, {3, 4}),
                hyperslab({0, 0}, {1, 1}, {1, 1}, {2, 6}))},
       {2, 6},
       "of shape (2,6) over source selection of shape (3,4)"},
      {"printf names without %b",
       {mapping("d.h5", all(), kPrintf[0].virtualSel)},
       {12, 24, 32},
       "without %b"},
      {"printf name with %d",
       {mapping("d_%d.h5", all(), kPrintf[0].virtualSel)},
       {12, 24, 32},
       "specifier \"%d\""},
      {"printf over an unlimited block",
       {mapping("d_%b.h5", all(), hyperslab({0, 0, 0}, {1, 1, 1}, {1, 1, 1}, {U, 24, 32}))},
       {12, 24, 32},
       "unlimited block"},
      {"a piece per element",
       {mapping("e.h5", hyperslab({0}, {2}, {1 << 21}, {1}), all())},
       {1 << 21},
       "more than 1048576 pieces"},
  };
  for (const auto& c : kUnsupported) {
    SCOPED_TRACE(c.name);
    // The box is the whole dataset, so its start is zero in as many dimensions as the case has;
    // the ranks here run from 1 to 3.
    Dims start(c.dims.size(), 0);
    EXPECT_EQ(testdata::errorOfKindContaining<Unsupported>(
                  [&] { piecesOf(c.mappings, start, c.dims, c.dims); }, c.part),
              c.part);
  }
  // No dimensions are listed because all cases use a (12, 24, 32) dataset. Blocks of 2 frames with
  // stride 1 cover 0-1, 1-2 and 2-3, and so overlap. With a stride of 2^63 the third block would
  // start at 2^64, which 64 bits can't hold.
  const struct {
    const char* name;
    std::vector<VirtualMapping> mappings;
    std::string part;
  } kDamaged[] = {
      {"virtual selection of another rank",
       {mapping("x.h5", all(), hyperslab({0}, {1}, {1}, {4}))},
       "virtual selection of rank 1"},
      {"overlapping blocks",
       {mapping("x.h5", all(), hyperslab({0, 0, 0}, {1, 1, 1}, {3, 1, 1}, {2, 24, 32}))},
       "overlapping blocks"},
      {"a selection past 64 bits",
       {mapping("x.h5", hyperslab({0, 0, 0}, {uint64_t{1} << 63, 1, 1}, {3, 1, 1}, {1, 24, 32}),
                frames(0, 3))},
       "past 64-bit"},
  };
  for (const auto& c : kDamaged) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testdata::errorOfKindContaining<Damaged>(
                  [&] {
                    piecesOf(c.mappings, {0, 0, 0}, {12, 24, 32}, {12, 24, 32});
                  },
                  c.part),
              c.part);
  }
}

// piecesOf works from the mappings alone; fitToSource then checks a piece against the dimensions
// its source really has and rewrites it in place. The expected texts have no "whole=", so the
// shape must be gone once the piece is placed.
TEST(VirtualPieces, PiecesPlacedInTheirSources) {
  // Frame 4 is the last one of a.h5, so the source needs at least five frames. at(0) throws if no
  // piece comes back, where indexing would be undefined.
  auto frame4 = [] { return piecesOf(kUnequal, {4, 0, 0}, {1, 24, 32}, {12, 24, 32}).at(0); };
  const struct {
    const char* name;
    SourcePiece piece;
    Dims sourceDims;
    // Either the placed piece as text or the name of the exception. A source that is too short
    // gives NotFound, as with 4 frames for a piece at frame 4. Frames of another shape, 24 by 33,
    // give Unsupported.
    std::string expected;
  } kCases[] = {
      {"the shape the mapping gives",
       frame4(),
       {5, 24, 32},
       "m0 a.h5 src=4,0,0/1,24,32 at=0,0,0/1,24,32"},
      {"a source written further",
       frame4(),
       {9, 24, 32},
       "m0 a.h5 src=4,0,0/1,24,32 at=0,0,0/1,24,32"},
      {"an extra dimension of one",
       frame4(),
       {5, 1, 24, 32},
       "m0 a.h5 src=4,0,0,0/1,1,24,32 at=0,0,0/1,24,32"},
      {"a source not written as far", frame4(), {4, 24, 32}, "NotFound"},
      {"a source of other frames", frame4(), {5, 24, 33}, "Unsupported"},
      {"an empty source", frame4(), {0, 24, 32}, "NotFound"},
      {"a hyperslab source held",
       piecesOf(kInterleaved, {4, 0, 0}, {1, 24, 32}, {6, 24, 32}).at(0),
       {4, 24, 32},
       "m0 a.h5 src=3,0,0/1,24,32 at=0,0,0/1,24,32"},
      {"a hyperslab source not held",
       piecesOf(kInterleaved, {4, 0, 0}, {1, 24, 32}, {6, 24, 32}).at(0),
       {3, 24, 32},
       "NotFound"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A copy, because fitToSource changes its argument and the case is const.
    SourcePiece piece = c.piece;
    std::string outcome;
    try {
      fitToSource(piece, c.sourceDims);
      // Reached only if fitToSource didn't throw. An exception of a kind not caught below leaves
      // the loop and fails the test.
      outcome = describe(piece);
    } catch (const NotFound&) {
      outcome = "NotFound";
    } catch (const Unsupported&) {
      outcome = "Unsupported";
    }
    EXPECT_EQ(outcome, c.expected);
  }
}

TEST(VirtualPieces, ExtentOfAnUnlimitedDataset) {
  std::set<std::string> files;
  // Captures the set by reference, so each later assignment to files changes what this answers
  // without building it again.
  auto present = [&](const std::string& file, const std::string&) { return files.count(file) > 0; };
  files = {"d_0.h5", "d_1.h5", "d_2.h5", "d_4.h5"};
  // Blocks are counted up to the first file that is absent: d_0 to d_2 give 3 * 4 = 12 frames, and
  // d_4 doesn't count because d_3 is missing. The stored first dimension, 0, is replaced.
  EXPECT_EQ(unlimitedExtent(kPrintf, {0, 24, 32}, present), Dims({12, 24, 32}));
  files = {"d_1.h5"};
  // Without d_0.h5 no block counts, though d_1.h5 is there. The result is 0 even with 40 stored,
  // so the stored size is no lower bound.
  EXPECT_EQ(unlimitedExtent(kPrintf, {40, 24, 32}, present), Dims({0, 24, 32}));
  // A limited mapping past the printf blocks sets the extent.
  std::vector<VirtualMapping> mixed = kPrintf;
  mixed.push_back(mapping("tail.h5", all(), frames(30, 2)));
  files = {"d_0.h5"};
  // The one block present ends at frame 4 and the tail at 30 + 2 = 32; the larger end wins.
  EXPECT_EQ(unlimitedExtent(mixed, {0, 24, 32}, present), Dims({32, 24, 32}));
  EXPECT_EQ(unlimitedExtent(kUnequal, {12, 24, 32}, present), Dims({12, 24, 32}));
  // No function giving the sources' shapes is passed here. Without it the extent of an unlimited
  // selection over an unlimited source can't be worked out, and the call is refused.
  EXPECT_EQ(testdata::errorOfKindContaining<Unsupported>(
                [&] {
                  unlimitedExtent({mapping("u.h5", hyperslab({0}, {3}, {U}, {2}),
                                           hyperslab({0}, {4}, {U}, {2}))},
                                  {10}, present);
                },
                "unlimited source"),
            "unlimited source");
}

// Unlimited selections over unlimited sources reach as many virtual indexes
// as their source selections hold below the sources' extents now (the
// extents libhdf5 gives such datasets); a source not there reaches none.
TEST(VirtualPieces, ExtentOverUnlimitedSources) {
  // Virtual frames k, k + vStride, ... (blocks of vBlock) from source frames
  // sStart, sStart + sStride, ... (blocks of sBlock) of a source of `held`.
  const struct {
    // The extent is the last virtual index reached plus one. In {0, 4, 2, 0, 1, 1, 3, 5} the three
    // source frames land on virtual frames 0, 1 and 4, so it is 5. In {0, 1, 1, 0, 3, 2, 7, 5} a
    // source of 7 frames holds five selected ones, which land on 0..4.
    uint64_t k, vStride, vBlock, sStart, sStride, sBlock, held, extent;
  } kCases[] = {
      {0, 1, 1, 0, 1, 1, 5, 5},  // frame over frame
      {0, 2, 1, 0, 1, 1, 4, 7},  // even frames
      {1, 2, 1, 0, 1, 1, 2, 4},  // odd frames
      {3, 1, 1, 0, 1, 1, 2, 5},  // after 3 frames of something else
      {0, 1, 1, 2, 1, 1, 5, 3},  // the source's first two left out
      {0, 1, 1, 2, 1, 1, 2, 0},  // ... of a source of two
      {0, 1, 1, 0, 3, 2, 7, 5},  // source blocks of 2 every 3: 0 1 3 4 6
      {0, 4, 2, 0, 1, 1, 3, 5},  // virtual blocks of 2 every 4: 0 1 4
      {0, 1, 1, 0, 1, 1, 0, 0},  // an empty source
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << "case " << c.k << "/" << c.vStride << "/" << c.vBlock << " over " << c.sStart
                 << "/" << c.sStride << "/" << c.sBlock << " of " << c.held);
    const std::vector<VirtualMapping> unlimited = {mapping(
        "s.h5", hyperslab({c.sStart, 0, 0}, {c.sStride, 1, 1}, {U, 1, 1}, {c.sBlock, 24, 32}),
        hyperslab({c.k, 0, 0}, {c.vStride, 1, 1}, {U, 1, 1}, {c.vBlock, 24, 32}))};
    // Reports every file as absent, so the extents expected below can come only from the shapes
    // that the fourth argument returns.
    auto none = [](const std::string&, const std::string&) { return false; };
    auto held = [&](const std::string&, const std::string&) -> std::optional<Dims> {
      return Dims({c.held, 24, 32});
    };
    EXPECT_EQ(unlimitedExtent(unlimited, {0, 24, 32}, none, held), Dims({c.extent, 24, 32}));
    auto missing = [](const std::string&, const std::string&) -> std::optional<Dims> {
      return std::nullopt;
    };
    // A missing source gives 0 and not the start of the virtual selection, even in the case where
    // k is 3. The stored 9 is dropped as well.
    EXPECT_EQ(unlimitedExtent(unlimited, {9, 24, 32}, none, missing), Dims({0, 24, 32}));
  }
}

// Names are read from left to right and "%%" is taken as a pair first. So "%%b_%b" gives "%b_17",
// its first b being plain text, and "a%bb%b" has a literal b between two numbers.
TEST(SourceNamePattern, BlockNumbersAndLiteralPercents) {
  const struct {
    const char* name;
    bool numbered;
    const char* expanded;
  } kCases[] = {
      {"d_%b.h5", true, "d_17.h5"},
      {"%b", true, "17"},
      {"a%bb%b", true, "a17b17"},
      {"%%b_%b", true, "%b_17"},
      {"100%%.h5", false, "100%.h5"},
      {"plain.h5", false, "plain.h5"},
      {".", false, "."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hasBlockNumber(c.name), c.numbered);
    EXPECT_EQ(expandBlockNumber(c.name, 17), c.expanded);
  }
  // "%%%" is a pair followed by a lone percent sign, which is refused like the one at the end of a
  // name. Both functions must refuse these names, whichever is called.
  for (const char* bad : {"d_%d.h5", "ends in %", "%s", "%%%"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(
        testdata::errorOfKindContaining<Unsupported>([&] { hasBlockNumber(bad); }, "printf-style"),
        "printf-style");
    EXPECT_EQ(testdata::errorOfKindContaining<Unsupported>([&] { literalSourceName(bad); },
                                                           "printf-style"),
              "printf-style");
  }
  // A name of a mapping without blocks: "%%" is "%", "%b" is refused.
  EXPECT_EQ(literalSourceName("run%%1.h5"), "run%1.h5");
  // Each pair gives one percent sign and the result isn't read again: four become two, not one.
  EXPECT_EQ(literalSourceName("/entry/da%%%%ta"), "/entry/da%%ta");
  EXPECT_EQ(literalSourceName("."), ".");
  // Looks for another text than the loop above, since "%b" is a valid specifier that merely has no
  // block to number here.
  EXPECT_EQ(testdata::errorOfKindContaining<Unsupported>([&] { literalSourceName("d_%b.h5"); },
                                                         "block number"),
            "block number");
}
