// One message of an object header: its type and a view of its body. It is
// passed wherever a view is expected, so a message type is built from it
// directly.
#pragma once

#include <cstdint>

#include "reader/objects/H5Object.h"

class H5HeaderMessage : public H5Object {
 public:
  H5HeaderMessage() = default;
  H5HeaderMessage(const H5Object& body, uint16_t type) : H5Object(body), type(type) {}

  uint16_t type = 0;
};
