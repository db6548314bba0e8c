// The allow-list of what the chunk indexes cannot read yet, in one place for
// the unit and the bundle tests: the version-4 indexes find a chunk by its
// first coordinate alone and give no chunk's filter mask, the single-chunk
// and implicit indexes are not read at all, and version-1 B-trees miss some
// chunks of several coordinates. Datasets under these indexes may
// raise an error (never return wrong bytes); datasets with chunks written
// around their filters may return wrong bytes while no index gives the masks.
// Every other line must read and match.
#pragma once

#include <set>
#include <string>

namespace testdata {

// Index names as layouts.tsv gives them.
inline bool indexPending(const std::string& index) {
  static const std::set<std::string> pending = {"single", "implicit", "fixed_array",
                                                "extensible_array", "btree2"};
  return pending.count(index) != 0;
}

// Version-1 B-trees of more than one node are descended by comparing the
// keys from the last coordinate: a chunk of several coordinates may be
// missed there, and NotFound raised.
inline bool btreeV1DescentPending(const std::string& index, const std::string& message) {
  return index == "btree1" && message.find("not found in version-1 B-tree") != std::string::npos;
}

// Layout files whose chunks were written around their filters.
inline bool filterMasksPending(const std::string& file) {
  return file.find("skipped_filters_") != std::string::npos;
}

// Series (names as the manifest gives them) stored under pending indexes.
inline bool seriesPending(const std::string& name) {
  static const std::set<std::string> pending = {
      "new_frames_per_chunk_2", "new_mask_chunks_8x12",    "new_mask_one_chunk_fixed",
      "layout_unlimited_30",    "layout_unlimited_30_raw", "layout_half_rows",
      "layout_third_cols",      "layout_four_per_chunk",   "layout_one_frame",
      "layout_one_frame_raw",
  };
  return pending.count(name) != 0;
}

}  // namespace testdata
