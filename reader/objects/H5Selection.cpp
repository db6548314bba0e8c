#include "reader/objects/H5Selection.h"

#include <algorithm>
#include <utility>

#include "reader/bytes/ReaderError.h"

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

// Hyperslab version 1: a list of blocks, each its start and its (inclusive)
// end in every dimension, as 4-byte numbers.
constexpr uint64_t kV1Length = 12;
constexpr uint64_t kV1Rank = 16;
constexpr uint64_t kV1BlockCount = 20;
constexpr uint64_t kV1Blocks = 24;
constexpr uint64_t kV1Width = 4;
// The length counts the bytes after it.
constexpr uint64_t kV1LengthEnd = 16;

// Hyperslab version 2: regular only, start, stride, count and block of each
// dimension as 8-byte numbers.
constexpr uint64_t kV2Flags = 8;
constexpr uint64_t kV2Length = 9;
constexpr uint64_t kV2Rank = 13;
constexpr uint64_t kV2Dims = 17;
constexpr uint64_t kV2Width = 8;
constexpr uint64_t kV2LengthEnd = 13;

// Hyperslab version 3: the numbers are e bytes wide, e given in the header.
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

std::string joined(const std::vector<uint64_t>& values) {
  std::string text;
  for (uint64_t v : values) {
    if (!text.empty()) text += ',';
    text += v == kUnlimitedSelection ? std::string("U") : std::to_string(v);
  }
  return text;
}

}  // namespace

int Selection::unlimitedDim() const {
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
  return "hyperslab start=" + joined(start) + " stride=" + joined(stride) +
         " count=" + joined(count) + " block=" + joined(block);
}

H5Selection::H5Selection(const H5Object& view, uint64_t available)
    : H5Object(view), available(available) {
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
    unsupportedSelection("point selection (version " + std::to_string(version) + ") not supported");
  } else if (type == kTypeHyperslab) {
    decoded.kind = Selection::Kind::Hyperslab;
    readHyperslab(version);
  } else {
    damagedSelection("selection type " + std::to_string(type));
  }
}

void H5Selection::readHyperslab(uint32_t version) {
  if (version == 1) {
    readBlockList();
  } else if (version == 2) {
    readRegularV2();
  } else if (version == 3) {
    readV3();
  } else {
    unsupportedSelection("hyperslab selection version " + std::to_string(version));
  }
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
    for (uint64_t d = static_cast<uint64_t>(decoded.unlimitedDim()) + 1; d < decoded.rank(); ++d) {
      if (decoded.count[d] == kUnlimitedSelection || decoded.block[d] == kUnlimitedSelection) {
        unsupportedSelection("hyperslab unlimited in more than one dimension");
      }
    }
  }
}

void H5Selection::readBlockList() {
  const uint64_t rank = field(kV1Rank, 4);
  const uint64_t blocks = field(kV1BlockCount, 4);
  if (rank == 0 || rank > kMaxRank) damagedSelection("rank " + std::to_string(rank));
  const uint64_t length = field(kV1Length, 4);
  const uint64_t blockBytes = 2 * rank * kV1Width;
  if (length < kV1Blocks - kV1LengthEnd ||
      (length - (kV1Blocks - kV1LengthEnd)) / blockBytes != blocks ||
      (length - (kV1Blocks - kV1LengthEnd)) % blockBytes != 0) {
    damagedSelection("length " + std::to_string(length) + " does not hold " +
                     std::to_string(blocks) + " blocks of rank " + std::to_string(rank));
  }
  size = kV1LengthEnd + length;
  if (size > available) damagedSelection(std::to_string(blocks) + " blocks run past the structure");

  // The blocks, and the distinct (start, end) pairs of each dimension.
  std::vector<std::vector<uint64_t>> list(blocks, std::vector<uint64_t>(2 * rank));
  std::vector<std::vector<std::pair<uint64_t, uint64_t>>> ranges(rank);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t at = kV1Blocks + b * blockBytes;
    for (uint64_t d = 0; d < rank; ++d) {
      const uint64_t first = field(at + d * kV1Width, kV1Width);
      const uint64_t last = field(at + (rank + d) * kV1Width, kV1Width);
      if (last < first) {
        damagedSelection("block " + std::to_string(b) + " ends before it starts in dimension " +
                         std::to_string(d));
      }
      list[b][d] = first;
      list[b][rank + d] = last;
      ranges[d].emplace_back(first, last);
    }
  }
  if (blocks == 0) {
    decoded.kind = Selection::Kind::None;
    return;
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
    for (uint64_t i = 0; i < r.size(); ++i) {
      if (r[i].second - r[i].first + 1 != blockLength ||
          (i > 0 && (r[i].first - r[i - 1].first != stride || stride < blockLength))) {
        unsupportedSelection("irregular hyperslab selection of " + std::to_string(blocks) +
                             " blocks not supported");
      }
    }
    combinations *= r.size();  // at most `blocks` per dimension: no overflow before the check
    if (combinations > blocks) break;
    decoded.start.push_back(r[0].first);
    decoded.stride.push_back(stride);
    decoded.count.push_back(r.size());
    decoded.block.push_back(blockLength);
  }
  std::sort(list.begin(), list.end());
  if (combinations != blocks || std::adjacent_find(list.begin(), list.end()) != list.end()) {
    unsupportedSelection("irregular hyperslab selection of " + std::to_string(blocks) +
                         " blocks not supported");
  }
}

void H5Selection::readRegularV2() {
  if ((field(kV2Flags, 1) & kRegularFlag) == 0) {
    unsupportedSelection("irregular hyperslab selection (version 2) not supported");
  }
  const uint64_t rank = field(kV2Rank, 4);
  if (rank == 0 || rank > kMaxRank) damagedSelection("rank " + std::to_string(rank));
  const uint64_t length = field(kV2Length, 4);
  if (length != (kV2Dims - kV2LengthEnd) + rank * kRegularFields * kV2Width) {
    damagedSelection("length " + std::to_string(length) + " is not that of rank " +
                     std::to_string(rank));
  }
  size = kV2LengthEnd + length;
  for (uint64_t d = 0; d < rank; ++d) {
    const uint64_t at = kV2Dims + d * kRegularFields * kV2Width;
    decoded.start.push_back(field(at, kV2Width));
    decoded.stride.push_back(field(at + kV2Width, kV2Width));
    decoded.count.push_back(field(at + 2 * kV2Width, kV2Width));
    decoded.block.push_back(field(at + 3 * kV2Width, kV2Width));
  }
}

void H5Selection::readV3() {
  const uint64_t width = field(kV3EncodeSize, 1);
  if (width != 2 && width != 4 && width != 8) {
    damagedSelection("encode size " + std::to_string(width));
  }
  if ((field(kV3Flags, 1) & kRegularFlag) == 0) {
    unsupportedSelection("irregular hyperslab selection (version 3) not supported");
  }
  const uint64_t rank = field(kV3Rank, 4);
  if (rank == 0 || rank > kMaxRank) damagedSelection("rank " + std::to_string(rank));
  size = kV3Body + rank * kRegularFields * width;
  for (uint64_t d = 0; d < rank; ++d) {
    const uint64_t at = kV3Body + d * kRegularFields * width;
    decoded.start.push_back(v3Number(at, width));
    decoded.stride.push_back(v3Number(at + width, width));
    decoded.count.push_back(v3Number(at + 2 * width, width));
    decoded.block.push_back(v3Number(at + 3 * width, width));
  }
}

uint64_t H5Selection::field(uint64_t pos, uint64_t width) const {
  if (pos > available || width > available - pos) {
    damagedSelection(std::to_string(width) + " bytes at offset " + std::to_string(pos) +
                     " lie past its " + std::to_string(available) + " bytes");
  }
  return readIntegerAt(pos, width);
}

uint64_t H5Selection::v3Number(uint64_t pos, uint64_t width) const {
  const uint64_t value = field(pos, width);
  // The all-ones number of the field's width is H5S_UNLIMITED.
  const uint64_t allOnes = width == 8 ? kUnlimitedSelection : (uint64_t{1} << (8 * width)) - 1;
  return value == allOnes ? kUnlimitedSelection : value;
}

void H5Selection::damagedSelection(const std::string& what) const {
  throw Damaged("damaged data: dataspace selection at position " + std::to_string(offset) + ": " +
                what);
}

void H5Selection::unsupportedSelection(const std::string& what) const {
  throw Unsupported("dataspace selection at position " + std::to_string(offset) + ": " + what);
}
