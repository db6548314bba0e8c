// Attribute info message (header message type 0x0015): where an object with
// dense attribute storage keeps its attribute messages (a fractal heap) and
// their name index (a version-2 B-tree of type-8 records, keyed by the
// lookup3 hash of the name). Without dense storage both addresses are
// undefined and the attributes are messages of the object header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "reader/bytes/H5HeaderMessage.h"
#include "reader/bytes/H5Object.h"
#include "reader/objects/H5AttributeMsg.h"

namespace h5toxds {

class H5AttributeInfoMsg : public H5Object {
 public:
  // Versions other than 0 are Unsupported; a body too short for its fields
  // is Damaged.
  explicit H5AttributeInfoMsg(const H5Object& view, uint64_t bodySize = kUnknownMessageSize);

  uint8_t flags() const;
  bool tracksCreationOrder() const;
  bool indexesCreationOrder() const;
  uint64_t fractalHeapAddress() const;
  uint64_t nameIndexAddress() const;
  bool isDense() const { return fractalHeapAddress() != kUndefinedAddress; }

  // The attribute called `name` in dense storage, or nothing when there is no
  // dense storage or no attribute of that name. A heap object that is not a
  // managed object (tiny or huge) is Unsupported.
  std::optional<H5AttributeMsg> findAttribute(const std::string& name) const;

 private:
  uint64_t addressesPosition() const;
};

}  // namespace h5toxds
