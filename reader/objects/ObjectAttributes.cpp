/*
 * Walks the header's messages in order and returns the first attribute whose name matches, looking
 * into dense storage when it meets an attribute info message.
 */
#include "reader/objects/ObjectAttributes.h"

#include "reader/bytes/MessageType.h"
#include "reader/objects/H5AttributeInfoMsg.h"

namespace h5toxds {

namespace ObjectAttributes {

std::optional<H5AttributeMsg> find(const H5ObjectHeader& header, const std::string& name) {
  const int count = header.numberOfMessages();
  for (int i = 0; i < count; ++i) {
    const H5HeaderMessage message = header.headerMessage(i);
    if (message.type == MessageType::kAttribute) {
      H5AttributeMsg attribute(message, message.size);
      if (attribute.name() == name) return attribute;
    } else if (message.type == MessageType::kAttributeInfo) {
      std::optional<H5AttributeMsg> dense =
          H5AttributeInfoMsg(message, message.size).findAttribute(name);
      // A miss in dense storage does not end the search; the remaining messages are still tried.
      if (dense) return dense;
    }
  }
  return std::nullopt;
}

}  // namespace ObjectAttributes

}  // namespace h5toxds
