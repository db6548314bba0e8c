// The class numbers of the datatype message: the low 4 bits of its first
// byte (the version in the high 4).
#pragma once

#include <cstdint>

namespace h5toxds {

namespace DatatypeClass {

constexpr uint8_t kMask = 0x0f;
constexpr uint8_t kFixedPoint = 0;
constexpr uint8_t kFloatingPoint = 1;
constexpr uint8_t kTime = 2;
constexpr uint8_t kString = 3;
constexpr uint8_t kBitField = 4;
constexpr uint8_t kOpaque = 5;
constexpr uint8_t kCompound = 6;
constexpr uint8_t kReference = 7;
constexpr uint8_t kEnumeration = 8;
constexpr uint8_t kVariableLength = 9;
constexpr uint8_t kArray = 10;

}  // namespace DatatypeClass

}  // namespace h5toxds
