// The two steps that every path resolution takes in a group stored as an
// object header: finding the link of a name among the header's messages,
// and following that link one step.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "reader/groups/H5LinkMsg.h"
#include "reader/groups/H5Path.h"
#include "reader/groups/ResolvedPath.h"
#include "reader/objects/H5ObjectHeader.h"

namespace GroupLinks {

// Soft links followed within one resolution, at most.
constexpr uint32_t kMaxSoftLinks = 40;

// Calls `step` with the link called `name` in the group whose object header
// is `header` and returns what it returns. The messages are looked at in the
// header's order: a link message of that name is taken (compact storage); a
// link info message is searched in its dense storage, and a miss there (any
// std::out_of_range, from the search or from `step`) leaves the next message
// to try. NotFound "could not find <name>" when no message holds the name.
ResolvedPath findLink(const H5ObjectHeader& header, const std::string& name,
                      const std::function<ResolvedPath(const H5LinkMsg&)>& step);

// Where `link` leads, with `rest` still to be resolved there: a hard link
// gives the target's object header, a soft link its path followed by `rest`
// (in softLinkPath), an external link the file and the path followed by
// `rest`. Any other link type is Unsupported: "link type N not supported.".
ResolvedPath follow(const H5LinkMsg& link, const H5Path& rest);

}  // namespace GroupLinks
