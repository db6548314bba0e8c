// Dataspace selection as libhdf5 encodes it (H5Sencode, without the extent):
// 4-byte selection type and version, then the type's body. Read here: "none"
// and "all"; points in both versions (version 2 with 2-, 4- or 8-byte
// numbers); hyperslabs in all three versions: version 1 a list of blocks
// with 4-byte numbers, version 2 regular (8-byte numbers, unlimited counts
// and blocks included) or a list of blocks with 8-byte numbers, version 3
// either of them with 2-, 4- or 8-byte numbers. libhdf5 writes every regular
// selection without an unlimited dimension as a list of blocks, so a list
// whose blocks form a regular pattern is read as that pattern; any other list
// is kept as its blocks, whose union is the selection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/bytes/H5Object.h"

namespace h5toxds {

// An unlimited count or block of a hyperslab (H5S_UNLIMITED).
constexpr uint64_t kUnlimitedSelection = ~uint64_t{0};

struct Selection {
  // Hyperslab: regular. Blocks: an irregular hyperslab, the union of boxes,
  // its elements taken in row-major order as for every hyperslab. Points:
  // single elements, taken in the order listed.
  enum class Kind { None, All, Hyperslab, Blocks, Points };

  Kind kind = Kind::All;
  // A regular hyperslab, per dimension: the elements start + i * stride + j
  // for i < count and j < block. Empty for every other kind.
  std::vector<uint64_t> start, stride, count, block;
  // Blocks and points: their rank, and the numbers as listed: for each block
  // its first and its last (inclusive) index in every dimension (2 * rank
  // numbers), for each point its index in every dimension (rank numbers).
  uint64_t listedRank = 0;
  std::vector<uint64_t> listed;

  uint64_t rank() const { return isListed() ? listedRank : start.size(); }
  bool isListed() const { return kind == Kind::Blocks || kind == Kind::Points; }
  // The number of blocks or points listed.
  uint64_t listedCount() const;
  // The dimension whose count or block is unlimited, or -1.
  int unlimitedDim() const;
  // "all", "none", "hyperslab start=...,stride=...,count=...,block=...",
  // "N blocks" or "N points".
  std::string describe() const;
};

class H5Selection : public H5Object {
 public:
  // The selection encoded at `view`; `availableBytes` bytes may be read (the
  // rest of the enclosing structure).
  H5Selection(const H5Object& view, uint64_t availableBytes);

  const Selection& selection() const { return decoded; }
  // Bytes of the encoding.
  uint64_t encodedSize() const { return size; }

 private:
  void readPoints(uint32_t version);
  void readHyperslab(uint32_t version);
  // The regular numbers of `rank` dimensions at `at`, each `width` bytes.
  void readRegular(uint64_t at, uint64_t rank, uint64_t width);
  // The list of blocks at `at`: their count (`width` bytes), then for each
  // its first and last index in every dimension of `rank`.
  void readBlockList(uint64_t at, uint64_t rank, uint64_t width);
  // A list of blocks read as the regular pattern it forms, if it forms one.
  bool asRegular();
  // Unsigned number of `width` bytes at `pos`, inside the available bytes.
  uint64_t field(uint64_t pos, uint64_t width) const;
  // A regular hyperslab number: all ones of its width is unlimited.
  uint64_t regularNumber(uint64_t pos, uint64_t width) const;
  // The rank at `pos`, between 1 and 32.
  uint64_t rankAt(uint64_t pos) const;
  [[noreturn]] void damagedSelection(const std::string& what) const;
  [[noreturn]] void unsupportedSelection(const std::string& what) const;

  uint64_t available = 0;
  uint64_t size = 0;
  Selection decoded;
};

}  // namespace h5toxds
