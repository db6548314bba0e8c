// The links of one group, listed or looked up by name in whatever storage the
// group's own object header names: the version-1 B-tree and local heap of a
// symbol table message (old-style groups), link messages in the header
// (compact storage) and the fractal heap and name index behind a link info
// message (dense storage). The header alone decides, whatever the version of
// the superblock or of the header. An old-style group may hold link messages
// beside its symbol table (external links in old-style files); both are read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reader/bytes/H5Object.h"
#include "reader/objects/H5ObjectHeader.h"

namespace h5toxds {

// One named link of a group, from whichever storage holds it.
struct GroupMember {
  std::string name;
  // H5LinkMsg::kHardLink, kSoftLink, kExternalLink or kUnknownLinkType.
  int linkType = 0;
  // The link type byte as a link message stores it (0 for hard and soft
  // links of a symbol table).
  uint8_t storedLinkType = 0;
  // Hard links: the target's object header address; kUndefinedAddress
  // otherwise.
  uint64_t objectHeaderAddress = kUndefinedAddress;
  // Soft links: the target path; external links: the object path in the
  // target file.
  std::string targetPath;
  // External links: the target file's name as stored.
  std::string targetFile;
};

namespace GroupMembers {

// Symbol table nodes of one group's B-tree, at most; each node is visited
// once, so this bounds the work on any file.
constexpr uint64_t kMaxSymbolTableNodes = 1u << 20;

// Every link of the group whose object header is `group`, sorted by name,
// from one storage, as libhdf5 takes it: a header with a link info message
// keeps its links in link messages and dense storage (a symbol table
// message beside it is not read), one without in its symbol table where it
// has a symbol table message, else in its link messages. A name found twice
// is listed once, the first in the header's order. A header that is no
// group gives an empty list.
std::vector<GroupMember> list(const H5ObjectHeader& group);

// The link called `name` of the group whose object header is `group`, looked
// up in the storage `list` reads: the symbol table (its B-tree searched by
// name), or the header's link messages and the dense storage of its link
// info message (every record of the name's hash compared by name). Nothing when no storage holds
// the name or the header is no group. Damaged and Unsupported structures on the way are raised, not
// taken as absence.
std::optional<GroupMember> find(const H5ObjectHeader& group, const std::string& name);

// The members of a symbol-table group: its version-1 B-tree at `bTreeAddress`
// and its local heap at `heapAddress`, in the B-tree's (name) order. Entries
// of cache type 2 are soft links. `file` is any view into the file. A
// B-tree whose levels do not step down by one, whose node is reached twice or
// that has more than kMaxSymbolTableNodes symbol table nodes is Damaged.
std::vector<GroupMember> listSymbolTable(const H5Object& file, uint64_t bTreeAddress,
                                         uint64_t heapAddress);

// The member called `name` of that symbol-table group: the B-tree is searched
// from its root by the names of its keys down to one symbol table node.
// Nothing when the name is not there; a B-tree whose levels do not step down
// by one or whose root lies above kMaxTreeLevel is Damaged.
std::optional<GroupMember> findInSymbolTable(const H5Object& file, uint64_t bTreeAddress,
                                             uint64_t heapAddress, const std::string& name);

// True when the header has a message of `type`.
bool hasMessage(const H5ObjectHeader& header, uint16_t type);
// True for a dataset's header: it has a data layout message.
bool isDataset(const H5ObjectHeader& header);
// True for a group's header: it has a symbol table, link info or link
// message.
bool isGroup(const H5ObjectHeader& header);

}  // namespace GroupMembers

}  // namespace h5toxds
