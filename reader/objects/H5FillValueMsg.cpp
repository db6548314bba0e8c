#include "reader/objects/H5FillValueMsg.h"

#include <string>

#include "reader/bytes/MessageType.h"
#include "reader/bytes/ReaderError.h"

namespace h5toxds {

namespace {

// Old message: size, then the value.
constexpr uint64_t kOldSize = 0;
// Newer message: version first.
constexpr uint64_t kVersion = 0;
// Versions 1 and 2: allocation time, fill time, defined, size, value.
// Version 2 stores the size only for a defined value.
constexpr uint64_t kV2Defined = 3;
constexpr uint64_t kV2Size = 4;
// Version 3: flags (allocation time in bits 0-1, fill time in 2-3, bit 4
// undefined, bit 5 a value stored), then size and value.
constexpr uint64_t kV3Flags = 1;
constexpr uint8_t kV3Undefined = 0x10;
constexpr uint8_t kV3ValueStored = 0x20;
constexpr uint64_t kV3Size = 2;

constexpr uint64_t kSizeWidth = 4;
// The size that says "no fill value".
constexpr uint32_t kUndefinedSize = 0xFFFFFFFF;

}  // namespace

H5FillValueMsg::H5FillValueMsg(const H5HeaderMessage& message)
    : H5Object(message), type(message.type), size(message.size) {
  setStructureName("fill value message");
  if (type == MessageType::kFillValue) {
    const uint8_t version = read<uint8_t>(kVersion);
    if (version < 1 || version > 3) {
      throw Unsupported("fill value message version " + std::to_string(version) + " at position " +
                        std::to_string(offset()) + " not supported.");
    }
  }
}

std::optional<std::vector<char>> H5FillValueMsg::valueAt(uint64_t sizePosition,
                                                         uint64_t elementSize) const {
  const uint32_t stored = read<uint32_t>(sizePosition);
  if (stored == kUndefinedSize) return std::nullopt;
  if (stored == 0) return std::vector<char>(elementSize, 0);
  if (stored != elementSize) {
    throw Unsupported("fill value of " + std::to_string(stored) + " bytes for elements of " +
                      std::to_string(elementSize) + " bytes not read");
  }
  if (size != kUnknownMessageSize && sizePosition + kSizeWidth + stored > size) {
    throw Damaged(damagedAt("fill value message", offset()) + " holds a value of " +
                  std::to_string(stored) + " bytes past its " + std::to_string(size));
  }
  const char* bytes = bytesAt(sizePosition + kSizeWidth, stored);
  return std::vector<char>(bytes, bytes + stored);
}

std::optional<std::vector<char>> H5FillValueMsg::element(uint64_t elementSize) const {
  if (type != MessageType::kFillValue) return valueAt(kOldSize, elementSize);
  const uint8_t version = read<uint8_t>(kVersion);
  if (version == 3) {
    const uint8_t flags = read<uint8_t>(kV3Flags);
    if (flags & kV3Undefined) return std::nullopt;
    if ((flags & kV3ValueStored) == 0) return std::vector<char>(elementSize, 0);
    return valueAt(kV3Size, elementSize);
  }
  if (read<uint8_t>(kV2Defined) == 0) return std::nullopt;
  return valueAt(kV2Size, elementSize);
}

}  // namespace h5toxds
