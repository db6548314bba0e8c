// Finding an attribute of an object by name, wherever its object header keeps
// it: an attribute message among the header's messages (compact storage), or
// the dense storage that an attribute info message points to.
#pragma once

#include <optional>
#include <string>

#include "reader/objects/H5AttributeMsg.h"
#include "reader/objects/H5ObjectHeader.h"

namespace h5toxds {

namespace ObjectAttributes {

// The attribute called `name` of the object whose header is `header`, or
// nothing when the object has none of that name. Damaged and Unsupported
// structures on the way are raised, not taken as absence.
std::optional<H5AttributeMsg> find(const H5ObjectHeader& header, const std::string& name);

}  // namespace ObjectAttributes

}  // namespace h5toxds
