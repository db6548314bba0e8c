#include "reader/groups/H5LinkMsg.h"

#include <cstring>
#include <string>

#include "reader/bytes/ReaderError.h"

namespace h5toxds {

namespace {

// The version byte at 0 is not read.
constexpr uint64_t kFlags = 1;
constexpr uint64_t kOptionalFields = 2;
constexpr uint8_t kFlagNameLengthWidth = 0x03;
constexpr uint8_t kFlagCreationOrder = 0x04;
constexpr uint8_t kFlagLinkType = 0x08;
constexpr uint8_t kFlagCharacterSet = 0x10;
constexpr uint64_t kLinkTypeSize = 1;
constexpr uint64_t kCreationOrderSize = 8;
constexpr uint64_t kCharacterSetSize = 1;

// Link type bytes as stored.
constexpr uint8_t kStoredHard = 0;
constexpr uint8_t kStoredSoft = 1;
constexpr uint8_t kStoredExternal = 64;

// Link values.
constexpr uint64_t kValueLengthSize = 2;
// External value: a version-and-flags byte, then the file name and the
// object path, each ending with a zero byte.
constexpr uint64_t kExternalVersionSize = 1;
constexpr uint64_t kExternalMinimumLength = 2;

}  // namespace

H5LinkMsg::H5LinkMsg(const H5Bytes& bytes, uint64_t address)
    : H5Object(bytes, address, "link message") {
  parse(kUnknownMessageSize);
}

H5LinkMsg::H5LinkMsg(const H5Object& view, uint64_t bodySize) : H5Object(view) {
  setStructureName("link message");
  parse(bodySize);
}

void H5LinkMsg::checkInBody(uint64_t pos, uint64_t length, uint64_t bodySize,
                            const char* field) const {
  if (pos > bodySize || length > bodySize - pos) {
    throw Damaged(damagedAt("link message", offset()) + ": " + field + " of " +
                  std::to_string(length) + " bytes at offset " + std::to_string(pos) +
                  " overruns its " + std::to_string(bodySize) + " bytes");
  }
  bytesAt(pos, length);
}

void H5LinkMsg::parse(uint64_t bodySize) {
  const uint8_t flags = read<uint8_t>(kFlags);
  uint64_t pos = kOptionalFields;
  if (flags & kFlagLinkType) {
    storedType = read<uint8_t>(pos);
    pos += kLinkTypeSize;
    switch (storedType) {
      case kStoredHard:
        type = kHardLink;
        break;
      case kStoredSoft:
        type = kSoftLink;
        break;
      case kStoredExternal:
        type = kExternalLink;
        break;
      default:
        type = kUnknownLinkType;
    }
  }
  if (flags & kFlagCreationOrder) pos += kCreationOrderSize;
  if (flags & kFlagCharacterSet) pos += kCharacterSetSize;

  const uint64_t lengthWidth = uint64_t{1} << (flags & kFlagNameLengthWidth);
  checkInBody(pos, lengthWidth, bodySize, "name length");
  const uint64_t nameLength = readIntegerAt(pos, lengthWidth);
  pos += lengthWidth;
  checkInBody(pos, nameLength, bodySize, "name");
  name = readString(pos, nameLength);
  pos += nameLength;

  if (type == kHardLink) {
    checkInBody(pos, addressSize(), bodySize, "hard link address");
    hardLink = viewAtAddress(readAddress(pos), "object header");
  } else if (type == kSoftLink) {
    checkInBody(pos, kValueLengthSize, bodySize, "soft link length");
    const uint64_t length = read<uint16_t>(pos);
    pos += kValueLengthSize;
    checkInBody(pos, length, bodySize, "soft link value");
    path = readString(pos, length);
  } else if (type == kExternalLink) {
    checkInBody(pos, kValueLengthSize, bodySize, "external link length");
    const uint64_t length = read<uint16_t>(pos);
    pos += kValueLengthSize;
    if (length < kExternalMinimumLength) {
      throw Damaged(damagedAt("link message", offset()) + ": external link value of " +
                    std::to_string(length) + " bytes, shorter than " +
                    std::to_string(kExternalMinimumLength));
    }
    checkInBody(pos, length, bodySize, "external link value");
    if (length == kExternalMinimumLength) return;
    // The file name ends at the first zero byte among the bytes after the
    // version byte, the value's last byte excluded (it ends the object
    // path); without one, name and path stay empty.
    const uint64_t namePos = pos + kExternalVersionSize;
    const uint64_t searched = length - kExternalMinimumLength;
    const char* start = bytesAt(namePos, searched);
    const void* zero = std::memchr(start, 0, searched);
    if (zero == nullptr) return;
    const uint64_t fileNameLength = static_cast<uint64_t>(static_cast<const char*>(zero) - start);
    file = readString(namePos, fileNameLength);
    // The object path is the rest of the value without its final byte, the
    // path's terminator. The zero byte lies before the last byte, so at
    // least that byte follows it.
    const uint64_t rest = length - kExternalVersionSize - fileNameLength - 1;
    path = readString(namePos + fileNameLength + 1, rest - 1);
  }
}

}  // namespace h5toxds
