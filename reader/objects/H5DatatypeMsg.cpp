#include "reader/objects/H5DatatypeMsg.h"

namespace {

constexpr uint64_t kClassAndVersion = 0;
constexpr uint64_t kBitField0 = 1;
constexpr uint64_t kSize = 4;
constexpr uint8_t kClassMask = 0x0f;
constexpr uint8_t kFixedPointClass = 0;
constexpr uint8_t kSignedBit = 0x08;

}  // namespace

uint8_t H5DatatypeMsg::version() const {
  return read<uint8_t>(kClassAndVersion) >> 4;
}
uint8_t H5DatatypeMsg::typeId() const {
  return read<uint8_t>(kClassAndVersion) & kClassMask;
}
uint32_t H5DatatypeMsg::dataSize() const {
  return read<uint32_t>(kSize);
}

bool H5DatatypeMsg::isSigned() const {
  if (typeId() != kFixedPointClass) return true;
  return (read<uint8_t>(kBitField0) & kSignedBit) != 0;
}
