// One message of an object header: its type and a view of its body. It is
// passed wherever a view is expected, so a message type is built from it
// directly.
#pragma once

#include <cstdint>

#include "reader/bytes/H5Object.h"

// Body size of a message whose extent is not known: bounded by the file only.
constexpr uint64_t kUnknownMessageSize = ~uint64_t{0};

class H5HeaderMessage : public H5Object {
 public:
  H5HeaderMessage() = default;
  H5HeaderMessage(const H5Object& body, uint16_t messageType,
                  uint64_t bodySize = kUnknownMessageSize)
      : H5Object(body), type(messageType), size(bodySize) {}

  uint16_t type = 0;
  // The body size stored in the message header; decoders of variable-length
  // messages check their fields against it.
  uint64_t size = kUnknownMessageSize;
};
