/*
 * Turns a group's links into GroupMember values, either all of them (list) or the one of a given
 * name (find). Both first choose the group's storage with inSymbolTable. The symbol table way goes
 * down a version-1 B-tree to symbol table nodes, whose names lie in a local heap; the other way
 * reads link messages from the header or through the link info message. Listing visits the whole
 * tree, while finding follows one child per level by comparing keys. Levels must fall by one at
 * each step, which bounds both descents.
 */
#include "reader/groups/GroupMembers.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "reader/bytes/MessageType.h"
#include "reader/bytes/ReaderError.h"
#include "reader/groups/H5LinkInfoMsg.h"
#include "reader/groups/H5LinkMsg.h"
#include "reader/groups/H5SymbolTableEntry.h"
#include "reader/groups/H5SymbolTableMsg.h"
#include "reader/groups/H5SymbolTableNode.h"
#include "reader/heaps/H5LocalHeap.h"
#include "reader/indexes/H5BTreeV1Node.h"

namespace h5toxds {

namespace GroupMembers {

namespace {

// B-tree node type of group nodes.
constexpr uint8_t kGroupNodeType = 0;

// The object header is asked for only on a hard link; for other kinds the member's address keeps
// its default.
GroupMember fromLink(const H5LinkMsg& link) {
  GroupMember member;
  member.name = link.linkName();
  member.linkType = link.linkType();
  member.storedLinkType = link.storedLinkType();
  if (link.linkType() == H5LinkMsg::kHardLink) {
    member.objectHeaderAddress = link.hardLinkObjectHeader().offset();
  }
  member.targetPath = link.targetPath();
  member.targetFile = link.targetFile();
  return member;
}

// A soft link's value is read only where the link is to be followed: a
// listing names the member without it.
GroupMember fromEntry(const H5SymbolTableEntry& entry, const H5LocalHeap& heap, bool withValue) {
  GroupMember member;
  member.name = heap.stringAt(entry.linkNameOffset());
  // Any cache type other than the soft-link one is taken as a hard link, whose target address
  // stands in the entry itself.
  if (entry.cacheType() == H5SymbolTableEntry::kSoftLink) {
    member.linkType = H5LinkMsg::kSoftLink;
    member.storedLinkType = static_cast<uint8_t>(H5LinkMsg::kSoftLink);
    if (withValue) member.targetPath = heap.stringAt(entry.offsetToLinkValue());
  } else {
    member.linkType = H5LinkMsg::kHardLink;
    member.objectHeaderAddress = entry.objectHeaderAddress();
  }
  return member;
}

// Raised by both descents before they move to the child. A level 2 node below another of level 2,
// for example, is refused, because the depth limit holds only while each step goes down by exactly
// one.
[[noreturn]] void levelsDoNotStepDown(const H5BTreeV1Node& child, const H5BTreeV1Node& parent) {
  throw Damaged(damagedAt("group B-tree node", child.offset()) + " has level " +
                std::to_string(child.nodeLevel()) + " below a node of level " +
                std::to_string(parent.nodeLevel()));
}

// Version-1 B-trees also index dataset chunks, with keys of another layout, so the type is checked
// before any key or child address is read as a group's.
void checkGroupNodeType(const H5BTreeV1Node& node) {
  if (node.nodeType() != kGroupNodeType) {
    throw Damaged(damagedAt("group B-tree node", node.offset()) + " has node type " +
                  std::to_string(node.nodeType()));
  }
}

// The level limit is tested at the root alone: since each child must be one level lower, it bounds
// the whole descent and the depth of the recursion.
H5BTreeV1Node groupTreeRoot(const H5Object& file, uint64_t bTreeAddress) {
  const H5BTreeV1Node root(file.viewAtAddress(bTreeAddress, "version-1 B-tree node"));
  if (root.nodeLevel() > kMaxTreeLevel) {
    throw Damaged(damagedAt("group B-tree", root.offset()) + " has level " +
                  std::to_string(root.nodeLevel()) + ", above the limit of " +
                  std::to_string(kMaxTreeLevel));
  }
  return root;
}

// Index of the first child whose upper key names `name` or a later name:
// keys 1 to entries used are scanned in order. Returns `entries` when the
// name sorts after every key.
uint64_t childFor(const H5BTreeV1Node& node, const H5LocalHeap& heap, const std::string& name) {
  const uint64_t entries = node.entriesUsed();
  // Key k is the inclusive upper bound of child k - 1. With keys 1 to 3 naming "b", "f" and "k",
  // both "c" and "f" give child 1, "a" gives child 0, and "z" gives 3, which is no child.
  for (uint64_t k = 1; k <= entries; ++k) {
    if (heap.stringAt(node.groupKey(k)).compare(name) >= 0) return k - 1;
  }
  return entries;
}

// Walks one group's whole tree and appends its members in tree order. It keeps references to the
// heap and the output vector, so both must outlive it; the visited set and the node count last for
// one listing.
class SymbolTableWalk {
 public:
  SymbolTableWalk(const H5LocalHeap& names, std::vector<GroupMember>& members)
      : heap(names), out(members) {}

  void node(const H5BTreeV1Node& node) {
    // Falling levels rule out endless descent but not sharing: if the entries of each node all led
    // to one child, the work would multiply at every level. Refusing a second arrival keeps it in
    // proportion to the distinct nodes.
    if (!visited.insert(node.offset()).second) {
      throw Damaged(damagedAt("group B-tree node", node.offset()) + " is reached twice");
    }
    checkGroupNodeType(node);
    const uint64_t children = node.entriesUsed();
    for (uint64_t k = 0; k < children; ++k) {
      const uint64_t address = node.groupChildAddress(k);
      // Children of a level 0 node are symbol table nodes; those of higher nodes are B-tree nodes
      // again.
      if (node.nodeLevel() == 0) {
        symbols(H5SymbolTableNode(node.viewAtAddress(address, "symbol table node")));
        continue;
      }
      const H5BTreeV1Node child(node.viewAtAddress(address, "version-1 B-tree node"));
      if (child.nodeLevel() + 1 != node.nodeLevel()) levelsDoNotStepDown(child, node);
      this->node(child);
    }
  }

 private:
  void symbols(const H5SymbolTableNode& symbols) {
    if (!visited.insert(symbols.offset()).second) {
      throw Damaged(damagedAt("symbol table node", symbols.offset()) + " is reached twice");
    }
    // Counted before the entries are read, so a tree of exactly kMaxSymbolTableNodes nodes passes
    // and the next node raises.
    if (++symbolNodes > kMaxSymbolTableNodes) {
      throw Damaged("damaged data: group B-tree has more than " +
                    std::to_string(kMaxSymbolTableNodes) + " symbol table nodes");
    }
    const uint16_t count = symbols.numberOfSymbols();
    for (uint16_t i = 0; i < count; ++i) out.push_back(fromEntry(symbols.entry(i), heap, false));
  }

  const H5LocalHeap& heap;
  std::vector<GroupMember>& out;
  // File positions of B-tree nodes and symbol table nodes together, so an address used as both
  // kinds is refused too.
  std::set<uint64_t> visited;
  uint64_t symbolNodes = 0;
};

}  // namespace

// The members come back in tree order with duplicates kept; list() sorts them and drops repeated
// names.
std::vector<GroupMember> listSymbolTable(const H5Object& file, uint64_t bTreeAddress,
                                         uint64_t heapAddress) {
  std::vector<GroupMember> members;
  const H5LocalHeap heap(file.viewAtAddress(heapAddress, "local heap"));
  SymbolTableWalk(heap, members).node(groupTreeRoot(file, bTreeAddress));
  return members;
}

std::optional<GroupMember> findInSymbolTable(const H5Object& file, uint64_t bTreeAddress,
                                             uint64_t heapAddress, const std::string& name) {
  const H5LocalHeap heap(file.viewAtAddress(heapAddress, "local heap"));
  H5BTreeV1Node node = groupTreeRoot(file, bTreeAddress);
  // Each child lies one level below its parent, so the walk ends after at
  // most kMaxTreeLevel steps, whatever the addresses in the file.
  for (;;) {
    checkGroupNodeType(node);
    const uint64_t k = childFor(node, heap, name);
    // The name sorts after every key, or the node has no entries at all (0 equals 0): no child can
    // hold it.
    if (k == node.entriesUsed()) return std::nullopt;
    const uint64_t child = node.groupChildAddress(k);
    if (node.nodeLevel() == 0) {
      const H5SymbolTableNode symbols(node.viewAtAddress(child, "symbol table node"));
      const uint16_t count = symbols.numberOfSymbols();
      for (uint16_t i = 0; i < count; ++i) {
        const H5SymbolTableEntry entry = symbols.entry(i);
        // The keys only narrow the search to one node, so the name itself must still match. The
        // soft link value is read here, since this link is to be followed.
        if (heap.stringAt(entry.linkNameOffset()) == name) return fromEntry(entry, heap, true);
      }
      return std::nullopt;
    }
    const H5BTreeV1Node next(node.viewAtAddress(child, "version-1 B-tree node"));
    if (next.nodeLevel() + 1 != node.nodeLevel()) levelsDoNotStepDown(next, node);
    node = next;
  }
}

namespace {

// Whether the group's links are in its symbol table, as libhdf5 decides: a
// link info message says the links are in the header's link messages or in
// its dense storage, whatever symbol table message the header also holds;
// without one, a symbol table message says the symbol table. A header with
// neither keeps its links in link messages.
bool inSymbolTable(const H5ObjectHeader& group) {
  return !hasMessage(group, MessageType::kLinkInfo) && hasMessage(group, MessageType::kSymbolTable);
}

}  // namespace

std::optional<GroupMember> find(const H5ObjectHeader& group, const std::string& name) {
  const int count = group.numberOfMessages();
  if (inSymbolTable(group)) {
    for (int i = 0; i < count; ++i) {
      const H5HeaderMessage message = group.headerMessage(i);
      if (message.type != MessageType::kSymbolTable) continue;
      const H5SymbolTableMsg table(message);
      // The message serves as the view into the file from which the tree and heap addresses are
      // resolved.
      std::optional<GroupMember> found =
          findInSymbolTable(message, table.bTreeAddress(), table.localHeapAddress(), name);
      if (found) return found;
    }
    return std::nullopt;
  }
  // Messages are tried in header order and the first match ends the search, so later messages are
  // not parsed.
  for (int i = 0; i < count; ++i) {
    const H5HeaderMessage message = group.headerMessage(i);
    if (message.type == MessageType::kLink) {
      const H5LinkMsg link(message);
      if (link.linkName() == name) return fromLink(link);
    } else if (message.type == MessageType::kLinkInfo) {
      const std::optional<H5LinkMsg> link = H5LinkInfoMsg(message).findLinkMessage(name);
      if (link) return fromLink(*link);
    }
  }
  return std::nullopt;
}

std::vector<GroupMember> list(const H5ObjectHeader& group) {
  std::vector<GroupMember> found;
  const int count = group.numberOfMessages();
  // One storage: the symbol table, or the link messages and dense storage.
  const bool symbolTable = inSymbolTable(group);
  // The storage test stands in the loop condition, so one of the two loops runs no iteration.
  for (int i = 0; i < count && symbolTable; ++i) {
    const H5HeaderMessage message = group.headerMessage(i);
    if (message.type != MessageType::kSymbolTable) continue;
    const H5SymbolTableMsg table(message);
    const std::vector<GroupMember> members =
        listSymbolTable(message, table.bTreeAddress(), table.localHeapAddress());
    found.insert(found.end(), members.begin(), members.end());
  }
  for (int i = 0; i < count && !symbolTable; ++i) {
    const H5HeaderMessage message = group.headerMessage(i);
    if (message.type == MessageType::kLink) {
      found.push_back(fromLink(H5LinkMsg(message)));
    } else if (message.type == MessageType::kLinkInfo) {
      for (const H5LinkMsg& link : H5LinkInfoMsg(message).allLinkMessages()) {
        found.push_back(fromLink(link));
      }
    }
  }
  // Sorted by name, the first of equal names kept.
  std::stable_sort(found.begin(), found.end(),
                   [](const GroupMember& a, const GroupMember& b) { return a.name < b.name; });
  // Unique drops only neighbouring equals, so it needs the sort before it. The sort is stable: of
  // two link messages named "a" in the header, the earlier stays, the same one find() returns.
  found.erase(
      std::unique(found.begin(), found.end(),
                  [](const GroupMember& a, const GroupMember& b) { return a.name == b.name; }),
      found.end());
  return found;
}

// Reads the messages in order up to the first of that type, so each call costs a pass over the
// header.
bool hasMessage(const H5ObjectHeader& header, uint16_t type) {
  const int count = header.numberOfMessages();
  for (int i = 0; i < count; ++i) {
    if (header.headerMessage(i).type == type) return true;
  }
  return false;
}

// The data layout message alone decides; DatasetWalk asks this before isGroup, so a header that
// passes both tests is listed as a dataset.
bool isDataset(const H5ObjectHeader& header) {
  return hasMessage(header, MessageType::kDataLayout);
}

// A link message is enough without a link info message, in keeping with find() and list(), which
// read such links directly.
bool isGroup(const H5ObjectHeader& header) {
  return hasMessage(header, MessageType::kSymbolTable) ||
         hasMessage(header, MessageType::kLinkInfo) || hasMessage(header, MessageType::kLink);
}

}  // namespace GroupMembers

}  // namespace h5toxds
