// Dataspace selections decoded from their encodings: "all", "none", points
// of both versions, hyperslabs of the three versions, regular or lists of
// blocks (lists that form a pattern read as the pattern), with numbers of
// every width, the kinds refused, and encodings cut short.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ByteImage.h"
#include "ErrorText.h"
#include "reader/bytes/ReaderError.h"
#include "reader/objects/H5Selection.h"

using namespace h5toxds;

using testdata::ByteImage;

namespace {

using Numbers = std::vector<uint64_t>;
// Stands for an unlimited count or block in the tables below. regularV2 writes its 8-byte value
// unchanged, while regularV3 replaces it with all one bits in the number's width.
constexpr uint64_t U = kUnlimitedSelection;

// Builders of the encodings, little-endian as libhdf5 writes them.
std::string le(uint64_t value, int width) {
  std::string bytes;
  // Bytes above `width` are dropped silently, so a value must fit its field. The width may not
  // exceed 8, as a shift by 64 bits or more is undefined.
  for (int i = 0; i < width; ++i) bytes += static_cast<char>(value >> (8 * i));
  return bytes;
}

std::string allOrNone(uint32_t type, uint32_t version = 1) {
  return le(type, 4) + le(version, 4) + le(0, 4) + le(0, 4);
}

// Version 1: blocks of (start..., end...) per dimension.
std::string blockList(uint32_t rank, const std::vector<Numbers>& blocks) {
  // The body is built first because its length is written ahead of it. Ends are inclusive: the
  // block {0, 3} covers 4 elements.
  std::string body = le(rank, 4) + le(blocks.size(), 4);
  for (const Numbers& block : blocks) {
    for (uint64_t v : block) body += le(v, 4);
  }
  // The length counts the rank and the block count too: one block of rank 1 gives 4 + 4 + 2 * 4 =
  // 16. It sits at byte 12, which the wrong-length cases patch.
  return le(2, 4) + le(1, 4) + le(0, 4) + le(body.size(), 4) + body;
}

// Version 2: flags, length, rank, then start, stride, count, block per
// dimension. `length` replaces the length the bytes have when given.
std::string regularV2(const std::vector<Numbers>& dims, uint8_t flags = 1, int64_t length = -1) {
  std::string body = le(dims.size(), 4);
  for (const Numbers& d : dims) {
    for (uint64_t v : d) body += le(v, 8);
  }
  // A negative `length` means none was given, so the true body size is written. The body starts at
  // byte 13.
  return le(2, 4) + le(2, 4) + le(flags, 1) +
         le(length < 0 ? body.size() : static_cast<uint64_t>(length), 4) + body;
}

// Version 3: flags, encode size, rank, then numbers of that size.
std::string regularV3(const std::vector<Numbers>& dims, int width, uint8_t flags = 1) {
  // This form carries no length, so the reader must find the end from the rank and the number
  // width: 14 + rank * 4 * width bytes.
  std::string bytes = le(2, 4) + le(3, 4) + le(flags, 1) + le(width, 1) + le(dims.size(), 4);
  for (const Numbers& d : dims) {
    // All 64 bits are set before `le` cuts them to the width, so a 4-byte unlimited number becomes
    // ff ff ff ff.
    for (uint64_t v : d) bytes += le(v == U ? ~uint64_t{0} : v, width);
  }
  return bytes;
}

// Lists of blocks of version 2 (8-byte numbers, a length) and version 3
// (numbers of `width` bytes): the count, then the blocks' numbers.
std::string blocksV2(uint32_t rank, const std::vector<Numbers>& blocks) {
  // The block count takes 8 bytes like the coordinates, but the rank keeps 4.
  std::string body = le(rank, 4) + le(blocks.size(), 8);
  for (const Numbers& block : blocks) {
    for (uint64_t v : block) body += le(v, 8);
  }
  return le(2, 4) + le(2, 4) + le(0, 1) + le(body.size(), 4) + body;
}

std::string blocksV3(uint32_t rank, const std::vector<Numbers>& blocks, int width) {
  // The block count is itself `width` bytes wide and follows the rank at byte 14.
  std::string bytes =
      le(2, 4) + le(3, 4) + le(0, 1) + le(width, 1) + le(rank, 4) + le(blocks.size(), width);
  for (const Numbers& block : blocks) {
    for (uint64_t v : block) bytes += le(v, width);
  }
  return bytes;
}

// Points of version 1 (4-byte numbers, a length) and version 2 (numbers of
// `width` bytes).
std::string pointsV1(uint32_t rank, const std::vector<Numbers>& points) {
  std::string body = le(rank, 4) + le(points.size(), 4);
  for (const Numbers& point : points) {
    for (uint64_t v : point) body += le(v, 4);
  }
  return le(1, 4) + le(1, 4) + le(0, 4) + le(body.size(), 4) + body;
}

std::string pointsV2(uint32_t rank, const std::vector<Numbers>& points, int width) {
  // Points have no flags byte, so the number width is at byte 8, not 9 as in a version-3
  // hyperslab, and the point count starts at byte 13.
  std::string bytes = le(1, 4) + le(2, 4) + le(width, 1) + le(rank, 4) + le(points.size(), width);
  for (const Numbers& point : points) {
    for (uint64_t v : point) bytes += le(v, width);
  }
  return bytes;
}

Selection decode(const std::string& bytes, uint64_t* size = nullptr) {
  // The image holds nothing but the encoding, so the file and the selection end at the same byte.
  // It is gone once this function returns, and callers use the Selection after that.
  ByteImage image;
  if (!bytes.empty()) image.putBytes(0, bytes);
  H5Selection selection(H5Object(image.fileBytes(), 0), bytes.size());
  // Reached only when the constructor accepted the bytes; after an error `*size` keeps its old
  // value.
  if (size) *size = selection.encodedSize();
  return selection.selection();
}

}  // namespace

TEST(H5Selection, EncodingsThatAreRead) {
  // A list reads as a pattern only if its blocks are equal in size, evenly spaced and fill the
  // whole grid. Starts 0, 2, 4 give stride 2 and count 3. The L has starts 0 and 1 in both
  // dimensions but three blocks instead of 2 * 2, and starts 0, 2, 5 step by 2 and then 3, so both
  // stay lists. Touching blocks are not merged: {0, 3}, {4, 7} keep count 2.
  const struct {
    const char* name;
    std::string bytes;
    std::string expected;
  } kCases[] = {
      {"all", allOrNone(3), "all"},
      {"none", allOrNone(0), "none"},
      {"one block", blockList(3, {{10, 0, 0, 19, 3, 5}}),
       "hyperslab start=10,0,0 stride=1,1,1 count=1,1,1 block=10,4,6"},
      // libhdf5 1.10 writes a strided selection as its list of blocks.
      {"blocks of a stride",
       blockList(3, {{0, 0, 0, 0, 23, 31}, {2, 0, 0, 2, 23, 31}, {4, 0, 0, 4, 23, 31}}),
       "hyperslab start=0,0,0 stride=2,1,1 count=3,1,1 block=1,24,32"},
      {"a grid of blocks, listed out of order",
       blockList(2, {{10, 0, 11, 1}, {0, 0, 1, 1}, {0, 5, 1, 6}, {10, 5, 11, 6}}),
       "hyperslab start=0,0 stride=10,5 count=2,2 block=2,2"},
      {"touching blocks", blockList(1, {{0, 3}, {4, 7}}),
       "hyperslab start=0 stride=4 count=2 block=4"},
      {"no blocks", blockList(2, {}), "none"},
      {"version 2, unlimited count", regularV2({{0, 10, U, 10}, {0, 1, 1, 4}, {0, 1, 1, 6}}),
       "hyperslab start=0,0,0 stride=10,1,1 count=U,1,1 block=10,4,6"},
      {"version 2, unlimited block", regularV2({{5, 1, 1, U}, {0, 1, 1, 4}}),
       "hyperslab start=5,0 stride=1,1 count=1,1 block=U,4"},
      {"version 3, 8-byte numbers", regularV3({{3, 4, 2, 2}, {0, 1, 1, 7}}, 8),
       "hyperslab start=3,0 stride=4,1 count=2,1 block=2,7"},
      {"version 3, 4-byte unlimited", regularV3({{0, 5, U, 5}, {1, 1, 1, 3}}, 4),
       "hyperslab start=0,1 stride=5,1 count=U,1 block=5,3"},
      {"version 3, 2-byte numbers", regularV3({{7, 1, 1, 9}}, 2),
       "hyperslab start=7 stride=1 count=1 block=9"},
      // Some libhdf5 versions write 4 (the rank's bytes) as the length.
      {"version 2, length of the rank only", regularV2({{0, 10, U, 10}, {0, 1, 1, 4}}, 1, 4),
       "hyperslab start=0,0 stride=10,1 count=U,1 block=10,4"},
      {"blocks of two lengths", blockList(1, {{0, 3}, {10, 11}}), "2 blocks (0)-(3),(10)-(11)"},
      {"an L of blocks", blockList(2, {{0, 0, 0, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}}),
       "3 blocks (0,0)-(0,0),(1,0)-(1,0),(0,1)-(0,1)"},
      {"blocks, version 2", blocksV2(2, {{0, 0, 4, 5}, {5, 1ull << 40, 6, (1ull << 40) + 3}}),
       "2 blocks (0,0)-(4,5),(5,1099511627776)-(6,1099511627779)"},
      {"blocks, version 3, 2-byte numbers", blocksV3(1, {{0, 0}, {2, 2}, {5, 5}}, 2),
       "3 blocks (0)-(0),(2)-(2),(5)-(5)"},
      {"blocks, version 3, 4-byte numbers", blocksV3(2, {{1, 2, 3, 4}, {7, 0, 7, 0}}, 4),
       "2 blocks (1,2)-(3,4),(7,0)-(7,0)"},
      {"blocks, version 3, 8-byte numbers", blocksV3(1, {{0, 1}, {1ull << 33, 1ull << 34}}, 8),
       "2 blocks (0)-(1),(8589934592)-(17179869184)"},
      {"blocks of a pattern, version 3", blocksV3(1, {{0, 1}, {4, 5}}, 4),
       "hyperslab start=0 stride=4 count=2 block=2"},
      {"no blocks, version 3", blocksV3(2, {}, 2), "none"},
      {"points, version 1", pointsV1(2, {{3, 4}, {0, 1}}), "2 points (3,4),(0,1)"},
      {"points, version 2, 2-byte numbers", pointsV2(3, {{9, 8, 7}}, 2), "1 points (9,8,7)"},
      {"points, version 2, 4-byte numbers", pointsV2(1, {{70000}, {2}}, 4), "2 points (70000),(2)"},
      {"points, version 2, 8-byte numbers", pointsV2(2, {{1ull << 40, 0}, {0, 5}}, 8),
       "2 points (1099511627776,0),(0,5)"},
      {"five points", pointsV2(1, {{0}, {1}, {2}, {3}, {4}}, 2), "5 points (0),(1),(2),(3),..."},
      {"no points", pointsV2(1, {}, 4), "none"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    uint64_t size = 0;
    EXPECT_EQ(decode(c.bytes, &size).describe(), c.expected);
    // The size must come from the numbers read, not from a stored length: the case with length 4
    // has a body of 4 + 2 * 4 * 8 = 68 bytes and so takes 13 + 68 = 81.
    EXPECT_EQ(size, c.bytes.size());
    // Cut anywhere, every encoding is damaged, never read past its end.
    for (size_t cut = 0; cut < c.bytes.size(); ++cut) {
      // The shortened string is also passed with its shorter size, so no cut leaves spare bytes
      // behind it. Cut 0 decodes an empty image.
      EXPECT_NE(testdata::errorOfKind<Damaged>([&] { decode(c.bytes.substr(0, cut)); }), "no error")
          << "cut at " << cut;
    }
  }
  // An unlimited count and an unlimited block both mark their dimension. As 0 is a valid answer, a
  // bounded selection gives -1.
  EXPECT_EQ(decode(regularV2({{0, 10, U, 10}, {0, 1, 1, 4}})).unlimitedDim(), 0);
  EXPECT_EQ(decode(regularV2({{0, 1, 1, 4}, {5, 1, 1, U}})).unlimitedDim(), 1);
  EXPECT_EQ(decode(blockList(1, {{0, 3}})).unlimitedDim(), -1);
}

TEST(H5Selection, KindsRefusedNameThemselves) {
  // These encodings are refused as Unsupported, not Damaged. The zero bytes after an unknown
  // version leave room for a body, so the version is what gets refused and not a short encoding.
  const struct {
    const char* name;
    std::string bytes;
    std::string part;
  } kCases[] = {
      {"points, version 3", le(1, 4) + le(3, 4) + std::string(16, '\0'),
       "point selection version 3"},
      {"unlimited in two dimensions", regularV2({{0, 4, U, 4}, {0, 1, 1, U}}),
       "more than one dimension"},
      {"hyperslab version 4", le(2, 4) + le(4, 4) + std::string(32, '\0'),
       "hyperslab selection version 4"},
      {"hyperslab flags beyond the regular one", regularV3({{0, 1, 1, 4}}, 4, 3),
       "hyperslab flags 3"},
      {"all, version 2", allOrNone(3, 2), "\"all\" selection version 2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testdata::errorOfKindContaining<Unsupported>([&] { decode(c.bytes); }, c.part),
              c.part);
  }
}

TEST(H5Selection, EncodingsThatContradictThemselves) {
  std::string wrongLength = blockList(1, {{0, 3}});
  // Byte 12 is the low byte of the length. One block of rank 1 needs 16, so 20 claims 4 bytes too
  // many.
  wrongLength[12] = 20;
  std::string pointsWrongLength = pointsV1(1, {{4}});
  // One point of rank 1 needs 4 + 4 + 4 = 12 bytes, not 16.
  pointsWrongLength[12] = 16;
  // Two cases keep the head of a good encoding and replace its count. Three 4-byte points need 12
  // bytes where 4 follow, and nine blocks of two 2-byte numbers need 36 where 4 follow. In the
  // overlap case stride 2 is less than block 4, so the second block would start inside the first.
  const struct {
    const char* name;
    std::string bytes;
    std::string part;
  } kCases[] = {
      {"selection type 7", allOrNone(7), "selection type 7"},
      {"all with a body", le(3, 4) + le(1, 4) + le(0, 4) + le(4, 4) + le(0, 4), "with a body"},
      {"block ending before its start", blockList(1, {{5, 4}}), "ends before it starts"},
      {"rank 0", blockList(0, {}), "rank 0"},
      {"rank 33", regularV3(std::vector<Numbers>(33, Numbers{0, 1, 1, 1}), 2), "rank 33"},
      {"length of another block count", wrongLength, "does not hold"},
      {"overlapping blocks", regularV2({{0, 2, 3, 4}}), "blocks overlap"},
      {"unlimited count and block", regularV2({{0, 2, U, U}}), "both unlimited"},
      {"encode size 3", regularV3({{0, 1, 1, 1}}, 3), "encode size 3"},
      {"points, encode size 1", pointsV2(1, {{1}}, 1), "encode size 1"},
      {"points, length of another count", pointsWrongLength, "does not hold 1 points"},
      {"points past the bytes", pointsV2(1, {{1}}, 4).substr(0, 13) + le(3, 4) + le(1, 4),
       "3 points run past"},
      {"blocks past the bytes", blocksV3(1, {{0, 1}}, 2).substr(0, 14) + le(9, 2) + le(0, 4),
       "9 blocks run past"},
      {"listed block ending before its start", blocksV3(1, {{5, 1}}, 2), "ends before it starts"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The error type is checked along with the text: an encoding that contradicts itself must be
    // reported as Damaged, even where the message names a value such as an encode size.
    EXPECT_EQ(testdata::errorOfKindContaining<Damaged>([&] { decode(c.bytes); }, c.part), c.part);
  }
}
