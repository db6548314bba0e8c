// The conversion of a virtual dataset's source numbers to its type: what is
// converted and what is refused. The values themselves are compared with
// what h5py reads through virtual datasets over sources of other types, in
// the bundle's tests (vds_reads.py).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ErrorText.h"
#include "dataset/SourceConversion.h"
#include "reader/bytes/ReaderError.h"

namespace {

using h5toxds::SourceConversion;
using h5toxds::StoredType;
using Kind = StoredType::Kind;

StoredType type(Kind kind, uint8_t size, bool bigEndian = false, bool enumeration = false) {
  StoredType t;
  t.kind = kind;
  t.size = size;
  t.bigEndian = bigEndian;
  t.enumeration = enumeration;
  return t;
}

}  // namespace

TEST(SourceConversion, EnumerationsOtherTypesAndHalfDestinationsAreRefused) {
  const StoredType u2 = type(Kind::kUnsigned, 2);
  EXPECT_TRUE(SourceConversion::converts(type(Kind::kFloat, 2), u2));
  EXPECT_FALSE(SourceConversion::converts(u2, type(Kind::kFloat, 2)));
  EXPECT_FALSE(SourceConversion::converts(type(Kind::kSigned, 1, false, true), u2));
  EXPECT_FALSE(SourceConversion::converts(type(Kind::kOther, 4), u2));
  EXPECT_FALSE(SourceConversion::converts(type(Kind::kUnsigned, 3), u2));
  EXPECT_EQ(testdata::errorOfKindContaining<h5toxds::Unsupported>(
                [&] { SourceConversion(u2, type(Kind::kFloat, 2)); }, "not supported"),
            "not supported");
}

// Byte orders on both sides, and a run longer than the block the source's
// bytes are swapped in.
TEST(SourceConversion, BothByteOrdersOverLongRuns) {
  constexpr size_t kCount = 5000;
  std::vector<unsigned char> in(2 * kCount);
  for (size_t i = 0; i < kCount; ++i) {
    in[2 * i] = static_cast<unsigned char>(i >> 8);  // big-endian i
    in[2 * i + 1] = static_cast<unsigned char>(i);
  }
  std::vector<unsigned char> out(4 * kCount);
  SourceConversion(type(Kind::kUnsigned, 2, true), type(Kind::kSigned, 4, true))
      .convert(reinterpret_cast<const char*>(in.data()), kCount,
               reinterpret_cast<char*>(out.data()));
  for (size_t i = 0; i < kCount; i += 997) {
    SCOPED_TRACE(i);
    const unsigned char want[4] = {0, 0, static_cast<unsigned char>((i & 0xffff) >> 8),
                                   static_cast<unsigned char>(i)};
    EXPECT_EQ(std::memcmp(out.data() + 4 * i, want, 4), 0);
  }
}
