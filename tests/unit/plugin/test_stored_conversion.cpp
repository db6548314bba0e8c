// The frame kernels of every stored number type against the conversion table
// written out value by value: each integer and float type in both byte
// orders, masked and unmasked pixels, the table's edge values (all ones,
// 2^31 - 1, 2^31, -1, NaN, infinities, -0, halves, 1e10, subnormals, the
// largest halves) among random ones, converted in place (types of up to 4
// bytes) and from a buffer of their own (every type), over frames of several
// blocks. On a processor with AVX2 the AVX2 build of the kernels runs here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "plugin/FrameConversion.h"
#include "plugin/HostError.h"
#include "plugin/PixelMask.h"
#include "reader/objects/StoredType.h"

using namespace h5toxds;

namespace {

using Kind = StoredType::Kind;

// Sets kind, size in bytes and byte order; the other fields keep their defaults, and
// TypesTheKernelsRefuse sets the enumeration flag itself.
StoredType typeOf(Kind kind, int size, bool bigEndian) {
  StoredType type;
  type.kind = kind;
  type.size = static_cast<uint8_t>(size);
  type.bigEndian = bigEndian;
  return type;
}

std::string nameOf(StoredType type) {
  const char* kind = type.kind == Kind::kUnsigned ? "u" : type.kind == Kind::kSigned ? "i" : "f";
  return std::string(type.bigEndian ? ">" : "<") + kind + std::to_string(type.size);
}

// A stored element: its value, exactly (every value of every type fits a
// long double with its 64-bit mantissa), or NaN.
using Value = long double;

// --- The table, value by value -----------------------------------------------

int byTable(StoredType type, Value v) {
  constexpr Value k2p31 = 2147483648.0L;
  switch (type.kind) {
    case Kind::kUnsigned:
      // In the one- and two-byte unsigned types only the all-ones value becomes -1: 255 in u1,
      // 65535 in u2. A u2 of 255 stays 255, so the limit has to follow the size.
      if (type.size <= 2)
        return v == std::ldexp(1.0L, 8 * type.size) - 1 ? -1 : static_cast<int>(v);
      // Wider unsigned types lose everything an int cannot hold: 2147483647 stays, 2147483648 and
      // all ones become -1.
      return v >= k2p31 ? -1 : static_cast<int>(v);
    case Kind::kSigned:
      return v < 0 || v >= k2p31 ? -1 : static_cast<int>(v);
    default: {
      // The sign is tested before rounding, so -0.25 gives -1 and not 0. Negative zero is not
      // below zero and passes on to become 0.
      if (std::isnan(v) || std::isinf(v) || v < 0) return -1;
      const Value rounded = std::round(v);  // halves away from zero
      // The limit is tested after rounding because rounding can reach it: 2147483647.25 gives
      // 2147483647, but 2147483647.5 rounds to 2^31 and gives -1. It also keeps the cast to int
      // within range.
      return rounded >= k2p31 ? -1 : static_cast<int>(rounded);
    }
  }
}

// --- Stored bytes of a value ---------------------------------------------------

uint16_t halfBits(Value v) {
  // Only values a half holds exactly are asked for.
  if (std::isnan(v)) return 0x7e00;
  // The sign is read with signbit, since a comparison with zero would lose it for -0.
  const uint16_t sign = std::signbit(v) ? 0x8000 : 0;
  v = std::fabs(v);
  if (std::isinf(v)) return sign | 0x7c00;
  // Below 2^-14 a half is subnormal and its bits count steps of 2^-24: 2^-24 is stored as 1, 1023
  // × 2^-24 as 1023, and zero as 0.
  if (v < std::ldexp(1.0L, -14)) return sign | static_cast<uint16_t>(v * std::ldexp(1.0L, 24));
  int exponent = 0;
  const Value fraction =
      std::frexp(v, &exponent);  // v = fraction × 2^exponent, fraction in [0.5, 1)
  // Scaling to [1024, 2048) and taking off 1024 drops the implied leading bit. For 1.5, frexp
  // gives 0.75 × 2^1, so the mantissa is 1536 - 1024 = 512 and the exponent field 1 + 14 = 15,
  // together 0x3e00.
  const uint16_t mantissa = static_cast<uint16_t>(fraction * 2048 - 1024);
  return sign | static_cast<uint16_t>((exponent + 14) << 10) | mantissa;
}

// Writes the type.size bytes of one element at out. The value must be one the type holds exactly,
// or the expected result would be worked out from a different number than the stored one.
void putBytes(StoredType type, Value v, char* out) {
  uint64_t bits = 0;
  if (type.kind == Kind::kFloat) {
    if (type.size == 2) {
      bits = halfBits(v);
    } else if (type.size == 4) {
      const float f = static_cast<float>(v);
      uint32_t b;
      std::memcpy(&b, &f, 4);
      bits = b;
    } else {
      const double d = static_cast<double>(v);
      std::memcpy(&bits, &d, 8);
    }
  } else if (v < 0) {
    // Negative values go through int64_t, because converting a negative floating value straight to
    // an unsigned type is undefined. The low bytes are then the two's complement of any narrower
    // size: -2 as i2 is 0xfffe.
    bits = static_cast<uint64_t>(static_cast<int64_t>(v));
  } else {
    // Converted without the signed step, since u8 values reach 2^64 - 1, which int64_t cannot
    // hold.
    bits = static_cast<uint64_t>(v);
  }
  for (int i = 0; i < type.size; ++i) {
    // Shifting makes the stored order independent of the processor's own. The value 258 in two
    // bytes is written 1, 2 when big-endian and 2, 1 when little-endian.
    const int shift = 8 * (type.bigEndian ? type.size - 1 - i : i);
    out[i] = static_cast<char>(bits >> shift);
  }
}

// --- Values of each type -------------------------------------------------------

std::vector<Value> edgeValues(StoredType type) {
  const Value inf = std::numeric_limits<Value>::infinity();
  const Value nan = std::numeric_limits<Value>::quiet_NaN();
  std::vector<Value> values;
  if (type.kind != Kind::kFloat) {
    const bool isSigned = type.kind == Kind::kSigned;
    // For u1 this gives 0 to 255, for i1 -128 to 127.
    const Value top = std::ldexp(1.0L, 8 * type.size - (isSigned ? 1 : 0)) - 1;
    const Value bottom = isSigned ? -top - 1 : 0;
    // One list serves all integer sizes, and the range check below drops what a type cannot hold.
    // The last value is 2^40 + 3: its low four bytes alone read as 3, so a kernel that ignored the
    // upper half of an 8-byte element would be caught.
    for (Value v : {top,           top - 1,        bottom,
                    bottom + 1,    0.0L,           1.0L,
                    -1.0L,         -2.0L,          127.0L,
                    128.0L,        255.0L,         256.0L,
                    32767.0L,      32768.0L,       65535.0L,
                    65536.0L,      2147483647.0L,  2147483648.0L,
                    2147483649.0L, -2147483648.0L, -2147483649.0L,
                    4294967295.0L, 4294967296.0L,  1099511627779.0L}) {
      if (v >= bottom && v <= top) values.push_back(v);
    }
    return values;
  }
  // Values every float type holds exactly.
  values = {nan,
            -nan,
            inf,
            -inf,
            0.0L,
            -0.0L,
            0.5L,
            1.5L,
            2.5L,
            3.5L,
            -2.5L,
            -0.5L,
            -1.0L,
            0.25L,
            0.75L,
            4.5L,
            1023.5L,
            2047.0L,
            65504.0L,
            -65504.0L,
            std::ldexp(1.0L, -24),
            -std::ldexp(1.0L, -24),
            std::ldexp(1.0L, -14),
            std::ldexp(1023.0L, -24)};
  if (type.size == 2) return values;
  // These need more range or precision than a half has. 2147483520 is the largest float below
  // 2^31, and 0.5 - 2^-25 the largest below 0.5: adding 0.5 to it in float arithmetic gives 1, so
  // rounding by adding a half and truncating would wrongly yield 1.
  for (Value v : {1e10L, -1e10L, 2147483520.0L, 2147483648.0L, 4294967296.0L, std::ldexp(1.0L, 126),
                  2047.5L, 8388607.5L, 16777215.0L, std::ldexp(1.0L, -149), -std::ldexp(1.0L, -149),
                  std::ldexp(1.0L, -126), 0.5L - std::ldexp(1.0L, -25)}) {
    values.push_back(v);
  }
  if (type.size == 4) return values;
  // Values around 2^31 with fractions that only a double can hold, and the double's own neighbour
  // below 0.5, which has the same rounding trap as the float's.
  for (Value v : {2147483647.0L, 2147483647.25L, 2147483647.5L, 2147483646.5L, 2147483646.75L,
                  0.5L - std::ldexp(1.0L, -54), 4503599627370495.5L, std::ldexp(1.0L, 1000),
                  std::ldexp(1.0L, -1074), -std::ldexp(1.0L, -1074), std::ldexp(1.0L, -1022)}) {
    values.push_back(v);
  }
  return values;
}

Value randomValue(StoredType type, std::mt19937_64& random) {
  const uint64_t r = random();
  if (type.kind == Kind::kFloat) {
    // Counts with quarters, of as many bits as the type's mantissa holds.
    const uint64_t range = type.size == 2 ? 512 : 40000;
    // For a half this stays at or below 511.75, nine bits of count and two of fraction, which fit
    // its 11 significant bits.
    return static_cast<Value>(r % range) + static_cast<Value>((r >> 20) % 4) / 4;
  }
  const int bits = 8 * type.size - (type.kind == Kind::kSigned ? 1 : 0);
  // A shift by 64 would be undefined, so u8 takes the random number as it is.
  const Value v = static_cast<Value>(bits >= 64 ? r : r % (uint64_t{1} << bits));
  // Mapping v to -v - 1 turns 0 to 127 into -1 to -128, which covers the whole negative range
  // without overflow.
  return type.kind == Kind::kSigned && (r >> 63) ? -v - 1 : v;
}

// `count` values, the edge values frequent.
std::vector<Value> frameValues(StoredType type, uint64_t count, uint32_t seed) {
  std::mt19937_64 random(seed);
  const std::vector<Value> edges = edgeValues(type);
  std::vector<Value> values(count);
  for (uint64_t i = 0; i < count; ++i) {
    // The edge values come first, each in turn, as far as the frame reaches; after them about one
    // pixel in three is an edge value again. A frame of one pixel holds just the first: NaN for
    // floats, the largest value for integers.
    values[i] = i < edges.size()    ? edges[i]
                : random() % 3 == 0 ? edges[random() % edges.size()]
                                    : randomValue(type, random);
  }
  return values;
}

PixelMask makeMask(const std::vector<MaskValue>& values) {
  PixelMask mask;
  mask.values = makeLargeRoom<MaskValue>(values.size());
  // The length is the number of values, so this copy relies on a MaskValue being one byte.
  std::memcpy(mask.values.get(), values.data(), values.size());
  const uint64_t groups = (values.size() + kMaskGroup - 1) / kMaskGroup;
  // Rounded up so that a last partial group has its flag too. The flags start at zero and must
  // agree with the values: a group is 1 as soon as one of its pixels is masked.
  mask.maskedGroups.reset(new uint8_t[groups]());
  for (uint64_t i = 0; i < values.size(); ++i) {
    if (values[i] != 0) mask.maskedGroups[i / kMaskGroup] = 1;
  }
  return mask;
}

// No pixel masked; or a module gap (a masked run across group edges) and
// single masked pixels in every fifth group, both mask values.
std::vector<MaskValue> maskValues(uint64_t count, bool anyMasked) {
  std::vector<MaskValue> values(count, 0);
  if (!anyMasked) return values;
  for (uint64_t i = 0; i < count; ++i) {
    // The last 50 of every 1000 pixels form the gap; below, odd pixels get -1 and even ones -2.
    const bool gap = i % 1000 >= 950;
    const bool single = (i / kMaskGroup) % 5 == 2 && i % 7 == 0;
    if (gap || single) values[i] = i % 2 ? -1 : -2;
  }
  return values;
}

// Gives 22 types: sixteen integer and six float. One-byte types appear in both byte orders
// although their bytes are the same, as the flag must not change the result.
std::vector<StoredType> everyType() {
  std::vector<StoredType> types;
  for (Kind kind : {Kind::kUnsigned, Kind::kSigned}) {
    for (int size : {1, 2, 4, 8}) {
      for (bool be : {false, true}) types.push_back(typeOf(kind, size, be));
    }
  }
  for (int size : {2, 4, 8}) {
    for (bool be : {false, true}) types.push_back(typeOf(Kind::kFloat, size, be));
  }
  return types;
}

constexpr int kGuard = 0x5a5a5a5a;
constexpr uint64_t kGuardCount = 16;
// Lengths on both sides of the group and block borders, and one of several blocks that ends in a
// partial group, so the handling of the remainder is run as well.
const uint64_t kCounts[] = {1,
                            40,
                            kMaskGroup + 1,
                            kConvertBlock - 1,
                            kConvertBlock + 1,
                            3 * kConvertBlock + 2 * kMaskGroup + 37};

// Expects pixels to hold kGuardCount guard values after the frame. A nonzero mask value replaces
// whatever was stored. Reporting stops after five wrong pixels, which keeps a broken kernel's
// output readable.
void expectByTable(StoredType type, const std::vector<Value>& values, const PixelMask& mask,
                   const std::vector<int>& pixels) {
  int wrong = 0;
  for (uint64_t i = 0; i < values.size() && wrong < 5; ++i) {
    const int want = mask.values[i] != 0 ? mask.values[i] : byTable(type, values[i]);
    if (pixels[i] != want) {
      ++wrong;
      ADD_FAILURE() << "pixel " << i << ": stored " << static_cast<double>(values[i]) << ", mask "
                    << +mask.values[i] << ", converted " << pixels[i] << ", expected " << want;
    }
  }
  for (uint64_t i = values.size(); i < values.size() + kGuardCount; ++i) {
    ASSERT_EQ(pixels[i], kGuard) << "written past the frame at " << i;
  }
}

TEST(StoredConversion, EveryTypeByTheTable) {
  for (StoredType type : everyType()) {
    for (bool anyMasked : {false, true}) {
      for (uint64_t count : kCounts) {
        SCOPED_TRACE(nameOf(type) + (anyMasked ? ", masked" : ", unmasked") + ", " +
                     std::to_string(count) + " pixels");
        ASSERT_TRUE(convertsFrames(type));
        // Seeded by the count, so the masked and unmasked runs of a type convert the same stored
        // values.
        const std::vector<Value> values = frameValues(type, count, static_cast<uint32_t>(count));
        const PixelMask mask = makeMask(maskValues(count, anyMasked));
        std::vector<char> stored(count * type.size);
        for (uint64_t i = 0; i < count; ++i) putBytes(type, values[i], &stored[i * type.size]);

        std::vector<int> apart(count + kGuardCount, kGuard);
        convertStoredFrame(type, mask, apart.data(), count, stored.data());
        expectByTable(type, values, mask, apart);

        ASSERT_EQ(needsScratch(type), type.size == 8);
        if (needsScratch(type)) continue;
        std::vector<int> inPlace(count + kGuardCount, kGuard);
        // The stored bytes are packed at the front of the pixel buffer, and the null source below
        // means they are read from there. With u2, pixel 1 is written to bytes 4 to 7, where
        // elements 2 and 3 lie, so a kernel must not overwrite elements it has yet to read.
        std::memcpy(inPlace.data(), stored.data(), stored.size());
        convertStoredFrame(type, mask, inPlace.data(), count, nullptr);
        expectByTable(type, values, mask, inPlace);
      }
    }
  }
}

// Frames that the decoder's progress converts (little-endian u4 and i4) and
// the kernels that existed before the other types: the same results through
// the one entry.
TEST(StoredConversion, TheFirstKernelsThroughTheOneEntry) {
  for (StoredType type : everyType()) {
    EXPECT_EQ(convertsAsDecoded(type),
              type.kind != Kind::kFloat && type.size == 4 && !type.bigEndian)
        << nameOf(type);
  }
  const uint64_t count = 2 * kConvertBlock + 5;
  const PixelMask mask = makeMask(maskValues(count, true));
  for (StoredType type : {typeOf(Kind::kUnsigned, 4, false), typeOf(Kind::kSigned, 4, false)}) {
    SCOPED_TRACE(nameOf(type));
    const std::vector<Value> values = frameValues(type, count, 5);
    std::vector<int> pixels(count + kGuardCount, kGuard);
    for (uint64_t i = 0; i < count; ++i) {
      putBytes(type, values[i], reinterpret_cast<char*>(&pixels[i]));
    }
    // No type is passed, so one conversion has to suit both u4 and i4. It can, because a negative
    // i4 has the bits of a u4 of at least 2^31, and the table gives -1 for either.
    WideConversion conversion{pixels.data(), mask, 0};
    // Progress is counted in bytes, four to a pixel; here the whole frame is reported in one call.
    WideConversion::reached(&conversion, 4 * count);
    expectByTable(type, values, mask, pixels);
  }
}

TEST(StoredConversion, TypesTheKernelsRefuse) {
  StoredType enumeration = typeOf(Kind::kSigned, 1, false);
  // As a plain i1 this type would be converted, so the flag alone must cause the refusal.
  enumeration.enumeration = true;
  const StoredType refused[] = {StoredType{}, typeOf(Kind::kFloat, 1, false),
                                typeOf(Kind::kUnsigned, 3, false), enumeration};
  const PixelMask mask = makeMask(maskValues(8, false));
  for (const StoredType& type : refused) {
    EXPECT_FALSE(convertsFrames(type));
    EXPECT_FALSE(needsScratch(type));
    // Filled with the guard value to show that a refusal comes before any pixel is written.
    std::vector<int> pixels(8, kGuard);
    const std::vector<char> stored(64, 0);
    for (const char* from : {static_cast<const char*>(nullptr), stored.data()}) {
      try {
        convertStoredFrame(type, mask, pixels.data(), 8, from);
        ADD_FAILURE() << "converted";
      } catch (const HostError& error) {
        EXPECT_EQ(error.code, -3);
      }
    }
    EXPECT_EQ(pixels, std::vector<int>(8, kGuard));
  }
  // 8-byte frames do not fit the host's buffer: refused without one apart.
  std::vector<int> pixels(8, kGuard);
  // This type is convertible from a separate buffer, as EveryTypeByTheTable shows; only the null
  // source makes it fail. Eight elements would need 64 bytes where the eight pixels have 32.
  EXPECT_THROW(convertStoredFrame(typeOf(Kind::kFloat, 8, true), mask, pixels.data(), 8, nullptr),
               HostError);
  EXPECT_EQ(pixels, std::vector<int>(8, kGuard));
}

}  // namespace
