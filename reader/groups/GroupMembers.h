// The links of one group, listed from every storage a group may use: the
// version-1 B-tree and local heap of a symbol table message (old-style
// groups), link messages in the object header (compact storage) and the
// fractal heap behind a link info message (dense storage). An old-style
// group may hold link messages beside its symbol table; both are listed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/bytes/H5Object.h"
#include "reader/objects/H5ObjectHeader.h"

struct GroupMember {
  std::string name;
  // H5LinkMsg::kHardLink, kSoftLink, kExternalLink or kUnknownLinkType.
  int linkType = 0;
  // Hard links: the target's object header address; kUndefinedAddress
  // otherwise.
  uint64_t objectHeaderAddress = kUndefinedAddress;
};

namespace GroupMembers {

// Symbol table nodes of one group's B-tree, at most; each node is visited
// once, so this bounds the work on any file.
constexpr uint64_t kMaxSymbolTableNodes = 1u << 20;

// Every link of the group whose object header is `group`, sorted by name. A
// name found twice is listed once: the symbol table's, then the header's
// messages in order, take precedence. A header that is no group gives an
// empty list.
std::vector<GroupMember> list(const H5ObjectHeader& group);

// The members of a symbol-table group: its version-1 B-tree at `bTreeAddress`
// and its local heap at `heapAddress`, in the B-tree's (name) order. Entries
// of cache type 2 are soft links. `file` is any view into the mapping. A
// B-tree whose levels do not step down by one, whose node is reached twice or
// that has more than kMaxSymbolTableNodes symbol table nodes is Damaged.
std::vector<GroupMember> listSymbolTable(const H5Object& file, uint64_t bTreeAddress,
                                         uint64_t heapAddress);

// True when the header has a message of `type`.
bool hasMessage(const H5ObjectHeader& header, uint16_t type);
// True for a dataset's header: it has a data layout message.
bool isDataset(const H5ObjectHeader& header);
// True for a group's header: it has a symbol table, link info or link
// message.
bool isGroup(const H5ObjectHeader& header);

}  // namespace GroupMembers
