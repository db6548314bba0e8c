#include "reader/objects/H5DatatypeMsg.h"

#include "reader/objects/DatatypeClass.h"
namespace h5toxds {

namespace {

// The 8-byte header every datatype message begins with.
constexpr uint64_t kClassAndVersion = 0;
constexpr uint64_t kBitField0 = 1;  // class bit field, bits 0 to 7
constexpr uint64_t kBitField1 = 2;  // class bit field, bits 8 to 15
constexpr uint64_t kSize = 4;
constexpr uint64_t kProperties = 8;

// Class bit field, bits 0 to 7.
constexpr uint8_t kBigEndianBit = 0x01;
constexpr uint8_t kSignedBit = 0x08;               // fixed-point
constexpr uint8_t kFloatPaddingBits = 0x0e;        // floating-point: low, high, internal pad
constexpr uint8_t kFloatNormalisationBits = 0x30;  // floating-point
constexpr uint8_t kFloatImpliedMsb = 0x20;
constexpr uint8_t kFloatVaxOrderBit = 0x40;

// Fixed-point properties, after the header.
constexpr uint64_t kFixedBitOffset = kProperties + 0;     // 2 bytes
constexpr uint64_t kFixedBitPrecision = kProperties + 2;  // 2 bytes

// Floating-point properties, after the header.
constexpr uint64_t kFloatBitOffset = kProperties + 0;         // 2 bytes
constexpr uint64_t kFloatBitPrecision = kProperties + 2;      // 2 bytes
constexpr uint64_t kFloatExponentLocation = kProperties + 4;  // 1 byte
constexpr uint64_t kFloatExponentSize = kProperties + 5;      // 1 byte
constexpr uint64_t kFloatMantissaLocation = kProperties + 6;  // 1 byte
constexpr uint64_t kFloatMantissaSize = kProperties + 7;      // 1 byte
constexpr uint64_t kFloatExponentBias = kProperties + 8;      // 4 bytes

// An enumeration's base type: a whole datatype message, first of its
// properties.
constexpr uint64_t kEnumerationBase = kProperties;

// The IEEE layouts: sign bit position, exponent location and size, mantissa
// location and size, exponent bias, by element size.
struct IeeeLayout {
  uint8_t size, sign, exponentLocation, exponentSize, mantissaLocation, mantissaSize;
  uint32_t bias;
};
constexpr IeeeLayout kIeeeLayouts[] = {
    {2, 15, 10, 5, 0, 10, 15},
    {4, 31, 23, 8, 0, 23, 127},
    {8, 63, 52, 11, 0, 52, 1023},
};

}  // namespace

uint8_t H5DatatypeMsg::version() const {
  return read<uint8_t>(kClassAndVersion) >> 4;
}
uint8_t H5DatatypeMsg::typeId() const {
  return read<uint8_t>(kClassAndVersion) & DatatypeClass::kMask;
}
uint32_t H5DatatypeMsg::dataSize() const {
  return read<uint32_t>(kSize);
}

bool H5DatatypeMsg::isSigned() const {
  if (typeId() != DatatypeClass::kFixedPoint) return true;
  return (read<uint8_t>(kBitField0) & kSignedBit) != 0;
}

StoredType H5DatatypeMsg::storedType() const {
  switch (typeId()) {
    case DatatypeClass::kFixedPoint:
      return fixedPointType();
    case DatatypeClass::kFloatingPoint:
      return floatingPointType();
    case DatatypeClass::kEnumeration: {
      StoredType base =
          H5DatatypeMsg(viewAt(kEnumerationBase, "enumeration base type")).fixedPointType();
      if (base.isInteger()) base.enumeration = true;
      return base;
    }
    default:
      return {};
  }
}

IntegerBits H5DatatypeMsg::integerBits() const {
  if (typeId() != DatatypeClass::kFixedPoint) return {};
  const uint32_t size = dataSize();
  if (size != 1 && size != 2 && size != 4 && size != 8) return {};
  const uint8_t bits = read<uint8_t>(kBitField0);
  IntegerBits value;
  value.size = static_cast<uint8_t>(size);
  value.offset = read<uint16_t>(kFixedBitOffset);
  value.precision = read<uint16_t>(kFixedBitPrecision);
  value.isSigned = (bits & kSignedBit) != 0;
  value.bigEndian = (bits & kBigEndianBit) != 0;
  return value;
}

StoredType H5DatatypeMsg::containerType() const {
  if (typeId() == DatatypeClass::kFixedPoint) return fixedPointType(true);
  return storedType();
}

StoredType H5DatatypeMsg::fixedPointType(bool anyBits) const {
  if (typeId() != DatatypeClass::kFixedPoint) return {};
  const IntegerBits value = integerBits();
  if (!value.valid() || (!anyBits && !value.ordinary())) return {};
  const uint32_t size = value.size;
  const uint8_t bits = read<uint8_t>(kBitField0);
  StoredType type;
  type.kind = (bits & kSignedBit) ? StoredType::Kind::kSigned : StoredType::Kind::kUnsigned;
  type.size = static_cast<uint8_t>(size);
  type.bigEndian = (bits & kBigEndianBit) != 0;
  return type;
}

StoredType H5DatatypeMsg::floatingPointType() const {
  const uint32_t size = dataSize();
  const uint8_t bits = read<uint8_t>(kBitField0);
  // Byte order is bits 6 and 0 together: (0, 0) little-endian, (0, 1)
  // big-endian; a set bit 6 is VAX order or reserved.
  if ((bits & kFloatVaxOrderBit) || (bits & kFloatPaddingBits) ||
      (bits & kFloatNormalisationBits) != kFloatImpliedMsb) {
    return {};
  }
  for (const IeeeLayout& ieee : kIeeeLayouts) {
    if (ieee.size != size) continue;
    const bool isIeee = read<uint8_t>(kBitField1) == ieee.sign &&
                        read<uint16_t>(kFloatBitOffset) == 0 &&
                        read<uint16_t>(kFloatBitPrecision) == 8 * size &&
                        read<uint8_t>(kFloatExponentLocation) == ieee.exponentLocation &&
                        read<uint8_t>(kFloatExponentSize) == ieee.exponentSize &&
                        read<uint8_t>(kFloatMantissaLocation) == ieee.mantissaLocation &&
                        read<uint8_t>(kFloatMantissaSize) == ieee.mantissaSize &&
                        read<uint32_t>(kFloatExponentBias) == ieee.bias;
    if (!isIeee) return {};
    StoredType type;
    type.kind = StoredType::Kind::kFloat;
    type.size = static_cast<uint8_t>(size);
    type.bigEndian = (bits & kBigEndianBit) != 0;
    return type;
  }
  return {};
}

}  // namespace h5toxds
