/*
 * Decodes an attribute message and reads its value as a 64-bit signed integer. The constructor
 * runs parse(), which fixes the name and the positions of the datatype, dataspace and data; the
 * other methods rely on these. integerValue() requires exactly one element, then hands the
 * datatype to fixedPointValue() or floatValue(), and both take the raw bits from
 * littleEndianElement(). Values that do not fit an int64_t exactly are refused, not rounded or
 * clipped.
 */
#include "reader/objects/H5AttributeMsg.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "reader/bytes/MessageType.h"
#include "reader/bytes/ReaderError.h"
#include "reader/objects/DatatypeClass.h"
#include "reader/objects/H5DataspaceMsg.h"
#include "reader/objects/IntegerBits.h"
#include "reader/objects/SharedMessages.h"

namespace h5toxds {

namespace {

// Message header: version, flags (reserved in version 1), then the sizes of
// the name (with its zero byte), the datatype and the dataspace.
constexpr uint64_t kVersion = 0;
constexpr uint64_t kFlags = 1;
constexpr uint8_t kFlagSharedDatatype = 0x01;
constexpr uint8_t kFlagSharedDataspace = 0x02;
constexpr uint64_t kNameSize = 2;
constexpr uint64_t kDatatypeSize = 4;
constexpr uint64_t kDataspaceSize = 6;
constexpr uint64_t kNameV1V2 = 8;
// Version 3 has the name's character set at 8 and the name after it.
constexpr uint64_t kNameV3 = 9;
// Version 1 pads the name, datatype and dataspace each to a multiple of 8.
constexpr uint64_t kV1Alignment = 8;

// Datatype message: class in the low nibble of byte 0, class bit field in
// bytes 1 to 3, element size at 4, class properties from 8.
constexpr uint64_t kTypeClass = 0;
constexpr uint64_t kTypeBits0 = 1;
constexpr uint64_t kTypeBits1 = 2;
constexpr uint64_t kTypeElementSize = 4;
// The byte-order bit is used for both numeric classes, the sign bit for fixed-point types only,
// and the VAX and mantissa bits for floating-point types only.
constexpr uint8_t kBitBigEndian = 0x01;
constexpr uint8_t kBitSigned = 0x08;
constexpr uint8_t kBitFloatVaxOrder = 0x40;
constexpr uint8_t kFloatMantissaNormMask = 0x30;
// Bits 4 and 5 hold the normalization; the value 2 there means that the mantissa's leading 1 bit
// is implied, not stored, as in IEEE floats.
constexpr uint8_t kFloatMantissaImplied = 0x20;
// Properties of both numeric classes.
constexpr uint64_t kPropBitOffset = 8;
constexpr uint64_t kPropPrecision = 10;
// The smallest message that holds the precision: 2 bytes at position 10 end at 12.
constexpr uint64_t kFixedPointTypeSize = 12;
// Further properties of the floating-point class.
constexpr uint64_t kPropExponentLocation = 12;
constexpr uint64_t kPropExponentSize = 13;
constexpr uint64_t kPropMantissaLocation = 14;
constexpr uint64_t kPropMantissaSize = 15;
constexpr uint64_t kPropExponentBias = 16;
// The 4-byte exponent bias at 16 ends at 20.
constexpr uint64_t kFloatTypeSize = 20;

// Dataspace message version 2: the kind of dataspace at byte 3.
constexpr uint64_t kSpaceVersion = 0;
constexpr uint64_t kSpaceTypeV2 = 3;
constexpr uint8_t kSpaceNull = 2;

// Rounds up to the alignment in version 1 only: 5 becomes 12 / 8 * 8 = 8, while 8 gives 15 / 8 * 8
// and stays 8.
uint64_t padded(uint64_t size, uint8_t version) {
  if (version != 1) return size;
  return (size + kV1Alignment - 1) / kV1Alignment * kV1Alignment;
}

// The IEEE layouts: sign position, exponent location and size, mantissa
// location and size, exponent bias.
struct IeeeLayout {
  uint64_t size;
  uint8_t sign, exponentLocation, exponentSize, mantissaLocation, mantissaSize;
  uint32_t bias;
};
constexpr IeeeLayout kIeee[] = {{4, 31, 23, 8, 0, 23, 127}, {8, 63, 52, 11, 0, 52, 1023}};

}  // namespace

H5AttributeMsg::H5AttributeMsg(const H5Object& view, uint64_t bodySize) : H5Object(view) {
  setStructureName("attribute message");
  parse(bodySize);
}

uint8_t H5AttributeMsg::version() const {
  return read<uint8_t>(kVersion);
}

// Sets the positions in the order in which the parts lie, each from the one before. A version 1
// message with a 5-byte name, 12-byte datatype and 8-byte dataspace has them at 8, 16 and 32, and
// its data at 40. In version 3, without padding, the datatype is at 14, the dataspace at 26 and
// the data at 34.
void H5AttributeMsg::parse(uint64_t bodySize) {
  const uint8_t v = version();
  if (v < 1 || v > 3) {
    throw Unsupported("attribute message version " + std::to_string(v) + " at position " +
                      std::to_string(offset()) + " not supported.");
  }
  const uint64_t nameSize = read<uint16_t>(kNameSize);
  datatypeSize = read<uint16_t>(kDatatypeSize);
  dataspaceSize = read<uint16_t>(kDataspaceSize);
  const uint64_t namePosition = v == 3 ? kNameV3 : kNameV1V2;
  // Sizes are 16-bit, so these sums cannot overflow.
  datatypePosition = namePosition + padded(nameSize, v);
  dataspacePosition = datatypePosition + padded(datatypeSize, v);
  dataPosition = dataspacePosition + padded(dataspaceSize, v);
  // An empty name is refused here because the read below takes nameSize - 1 bytes, which would
  // wrap around for 0.
  if (nameSize == 0 || dataPosition > bodySize) {
    throw Damaged(damagedAt("attribute message", offset()) + " with a name of " +
                  std::to_string(nameSize) + " bytes, datatype of " + std::to_string(datatypeSize) +
                  " and dataspace of " + std::to_string(dataspaceSize) + " does not fit its " +
                  std::to_string(bodySize) + " bytes");
  }
  // An unknown body size stays unknown: subtracting the position from it would turn the marker
  // into an ordinary size.
  dataSize = bodySize == kUnknownMessageSize ? kUnknownMessageSize : bodySize - dataPosition;
  // The stored name ends in a zero byte, counted in its size.
  attributeName = readString(namePosition, nameSize - 1);
  // The name ends at its first zero byte, even if that comes before the end of the stored size.
  const std::string::size_type zero = attributeName.find('\0');
  if (zero != std::string::npos) attributeName.resize(zero);
}

// Throws on every call, so the checks that use it need no return after it. The message uses the
// attribute's name, which parse() has set by then.
void H5AttributeMsg::unsupported(const std::string& what) const {
  throw Unsupported("attribute " + attributeName + " at position " + std::to_string(offset()) +
                    ": " + what);
}

int64_t H5AttributeMsg::integerValue() const {
  const H5HeaderMessage space = dataspaceMessage();
  // Tested before the dimensions are looked at. Byte 3 is taken as the kind of dataspace only in
  // version 2.
  if (space.read<uint8_t>(kSpaceVersion) == 2 && space.read<uint8_t>(kSpaceTypeV2) == kSpaceNull) {
    unsupported("a null dataspace holds no value");
  }
  const H5DataspaceMsg dataspace(space, space.size);
  uint64_t elements = 1;
  // Rank 0 leaves the product at 1, so a scalar passes, as does a 1 x 1 array; a dimension of 0
  // makes it 0, which is refused.
  for (uint64_t i = 0; i < dataspace.rank(); ++i) elements *= dataspace.dim(i);
  if (elements != 1) {
    unsupported(std::to_string(elements) + " elements, not one value");
  }
  const H5HeaderMessage type = datatypeMessage();
  const uint8_t typeClass = type.read<uint8_t>(kTypeClass) & DatatypeClass::kMask;
  const uint64_t size = type.read<uint32_t>(kTypeElementSize);
  // Keeps the read of the element within the message body when the body's size is known.
  if (size > dataSize) {
    throw Damaged(damagedAt("attribute " + attributeName, offset()) + " has a value of " +
                  std::to_string(size) + " bytes in " + std::to_string(dataSize));
  }
  if (typeClass == DatatypeClass::kFixedPoint) {
    // This size is that of the resolved message, so for a shared datatype the check applies to the
    // type itself, not to the reference stored in the attribute.
    if (type.size < kFixedPointTypeSize) unsupported("datatype message too short");
    return fixedPointValue(type, size);
  }
  if (typeClass == DatatypeClass::kFloatingPoint) {
    if (type.size < kFloatTypeSize) unsupported("datatype message too short");
    return floatValue(type, size);
  }
  unsupported("datatype class " + std::to_string(typeClass) + " is not an integer or float");
}

// Returns the element as a number whatever its byte order, taking the most significant byte first.
// The little-endian bytes 34 12 are visited as 12, 34 and give 0x1234. The callers ensure a size
// of at most 8, since further bytes would push the first ones out of the 64 bits.
uint64_t H5AttributeMsg::littleEndianElement(uint64_t size, bool bigEndian) const {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(bytesAt(dataPosition, size));
  uint64_t raw = 0;
  for (uint64_t i = 0; i < size; ++i) {
    const uint64_t byte = bigEndian ? bytes[i] : bytes[size - 1 - i];
    raw = (raw << 8) | byte;
  }
  return raw;
}

int64_t H5AttributeMsg::fixedPointValue(const H5Object& type, uint64_t size) const {
  const uint8_t bits = type.read<uint8_t>(kTypeBits0);
  // Must precede the narrowing to 8 bits below, which would turn a size of 257 into 1.
  if (size < 1 || size > 8) unsupported(std::to_string(size) + "-byte integers are not read");
  IntegerBits value;
  value.size = static_cast<uint8_t>(size);
  value.offset = type.read<uint16_t>(kPropBitOffset);
  value.precision = type.read<uint16_t>(kPropPrecision);
  value.isSigned = (bits & kBitSigned) != 0;
  value.bigEndian = (bits & kBitBigEndian) != 0;
  if (!value.valid()) {
    unsupported("an integer of " + std::to_string(value.precision) + " bits at bit offset " +
                std::to_string(value.offset) + " does not lie in its " + std::to_string(size) +
                "-byte element");
  }
  // Shifted down, masked to its precision, a signed value sign-extended.
  const uint64_t raw = value.valueOf(littleEndianElement(size, value.bigEndian));
  // The sign extension has already filled the upper bits, so the cast only reinterprets them: all
  // ones become -1.
  if (value.isSigned) return static_cast<int64_t>(raw);
  if (raw > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    unsupported("value " + std::to_string(raw) + " exceeds 64-bit signed integers");
  }
  return static_cast<int64_t>(raw);
}

int64_t H5AttributeMsg::floatValue(const H5Object& type, uint64_t size) const {
  const uint8_t bits = type.read<uint8_t>(kTypeBits0);
  const IeeeLayout* layout = nullptr;
  for (const IeeeLayout& candidate : kIeee) {
    // For any size other than 4 or 8 the layout stays null, and the test below stops at its first
    // condition without using it.
    if (candidate.size == size) layout = &candidate;
  }
  // Every field of the datatype must match the layout, as the bytes are later copied straight into
  // a float or double. A type of the right size with, say, another exponent bias would give a
  // wrong value.
  const bool ieee = layout != nullptr && (bits & kBitFloatVaxOrder) == 0 &&
                    (bits & kFloatMantissaNormMask) == kFloatMantissaImplied &&
                    type.read<uint8_t>(kTypeBits1) == layout->sign &&
                    type.read<uint16_t>(kPropBitOffset) == 0 &&
                    type.read<uint16_t>(kPropPrecision) == 8 * size &&
                    type.read<uint8_t>(kPropExponentLocation) == layout->exponentLocation &&
                    type.read<uint8_t>(kPropExponentSize) == layout->exponentSize &&
                    type.read<uint8_t>(kPropMantissaLocation) == layout->mantissaLocation &&
                    type.read<uint8_t>(kPropMantissaSize) == layout->mantissaSize &&
                    type.read<uint32_t>(kPropExponentBias) == layout->bias;
  if (!ieee) unsupported("only IEEE floats of 4 or 8 bytes are read");
  const uint64_t raw = littleEndianElement(size, (bits & kBitBigEndian) != 0);
  double value = 0;
  if (size == 4) {
    const uint32_t narrow = static_cast<uint32_t>(raw);
    float single;
    // Copying the bits keeps the pattern, where a conversion would treat it as an integer;
    // widening the float to double afterwards is exact.
    std::memcpy(&single, &narrow, sizeof single);
    value = single;
  } else {
    std::memcpy(&value, &raw, sizeof value);
  }
  // 2^63 is the first double past int64.
  if (!std::isfinite(value) || value != std::trunc(value) || value < -9223372036854775808.0 ||
      value >= 9223372036854775808.0) {
    std::ostringstream text;
    // 17 digits tell any two doubles apart; with the default of 6, 16777216.5 would print as
    // 1.67772e+07 and hide why it was refused.
    text.precision(17);
    text << value;
    unsupported("value " + text.str() + " is not a 64-bit integer");
  }
  // Exact, since the test above lets only whole numbers from -2^63 up to but not including 2^63
  // through: 3.0 gives 3, while 2.5 was refused. Out of that range the cast would be undefined.
  return static_cast<int64_t>(value);
}

uint8_t H5AttributeMsg::messageFlags() const {
  // Version 1 has no flags: the byte is reserved.
  return version() >= 2 ? read<uint8_t>(kFlags) : 0;
}

// A shared datatype or dataspace is read where it lies.
H5HeaderMessage H5AttributeMsg::datatypeMessage() const {
  H5HeaderMessage type(viewAt(datatypePosition, "attribute datatype"), MessageType::kDatatype,
                       datatypeSize);
  // With the flag set, the bytes at this position are a reference to the datatype, so the message
  // it resolves to replaces the view.
  if (messageFlags() & kFlagSharedDatatype) {
    type = SharedMessages::resolveEncoding(type, datatypeSize, MessageType::kDatatype, 0);
  }
  return type;
}

H5HeaderMessage H5AttributeMsg::dataspaceMessage() const {
  H5HeaderMessage space(viewAt(dataspacePosition, "attribute dataspace"), MessageType::kDataspace,
                        dataspaceSize);
  // Handled like the datatype, but under its own flag: either can be shared without the other.
  if (messageFlags() & kFlagSharedDataspace) {
    space = SharedMessages::resolveEncoding(space, dataspaceSize, MessageType::kDataspace, 0);
  }
  return space;
}

}  // namespace h5toxds
