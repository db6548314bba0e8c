// One message of an object header: its type and a view of its body. It is
// passed wherever a view is expected, so a message type is built from it
// directly.
#pragma once

#include <cstdint>

#include "reader/bytes/H5Object.h"

namespace h5toxds {

// Body size of a message whose extent is not known: bounded by the file only.
constexpr uint64_t kUnknownMessageSize = ~uint64_t{0};

class H5HeaderMessage : public H5Object {
 public:
  H5HeaderMessage() = default;
  H5HeaderMessage(const H5Object& body, uint16_t messageType,
                  uint64_t bodySize = kUnknownMessageSize, uint8_t messageFlags = 0)
      : H5Object(body), type(messageType), size(bodySize), flags(messageFlags) {}

  uint16_t type = 0;
  // The body size stored in the message header; decoders of variable-length
  // messages check their fields against it.
  uint64_t size = kUnknownMessageSize;
  // The message flags as stored in the message header (see MessageFlag).
  uint8_t flags = 0;
};

// Bits of a message's flags byte that a reader acts on.
namespace MessageFlag {
// The body is not the message but where the message is kept: another
// object header or the file's heap of shared messages.
constexpr uint8_t kShared = 0x02;
// A reader that does not know the message type must not read the object.
constexpr uint8_t kFailIfUnknown = 0x80;
}  // namespace MessageFlag

}  // namespace h5toxds
