/*
 * Collects a file's datasets by recursive descent, taking each group's members in the order
 * GroupMembers::list returns them. One set of visited object header addresses is shared by every
 * level of the recursion. A failure below the root becomes an entry with a problem text, so the
 * walk goes on with the remaining members.
 */
#include "reader/groups/DatasetWalk.h"

#include <exception>
#include <string>

#include "reader/bytes/ReaderError.h"
#include "reader/groups/GroupMembers.h"
#include "reader/groups/H5LinkMsg.h"
#include "reader/groups/H5Path.h"
#include "reader/groups/PathResolver.h"

namespace h5toxds {

namespace {

DatasetWalk::Entry problemAt(const std::string& path, const std::string& what) {
  DatasetWalk::Entry entry;
  entry.path = path;
  entry.problem = what;
  return entry;
}

}  // namespace

DatasetWalk::DatasetWalk(const H5Bytes& file) : root(PathResolver(file).root()) {}

DatasetWalk::DatasetWalk(const H5ObjectHeader& rootHeader) : root(rootHeader) {}

std::vector<DatasetWalk::Entry> DatasetWalk::entries() const {
  std::vector<Entry> out;
  // The root counts as visited from the start, so a hard link back to it is skipped and it takes
  // one place of kMaxObjects.
  std::set<uint64_t> visited{root.offset()};
  group(root, "", 0, visited, out);
  return out;
}

void DatasetWalk::group(const H5ObjectHeader& header, const std::string& path, uint64_t depth,
                        std::set<uint64_t>& visited, std::vector<Entry>& out) const {
  // The root's path is kept empty so that joining gives "/a" and not "//a"; only messages show it
  // as "/".
  const std::string shown = path.empty() ? "/" : path;
  std::vector<GroupMember> members;
  try {
    members = GroupMembers::list(header);
  } catch (const std::exception& error) {
    out.push_back(problemAt(shown, error.what()));
    return;
  }
  for (const GroupMember& member : members) {
    if (member.linkType != H5LinkMsg::kHardLink) continue;
    const std::string memberPath = path + "/" + member.name;
    if (visited.count(member.objectHeaderAddress) != 0) continue;
    if (visited.size() >= kMaxObjects) {
      // Each enclosing group stops at its next member too.
      out.push_back(problemAt(memberPath, "more than " + std::to_string(kMaxObjects) +
                                              " objects in the file: walk stopped"));
      return;
    }
    // Marked before its header is read, so an unreadable object is reported once, and a group's
    // links back to itself are skipped.
    visited.insert(member.objectHeaderAddress);
    H5ObjectHeader target;
    try {
      target = H5ObjectHeader(header.viewAtAddress(member.objectHeaderAddress, "object header"));
    } catch (const std::exception& error) {
      out.push_back(problemAt(memberPath, error.what()));
      continue;
    }
    if (GroupMembers::isDataset(target)) {
      Entry entry;
      entry.path = memberPath;
      entry.objectHeaderAddress = member.objectHeaderAddress;
      out.push_back(entry);
    } else if (GroupMembers::isGroup(target)) {
      // The root has depth 0: a group at depth 256 is still entered, one at 257 is reported
      // instead.
      if (depth + 1 > kMaxDepth) {
        out.push_back(problemAt(memberPath, "groups nested more than " + std::to_string(kMaxDepth) +
                                                " deep: not entered"));
        continue;
      }
      group(target, memberPath, depth + 1, visited, out);
    }
  }
}

}  // namespace h5toxds
