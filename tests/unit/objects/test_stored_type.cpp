// The stored number type of datatype messages as libhdf5 writes them (the
// bytes of h5py's types), of enumerations over integers, and of the layouts
// no value reader reads: VAX order, non-IEEE fields, padded integers, other
// classes. And the 2-byte float decoding against its definition.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "ByteImage.h"
#include "reader/objects/H5DatatypeMsg.h"
#include "reader/objects/StoredType.h"

using namespace h5toxds;

namespace {

using Kind = StoredType::Kind;
using testdata::ByteImage;

// Spaces may stand only between pairs of digits, where each is skipped singly: "10 08" gives the
// two bytes 0x10 and 0x08. The loop needs two characters ahead, so a lone last digit adds no byte,
// and a pair that starts with no hex digit makes std::stoi throw.
std::string hexBytes(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    i += 2;
  }
  return bytes;
}

// The image is made from the message's bytes alone, with the message at address 0. It is a local,
// so the stored type is taken while the image still exists and only the result leaves.
StoredType typeOf(const std::string& hex) {
  const std::string bytes = hexBytes(hex);
  ByteImage image(bytes.size());
  image.putBytes(0, bytes);
  return H5DatatypeMsg(image.fileBytes(), 0).storedType();
}

TEST(StoredType, NumberTypesAsLibhdf5WritesThem) {
  const struct {
    const char* name;
    const char* hex;
    Kind kind;
    int size;
    bool bigEndian;
  } cases[] = {
      {"<u1", "10 00 00 00 01000000 0000 0800", Kind::kUnsigned, 1, false},
      {"<i1", "10 08 00 00 01000000 0000 0800", Kind::kSigned, 1, false},
      {"<u2", "10 00 00 00 02000000 0000 1000", Kind::kUnsigned, 2, false},
      {">i2", "10 09 00 00 02000000 0000 1000", Kind::kSigned, 2, true},
      {"<i4", "10 08 00 00 04000000 0000 2000", Kind::kSigned, 4, false},
      {">u4", "10 01 00 00 04000000 0000 2000", Kind::kUnsigned, 4, true},
      {">i8", "10 09 00 00 08000000 0000 4000", Kind::kSigned, 8, true},
      {"<f2", "11 20 0f 00 02000000 0000 1000 0a 05 00 0a 0f000000", Kind::kFloat, 2, false},
      {"<f4", "11 20 1f 00 04000000 0000 2000 17 08 00 17 7f000000", Kind::kFloat, 4, false},
      {">f4", "11 21 1f 00 04000000 0000 2000 17 08 00 17 7f000000", Kind::kFloat, 4, true},
      {">f8", "11 21 3f 00 08000000 0000 4000 34 0b 00 34 ff030000", Kind::kFloat, 8, true},
  };
  // EXPECT rather than ASSERT lets the remaining types run after one fails, and the trace names
  // the type. None of these messages is an enumeration, so the flag must stay false for each.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StoredType type = typeOf(c.hex);
    EXPECT_EQ(type.kind, c.kind);
    EXPECT_EQ(type.size, c.size);
    EXPECT_EQ(type.bigEndian, c.bigEndian);
    EXPECT_FALSE(type.enumeration);
  }
}

// The message holds its base type within it, and kind and size are expected from that base. They
// equal those of the plain "<i1" case above, so only the enumeration flag tells the two apart.
TEST(StoredType, BoolIsAnEnumerationOverASignedByte) {
  const StoredType type = typeOf(
      "18 02 00 00 01000000 10 08 00 00 01000000 0000 0800 "
      "46414c5345000000 5452554500000000 00 01");
  EXPECT_EQ(type.kind, Kind::kSigned);
  EXPECT_EQ(type.size, 1);
  EXPECT_TRUE(type.enumeration);
}

// A layout that no reader handles is an answer, kOther, and not an error: storedType() has to
// return for each of these. Only the kind is checked, so size and byte order are left open here.
TEST(StoredType, LayoutsNoValueReaderReads) {
  const struct {
    const char* what;
    const char* hex;
  } cases[] = {
      {"VAX-order float", "11 61 1f 00 04000000 0000 2000 17 08 00 17 81000000"},
      {"float with another exponent bias", "11 20 1f 00 04000000 0000 2000 17 08 00 17 80000000"},
      {"float with its sign elsewhere", "11 20 1e 00 04000000 0000 2000 17 08 00 17 7f000000"},
      {"float without an implied mantissa bit",
       "11 10 1f 00 04000000 0000 2000 17 08 00 17 7f000000"},
      {"float of 16 bytes", "11 20 7f 00 10000000 0000 8000 70 0f 00 70 ff3f0000"},
      {"integer of 12 bits in 2 bytes", "10 00 00 00 02000000 0000 0c00"},
      {"integer at bit offset 4", "10 00 00 00 02000000 0400 0c00"},
      {"integer of 3 bytes", "10 00 00 00 03000000 0000 1800"},
      {"string", "13 00 00 00 04000000"},
      {"bitfield", "14 00 00 00 01000000 0000 0800"},
      {"enumeration over a float",
       "18 01 00 00 04000000 11 20 1f 00 04000000 0000 2000 17 08 00 17 "
       "7f000000 4100000000000000 0000803f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(typeOf(c.hex).kind, Kind::kOther);
  }
}

// A half by its definition: sign, 5-bit exponent of bias 15, 10-bit mantissa.
double halfByDefinition(uint16_t h) {
  const int sign = h >> 15 ? -1 : 1;
  const int exponent = (h >> 10) & 0x1f;
  const int mantissa = h & 0x3ff;
  // Exponent 31 must be taken out first, as the general formula would turn 0x7c00 (infinity) into
  // 1024 * 2^6 = 65536.
  if (exponent == 31) return mantissa ? NAN : sign * INFINITY;
  // Subnormal halves have no implied leading bit: 0x0001 is 1 * 2^-24. ldexp returns a double, so
  // a zero mantissa with the sign set gives -0.0.
  if (exponent == 0) return sign * std::ldexp(mantissa, -24);
  // Adding 1024 puts the implied bit above the 10 mantissa bits, and 25 is the bias 15 plus those
  // 10 bits. For 0xc000 the exponent is 16 and the mantissa 0, giving -1024 * 2^-9 = -2.
  return sign * std::ldexp(1024 + mantissa, exponent - 25);
}

TEST(StoredType, EveryHalfWidensExactly) {
  // The counter is wider than a half because a uint16_t would wrap from 0xffff to 0 and the loop
  // would not end.
  for (uint32_t h = 0; h <= 0xffff; ++h) {
    const float got = stored::halfToFloat(static_cast<uint16_t>(h));
    const double want = halfByDefinition(static_cast<uint16_t>(h));
    // A NaN equals nothing, itself included, so it needs its own check; its sign and payload are
    // not compared.
    if (std::isnan(want)) {
      ASSERT_TRUE(std::isnan(got)) << std::hex << h;
    } else {
      ASSERT_EQ(static_cast<double>(got), want) << std::hex << h;
      // The comparison above takes -0.0 and 0.0 as equal, so 0x8000 would pass without its sign if
      // this line were gone.
      ASSERT_EQ(std::signbit(got), (h & 0x8000) != 0) << std::hex << h;
    }
  }
}

}  // namespace
