// Dataspace selection as libhdf5 encodes it (H5Sencode, without the extent):
// 4-byte selection type and version, then the type's body. Read here: "none",
// "all" and regular hyperslabs in all three hyperslab versions, unlimited
// counts and blocks included. A version-1 hyperslab is a list of blocks;
// libhdf5 writes every regular selection without an unlimited dimension that
// way, so a list whose blocks form a regular pattern is read as that pattern.
// Point selections and hyperslabs of other shapes are Unsupported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/bytes/H5Object.h"

// An unlimited count or block of a hyperslab (H5S_UNLIMITED).
constexpr uint64_t kUnlimitedSelection = ~uint64_t{0};

struct Selection {
  enum class Kind { None, All, Hyperslab };

  Kind kind = Kind::All;
  // A regular hyperslab, per dimension: the elements start + i * stride + j
  // for i < count and j < block. Empty for "none" and "all".
  std::vector<uint64_t> start, stride, count, block;

  uint64_t rank() const { return start.size(); }
  // The dimension whose count or block is unlimited, or -1.
  int unlimitedDim() const;
  // "all", "none" or "hyperslab start=...,stride=...,count=...,block=...".
  std::string describe() const;
};

class H5Selection : public H5Object {
 public:
  // The selection encoded at `view`; `available` bytes may be read (the
  // rest of the enclosing structure).
  H5Selection(const H5Object& view, uint64_t available);

  const Selection& selection() const { return decoded; }
  // Bytes of the encoding.
  uint64_t encodedSize() const { return size; }

 private:
  void readHyperslab(uint32_t version);
  void readBlockList();
  void readRegularV2();
  void readV3();
  // Unsigned number of `width` bytes at `pos`, inside the available bytes.
  uint64_t field(uint64_t pos, uint64_t width) const;
  // A version-3 hyperslab number: all ones of its width is unlimited.
  uint64_t v3Number(uint64_t pos, uint64_t width) const;
  [[noreturn]] void damagedSelection(const std::string& what) const;
  [[noreturn]] void unsupportedSelection(const std::string& what) const;

  uint64_t available = 0;
  uint64_t size = 0;
  Selection decoded;
};
