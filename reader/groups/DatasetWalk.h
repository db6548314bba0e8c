// Every dataset of a file, found by walking its groups from the root through
// hard links (soft and external links are not followed). Each object is
// visited once, by the first path that reaches it in name order, so a cycle
// of hard links ends the walk there; a dataset reached by several hard links
// is listed under the first of its paths.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "reader/bytes/H5Object.h"
#include "reader/objects/H5ObjectHeader.h"

namespace h5toxds {

class DatasetWalk {
 public:
  // Groups nested below the root, at most.
  static constexpr uint64_t kMaxDepth = 256;
  // Objects visited in one walk, at most.
  static constexpr uint64_t kMaxObjects = 1u << 22;

  struct Entry {
    // Absolute path, "/a/b".
    std::string path;
    // Address of the dataset's object header.
    uint64_t objectHeaderAddress = kUndefinedAddress;
    // Empty for a dataset. Otherwise the walk could not go on at `path`: its
    // object header or its group's links could not be read (the reader's
    // message), or a limit was reached; what lies below is not listed.
    std::string problem;
  };

  // The walk from the root group named by the file's superblock.
  explicit DatasetWalk(const H5Bytes& file);
  // The walk from the group `root`, named "/".
  explicit DatasetWalk(const H5ObjectHeader& root);

  // Datasets and problems in depth-first order, members of each group by
  // name. Only a root that cannot be read at all raises (the reader's error).
  std::vector<Entry> entries() const;

 private:
  void group(const H5ObjectHeader& header, const std::string& path, uint64_t depth,
             std::set<uint64_t>& visited, std::vector<Entry>& out) const;

  H5ObjectHeader root;
};

}  // namespace h5toxds
