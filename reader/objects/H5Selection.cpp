/*
 * Decodes the byte form of a dataspace selection into a Selection while the object is built: the
 * constructor reads type and version and hands the body to readPoints() or readHyperslab(), the
 * latter to readRegular() or readBlockList(). Numbers are read through field(), which keeps them
 * inside the available bytes, and `size` is set along the way to the length of the encoding. A
 * list of blocks is offered to asRegular() and stays a list only if no pattern is found.
 * Contradictory bytes end in Damaged, forms not read here in Unsupported.
 */
#include "reader/objects/H5Selection.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "reader/bytes/NumberText.h"
#include "reader/bytes/ReaderError.h"

namespace h5toxds {

namespace {

// Every selection.
constexpr uint64_t kType = 0;
constexpr uint64_t kVersion = 4;
constexpr uint32_t kTypeNone = 0;
constexpr uint32_t kTypePoints = 1;
constexpr uint32_t kTypeHyperslab = 2;
constexpr uint32_t kTypeAll = 3;

// "none" and "all", version 1: reserved (4) and a length of 0.
constexpr uint32_t kNoneAllVersion = 1;
constexpr uint64_t kNoneAllLength = 12;
constexpr uint64_t kNoneAllSize = 16;

// Version 1 of points and of hyperslabs: reserved (4), the length of what
// follows it (4), the rank (4), the number of points or blocks (4), then
// their 4-byte numbers.
constexpr uint64_t kV1Length = 12;
constexpr uint64_t kV1Rank = 16;
constexpr uint64_t kV1Count = 20;
constexpr uint64_t kV1Width = 4;
// The length counts the bytes after it.
constexpr uint64_t kV1LengthEnd = 16;

// Points version 2: the width e of the numbers (1), the rank (4), then the
// number of points and their numbers, e bytes each.
constexpr uint64_t kP2EncodeSize = 8;
constexpr uint64_t kP2Rank = 9;
constexpr uint64_t kP2Count = 13;

// Hyperslab version 2: flags (1), a length (4), the rank (4), then the
// regular numbers or the list of blocks, 8 bytes each. libhdf5 skips the
// length when it decodes, and some of its versions wrote there only the
// rank's 4 bytes: the size follows from the rank and the count, as there.
constexpr uint64_t kV2Flags = 8;
// The skipped length takes bytes 9 to 12, hence the gap between flags and rank.
constexpr uint64_t kV2Rank = 13;
constexpr uint64_t kV2Body = 17;
constexpr uint64_t kV2Width = 8;

// Hyperslab version 3: flags (1), the width e of the numbers (1), the rank
// (4), then the regular numbers or the list of blocks, e bytes each.
constexpr uint64_t kV3Flags = 8;
constexpr uint64_t kV3EncodeSize = 9;
constexpr uint64_t kV3Rank = 10;
constexpr uint64_t kV3Body = 14;

constexpr uint8_t kRegularFlag = 0x01;
// Four numbers (start, stride, count, block) per dimension of a regular
// hyperslab.
constexpr uint64_t kRegularFields = 4;

// The most dimensions a dataspace has.
constexpr uint64_t kMaxRank = 32;

// Blocks or points named in a description.
constexpr uint64_t kDescribedItems = 4;

// regularNumber() relies on this check: its shift by 8 * width needs a width below 8, and 8 is
// handled apart.
bool validWidth(uint64_t width) {
  return width == 2 || width == 4 || width == 8;
}

}  // namespace

// Derived from the length of `listed`, with no count stored beside it: 12 numbers of rank 2 are 3
// blocks (4 numbers each) or 6 points (2 each). Rank 0 gives 0 instead of a division by zero.
uint64_t Selection::listedCount() const {
  if (kind == Kind::Blocks) return listedRank == 0 ? 0 : listed.size() / (2 * listedRank);
  if (kind == Kind::Points) return listedRank == 0 ? 0 : listed.size() / listedRank;
  return 0;
}

// Gives the first such dimension; readHyperslab() looks for a second one behind it. The kind is
// tested first because `count` and `block` are empty for a list, whose rank() is not 0.
int Selection::unlimitedDim() const {
  if (kind != Kind::Hyperslab) return -1;
  for (uint64_t d = 0; d < rank(); ++d) {
    if (count[d] == kUnlimitedSelection || block[d] == kUnlimitedSelection) {
      return static_cast<int>(d);
    }
  }
  return -1;
}

std::string Selection::describe() const {
  if (kind == Kind::None) return "none";
  if (kind == Kind::All) return "all";
  if (isListed()) {
    // The first few, as (first...)-(last...) or (index...).
    const bool blocks = kind == Kind::Blocks;
    // With rank 2, block i starts at number 4 * i: its first index is at +0 and +1, its last at +2
    // and +3.
    const uint64_t per = blocks ? 2 * listedRank : listedRank;
    std::string text = std::to_string(listedCount()) + (blocks ? " blocks" : " points");
    for (uint64_t i = 0; i < listedCount() && i < kDescribedItems; ++i) {
      const auto at = listed.begin() + static_cast<std::ptrdiff_t>(i * per);
      const auto rankEnd = at + static_cast<std::ptrdiff_t>(listedRank);
      text += (i == 0 ? " (" : ",(") + joinedExtents({at, rankEnd}) + ")";
      if (blocks) {
        text += "-(" + joinedExtents({rankEnd, rankEnd + static_cast<std::ptrdiff_t>(listedRank)}) +
                ")";
      }
    }
    return text + (listedCount() > kDescribedItems ? ",..." : "");
  }
  return "hyperslab start=" + joinedExtents(start) + " stride=" + joinedExtents(stride) +
         " count=" + joinedExtents(count) + " block=" + joinedExtents(block);
}

H5Selection::H5Selection(const H5Object& view, uint64_t availableBytes)
    : H5Object(view), available(availableBytes) {
  setStructureName("dataspace selection");
  const uint32_t type = static_cast<uint32_t>(field(kType, 4));
  const uint32_t version = static_cast<uint32_t>(field(kVersion, 4));
  if (type == kTypeNone || type == kTypeAll) {
    if (version != kNoneAllVersion) {
      unsupportedSelection(std::string(type == kTypeAll ? "\"all\"" : "\"none\"") +
                           " selection version " + std::to_string(version));
    }
    if (field(kNoneAllLength, 4) != 0) damagedSelection("\"all\" or \"none\" with a body");
    size = kNoneAllSize;
    decoded.kind = type == kTypeAll ? Selection::Kind::All : Selection::Kind::None;
  } else if (type == kTypePoints) {
    readPoints(version);
  } else if (type == kTypeHyperslab) {
    // Set ahead of the call: readRegular() leaves the kind alone, and readHyperslab() checks
    // count, stride and block only for this kind. readBlockList() overwrites it.
    decoded.kind = Selection::Kind::Hyperslab;
    readHyperslab(version);
  } else {
    damagedSelection("selection type " + std::to_string(type));
  }
}

// The versions differ in where rank, width and count lie; from there on both are read alike. `at`
// is where the first index starts: 24 in version 1, 13 + e in version 2, so 17 with 4-byte
// numbers. No pattern is sought in points, since their listed order is the order of their
// elements.
void H5Selection::readPoints(uint32_t version) {
  uint64_t rank = 0, width = 0, at = 0, points = 0;
  if (version == 1) {
    rank = rankAt(kV1Rank);
    width = kV1Width;
    points = field(kV1Count, kV1Width);
    at = kV1Count + kV1Width;
  } else if (version == 2) {
    width = field(kP2EncodeSize, 1);
    if (!validWidth(width)) damagedSelection("encode size " + std::to_string(width));
    rank = rankAt(kP2Rank);
    points = field(kP2Count, width);
    at = kP2Count + width;
  } else {
    unsupportedSelection("point selection version " + std::to_string(version));
  }
  // Divides because points * rank * width could wrap for an 8-byte count and slip through. With
  // rank 2, 4-byte numbers, `at` 17 and 57 available bytes, (57 - 17) / 8 allows 5 points. The
  // reservation below depends on this bound.
  if (points > (available - std::min(available, at)) / (rank * width)) {
    damagedSelection(std::to_string(points) + " points run past the structure");
  }
  size = at + points * rank * width;
  // Three points of rank 2 give a size of 24 + 3 * 2 * 4 = 48, so the stored length must be 32.
  if (version == 1 && field(kV1Length, 4) != size - kV1LengthEnd) {
    damagedSelection("length " + std::to_string(field(kV1Length, 4)) + " does not hold " +
                     std::to_string(points) + " points of rank " + std::to_string(rank));
  }
  decoded.listedRank = rank;
  decoded.listed.reserve(points * rank);
  for (uint64_t i = 0; i < points * rank; ++i) {
    decoded.listed.push_back(field(at + i * width, width));
  }
  // A list without points selects nothing. rank() is then 0, although listedRank keeps the rank
  // that was read.
  decoded.kind = points == 0 ? Selection::Kind::None : Selection::Kind::Points;
}

// Picks the layout by version, then checks the outcome in one place: a pattern found in a block
// list passes the same tests as one stored as regular.
void H5Selection::readHyperslab(uint32_t version) {
  if (version == 1) {
    const uint64_t rank = rankAt(kV1Rank);
    const uint64_t blocks = field(kV1Count, kV1Width);
    const uint64_t length = field(kV1Length, 4);
    const uint64_t blockBytes = 2 * rank * kV1Width;
    const uint64_t fixed = kV1Count + kV1Width - kV1LengthEnd;
    // Two blocks of rank 3 take 24 bytes each, plus 8 for rank and count: 56. The first test keeps
    // the subtraction from wrapping, and the remainder test refuses a length such as 60, which the
    // division alone would round down to 2 blocks.
    if (length < fixed || (length - fixed) / blockBytes != blocks ||
        (length - fixed) % blockBytes != 0) {
      damagedSelection("length " + std::to_string(length) + " does not hold " +
                       std::to_string(blocks) + " blocks of rank " + std::to_string(rank));
    }
    // Starts at the count, which is read again there; the bound by the available bytes is checked
    // in the call, as the length above does not give it.
    readBlockList(kV1Count, rank, kV1Width);
  } else if (version == 2 || version == 3) {
    const uint8_t flags = static_cast<uint8_t>(field(version == 2 ? kV2Flags : kV3Flags, 1));
    if ((flags & ~kRegularFlag) != 0) {
      unsupportedSelection("hyperslab flags " + std::to_string(flags) + " not supported");
    }
    uint64_t width = kV2Width;
    if (version == 3) {
      width = field(kV3EncodeSize, 1);
      if (!validWidth(width)) damagedSelection("encode size " + std::to_string(width));
    }
    const uint64_t rank = rankAt(version == 2 ? kV2Rank : kV3Rank);
    const uint64_t body = version == 2 ? kV2Body : kV3Body;
    if ((flags & kRegularFlag) != 0) {
      readRegular(body, rank, width);
    } else {
      readBlockList(body, rank, width);
    }
  } else {
    unsupportedSelection("hyperslab selection version " + std::to_string(version));
  }
  // Blocks and None leave the four vectors empty, while rank() of Blocks is not 0: the loop below
  // would index past their ends.
  if (decoded.kind != Selection::Kind::Hyperslab) return;
  // An unlimited count is the largest uint64_t, so it also passes count > 1 and has its stride
  // checked. Stride 4 with block 4 is accepted, stride 3 with block 4 refused. With a count of 1
  // the stride does not matter.
  for (uint64_t d = 0; d < decoded.rank(); ++d) {
    if (decoded.count[d] == kUnlimitedSelection && decoded.block[d] == kUnlimitedSelection) {
      damagedSelection("count and block both unlimited in dimension " + std::to_string(d));
    }
    // Blocks of one dimension may touch but not overlap.
    if (decoded.count[d] > 1 &&
        (decoded.block[d] == kUnlimitedSelection || decoded.stride[d] < decoded.block[d])) {
      damagedSelection("blocks overlap in dimension " + std::to_string(d) + " (" +
                       decoded.describe() + ")");
    }
  }
  if (decoded.unlimitedDim() >= 0) {
    // unlimitedDim() returned the first unlimited dimension, so another one can only come after
    // it.
    for (uint64_t d = static_cast<uint64_t>(decoded.unlimitedDim()) + 1; d < decoded.rank(); ++d) {
      if (decoded.count[d] == kUnlimitedSelection || decoded.block[d] == kUnlimitedSelection) {
        unsupportedSelection("hyperslab unlimited in more than one dimension");
      }
    }
  }
}

// The four numbers of a dimension lie together: with width 4, dimension 1 begins 16 bytes after
// dimension 0. Rank is at most 32 and width at most 8, so the product stays within 1024 and the
// sum cannot wrap for the positions passed in.
void H5Selection::readRegular(uint64_t at, uint64_t rank, uint64_t width) {
  size = at + rank * kRegularFields * width;
  if (size > available) {
    damagedSelection("rank " + std::to_string(rank) + " runs past the structure");
  }
  for (uint64_t d = 0; d < rank; ++d) {
    const uint64_t dim = at + d * kRegularFields * width;
    decoded.start.push_back(regularNumber(dim, width));
    decoded.stride.push_back(regularNumber(dim + width, width));
    decoded.count.push_back(regularNumber(dim + 2 * width, width));
    decoded.block.push_back(regularNumber(dim + 3 * width, width));
  }
  // regularNumber() maps an all-ones start to the unlimited value as well, which has no meaning
  // for a start.
  for (uint64_t d = 0; d < rank; ++d) {
    if (decoded.start[d] == kUnlimitedSelection) {
      damagedSelection("unlimited start in dimension " + std::to_string(d));
    }
  }
}

// Ends in one of three states: None with list and vectors empty, Hyperslab with only the vectors
// filled, or Blocks with only the list filled. Numbers come from field(), not regularNumber(), so
// all ones is a plain index here.
void H5Selection::readBlockList(uint64_t at, uint64_t rank, uint64_t width) {
  const uint64_t blocks = field(at, width);
  const uint64_t first = at + width;
  const uint64_t blockBytes = 2 * rank * width;
  // Bounds the count before it sizes a reservation. With rank 1 and 4-byte numbers a block takes 8
  // bytes, so 80 bytes left allow 10 blocks.
  if (blocks > (available - std::min(available, first)) / blockBytes) {
    damagedSelection(std::to_string(blocks) + " blocks run past the structure");
  }
  size = first + blocks * blockBytes;
  decoded.kind = Selection::Kind::Blocks;
  decoded.listedRank = rank;
  decoded.listed.reserve(blocks * 2 * rank);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t block = first + b * blockBytes;
    for (uint64_t i = 0; i < 2 * rank; ++i) {
      decoded.listed.push_back(field(block + i * width, width));
    }
    // Ends are inclusive, so an equal start and end is one element. asRegular() subtracts start
    // from end and relies on this order.
    for (uint64_t d = 0; d < rank; ++d) {
      if (decoded.listed[b * 2 * rank + rank + d] < decoded.listed[b * 2 * rank + d]) {
        damagedSelection("block " + std::to_string(b) + " ends before it starts in dimension " +
                         std::to_string(d));
      }
    }
  }
  if (blocks == 0) {
    decoded.kind = Selection::Kind::None;
    decoded.listed.clear();
    return;
  }
  if (asRegular()) {
    decoded.kind = Selection::Kind::Hyperslab;
    decoded.listed.clear();
    decoded.listedRank = 0;
  } else {
    // asRegular() may have filled the first dimensions before a later one broke the pattern.
    decoded.start.clear();
    decoded.stride.clear();
    decoded.count.clear();
    decoded.block.clear();
  }
}

// Needs kind, listedRank and at least one block in place, as it takes r[0] in each dimension.
// Blocks 0-1, 4-5 and 8-9 of rank 1 give start 0, stride 4, count 3, block 2.
bool H5Selection::asRegular() {
  const uint64_t rank = decoded.listedRank;
  const uint64_t blocks = decoded.listedCount();
  // The blocks, and the distinct (start, end) pairs of each dimension.
  std::vector<std::vector<uint64_t>> list(blocks);
  std::vector<std::vector<std::pair<uint64_t, uint64_t>>> ranges(rank);
  for (uint64_t b = 0; b < blocks; ++b) {
    list[b].assign(decoded.listed.begin() + static_cast<std::ptrdiff_t>(b * 2 * rank),
                   decoded.listed.begin() + static_cast<std::ptrdiff_t>((b + 1) * 2 * rank));
    for (uint64_t d = 0; d < rank; ++d) ranges[d].emplace_back(list[b][d], list[b][rank + d]);
  }
  // Regular when every dimension's ranges are equally long and equally
  // spaced and the blocks are exactly all their combinations.
  uint64_t combinations = 1;
  for (uint64_t d = 0; d < rank; ++d) {
    auto& r = ranges[d];
    std::sort(r.begin(), r.end());
    r.erase(std::unique(r.begin(), r.end()), r.end());
    const uint64_t blockLength = r[0].second - r[0].first + 1;
    const uint64_t stride = r.size() > 1 ? r[1].first - r[0].first : 1;
    // Overlapping ranges (stride below the block length) count as irregular, so such a list is
    // kept as a union of blocks and does not reach the overlap error in readHyperslab().
    for (uint64_t i = 0; i < r.size(); ++i) {
      if (r[i].second - r[i].first + 1 != blockLength ||
          (i > 0 && (r[i].first - r[i - 1].first != stride || stride < blockLength))) {
        return false;
      }
    }
    combinations *= r.size();  // at most `blocks` per dimension: no overflow before the check
    // Two blocks on the diagonal of a 2 by 2 grid have two ranges per dimension, so 4 combinations
    // for 2 blocks: no full grid.
    if (combinations > blocks) return false;
    decoded.start.push_back(r[0].first);
    decoded.stride.push_back(stride);
    decoded.count.push_back(r.size());
    decoded.block.push_back(blockLength);
  }
  std::sort(list.begin(), list.end());
  // Each block is one of the combinations, so equal numbers without a repeated block mean that
  // each combination occurs once. Without the duplicate test, four blocks with one listed twice
  // could pass for a 2 by 2 grid that lacks a corner.
  return combinations == blocks && std::adjacent_find(list.begin(), list.end()) == list.end();
}

// Compares in two steps because pos + width could wrap; the first test makes the subtraction in
// the second valid.
uint64_t H5Selection::field(uint64_t pos, uint64_t width) const {
  if (pos > available || width > available - pos) {
    damagedSelection(std::to_string(width) + " bytes at offset " + std::to_string(pos) +
                     " lie past its " + std::to_string(available) + " bytes");
  }
  return readIntegerAt(pos, width);
}

// Callers divide by a product of the rank, so 0 must not get through.
uint64_t H5Selection::rankAt(uint64_t pos) const {
  const uint64_t rank = field(pos, 4);
  if (rank == 0 || rank > kMaxRank) damagedSelection("rank " + std::to_string(rank));
  return rank;
}

// A 2-byte 65535 becomes kUnlimitedSelection, so later checks compare with one value whatever the
// width. Width 8 is apart because shifting a 64-bit number by 64 is undefined.
uint64_t H5Selection::regularNumber(uint64_t pos, uint64_t width) const {
  const uint64_t value = field(pos, width);
  // The all-ones number of the field's width is H5S_UNLIMITED.
  const uint64_t allOnes = width == 8 ? kUnlimitedSelection : (uint64_t{1} << (8 * width)) - 1;
  return value == allOnes ? kUnlimitedSelection : value;
}

void H5Selection::damagedSelection(const std::string& what) const {
  throw Damaged(damagedAt("dataspace selection", offset()) + ": " + what);
}

void H5Selection::unsupportedSelection(const std::string& what) const {
  throw Unsupported("dataspace selection at position " + std::to_string(offset()) + ": " + what);
}

}  // namespace h5toxds
