// Link info message (header message type 2): where a group with dense link
// storage keeps its links (a fractal heap) and their name index (a version-2
// B-tree keyed by the lookup3 hash of the name).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reader/bytes/H5Object.h"
#include "reader/groups/H5LinkMsg.h"

namespace h5toxds {

class H5LinkInfoMsg;

// For tests, which tell the ways a lookup misses apart.
namespace detail {

// The link of `info` named `name`, every miss a NotFound: "Invalid address"
// (no name index), "hash not found" (no record with the name's hash), "item
// not found" (no link of the records with that hash has the name).
H5LinkMsg linkMessageOrNotFound(const H5LinkInfoMsg& info, const std::string& name);

}  // namespace detail

class H5LinkInfoMsg : public H5Object {
 public:
  H5LinkInfoMsg(const H5Bytes& file, uint64_t offset);
  explicit H5LinkInfoMsg(const H5Object& view);

  uint8_t flags() const;
  bool existsMaximumCreationIndex() const;
  uint64_t fractalHeapAddress() const;
  uint64_t bTreeAddress() const;

  // The link called `name` in dense storage, or nothing. Several names may
  // share a hash: the link of every record of the name's hash is compared
  // by name. No name index means no links.
  std::optional<H5LinkMsg> findLinkMessage(const std::string& name) const;

  // Every link in dense storage, in the order of the name index's records
  // (by name hash). No name index means no links. A record count that the
  // file cannot hold is Damaged.
  std::vector<H5LinkMsg> allLinkMessages() const;

 private:
  friend H5LinkMsg detail::linkMessageOrNotFound(const H5LinkInfoMsg& info,
                                                 const std::string& name);
  // The links of every name-index record whose hash is that of `name`.
  std::vector<H5LinkMsg> linksOfHash(const std::string& name) const;
};

}  // namespace h5toxds
