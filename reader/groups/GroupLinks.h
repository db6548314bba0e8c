// Following one link of a group one step, whichever storage the link came
// from.
#pragma once

#include <cstdint>
#include <string>

#include "reader/bytes/H5Object.h"
#include "reader/groups/GroupMembers.h"
#include "reader/groups/H5Path.h"
#include "reader/groups/ResolvedPath.h"

namespace h5toxds {

namespace GroupLinks {

// Soft links followed within one resolution, at most.
constexpr uint32_t kMaxSoftLinks = 40;

// Where `link` leads, with `rest` still to be resolved there: a hard link
// gives the target's object header (read through `file`, any view into the
// link's file), a soft link its path followed by `rest` (in softLinkPath),
// an external link the file and the path followed by `rest`. Any other link
// type is Unsupported: "link type N not supported.".
ResolvedPath follow(const GroupMember& link, const H5Object& file, const H5Path& rest);

}  // namespace GroupLinks

}  // namespace h5toxds
