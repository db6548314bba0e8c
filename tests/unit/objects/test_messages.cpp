// Dataspace, datatype and filter pipeline messages on byte-built bodies.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ByteImage.h"
#include "ErrorText.h"
#include "reader/objects/H5DataspaceMsg.h"
#include "reader/objects/H5DatatypeMsg.h"
#include "reader/objects/H5FilterMsg.h"

using namespace h5toxds;

using testdata::ByteImage;
using testdata::errorText;

namespace {}  // namespace

TEST(H5DataspaceMsg, DimensionPositionsByVersion) {
  for (int version : {1, 2}) {
    ByteImage image(128);
    // Version 1 has 8 bytes before the dimensions, version 2 has 4. The maximum dimensions follow
    // the current ones directly, so for rank 3 they begin 3 * 8 = 24 bytes further on, at 32 or
    // 28.
    uint64_t first = version == 1 ? 8 : 4;
    image.u8(0, version).u8(1, 3).u8(2, 1);
    for (int i = 0; i < 3; ++i) {
      image.u64(first + 8 * i, 10 + i).u64(first + 24 + 8 * i, 100 + i);
    }
    // The length is exact: six 8-byte numbers after the head, 56 bytes in version 1 and 52 in
    // version 2. With first + 40 below, the third maximum dimension no longer fits, although the
    // image still holds its bytes.
    H5DataspaceMsg space(H5Object(image.fileBytes(), 0), first + 48);
    EXPECT_EQ(space.rank(), 3);
    // Byte 2 is 1 while three maximum dimensions are stored, so this value tells that they are
    // present, not how many there are.
    EXPECT_EQ(space.maxDims(), 1);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(space.dim(i), 10u + i);
      EXPECT_EQ(space.maxDim(i), 100u + i);
    }
    // The same rank does not fit a shorter message.
    EXPECT_NE(errorText([&] {
                H5DataspaceMsg(H5Object(image.fileBytes(), 0), first + 40);
              }).find("damaged data"),
              std::string::npos);
  }
}

TEST(H5DataspaceMsg, UnsupportedVersionsAndRanks) {
  ByteImage image(64);
  for (int version : {0, 3}) {
    image.u8(0, version);
    EXPECT_EQ(errorText([&] { H5DataspaceMsg(image.fileBytes(), 0); }),
              "Dataspace Message version " + std::to_string(version) + " not supported.");
  }
  image.u8(0, 2).u8(1, 0);
  EXPECT_EQ(H5DataspaceMsg(image.fileBytes(), 0).rank(), 0);
  // Rank 200 needs 4 + 200 * 8 = 1604 bytes. No message length is passed here, so the bound that
  // fails is the end of the 64-byte image.
  image.u8(1, 200);
  EXPECT_NE(errorText([&] { H5DataspaceMsg(image.fileBytes(), 0); }).find("damaged data"),
            std::string::npos);
}

TEST(H5DatatypeMsg, ClassSizeAndSignedness) {
  // The first byte holds the class in its low four bits and the version in its high four: 0x14 is
  // version 1, class 4. Bit 3 of the second byte decides the sign for class 0, while classes 1 and
  // 4 count as signed with that bit clear.
  struct Case {
    uint8_t classAndVersion, bits;
    int typeId;
    bool isSigned;
  } cases[] = {
      {0x10, 0x08, 0, true}, {0x10, 0x00, 0, false}, {0x11, 0x00, 1, true}, {0x14, 0x00, 4, true}};
  for (const Case& c : cases) {
    ByteImage image(8);
    image.u8(0, c.classAndVersion).u8(1, c.bits).u32(4, 4);
    H5DatatypeMsg type(image.fileBytes(), 0);
    EXPECT_EQ(type.version(), 1);
    EXPECT_EQ(type.typeId(), c.typeId);
    EXPECT_EQ(type.dataSize(), 4u);
    EXPECT_EQ(type.isSigned(), c.isSigned);
  }
}

TEST(H5FilterMsg, Version2Descriptions) {
  ByteImage image(256);
  // 32008 with name length 0 and five values; then deflate (no name length
  // field), then ids 7 and 300 with a name.
  image.u8(0, 2).u8(1, 4);
  image.u16(2, 32008).u16(4, 0).u16(6, 0).u16(8, 5);
  for (int i = 0; i < 5; ++i) image.u32(10 + 4 * i, i + 1);
  image.u16(30, 1).u16(32, 0).u16(34, 1).u32(36, 6);
  image.u16(40, 7).u16(42, 0).u16(44, 0);
  // Version 2 does not pad the name: its four bytes fill 54 to 57, so the message ends at exactly
  // 58.
  image.u16(46, 300).u16(48, 4).u16(50, 0).u16(52, 0).putBytes(54, std::string("abc\0", 4));
  H5FilterMsg filters(H5Object(image.fileBytes(), 0), 58);
  EXPECT_EQ(filters.nFilters(), 4);
  EXPECT_EQ(filters.filterId(0), 32008);
  EXPECT_EQ(filters.filterName(0), "");
  EXPECT_EQ(filters.clientData(0), std::vector<uint32_t>({1, 2, 3, 4, 5}));
  EXPECT_EQ(filters.filterName(1), "deflate");
  EXPECT_EQ(filters.clientData(1), std::vector<uint32_t>({6}));
  // An id without a name length field gets its name from the id itself, and 7 has none. Filter 0
  // has the field with length 0 and reads as an empty name instead.
  EXPECT_EQ(filters.filterName(2), "undefined");
  EXPECT_EQ(filters.filterId(3), 300);
  EXPECT_EQ(filters.filterName(3), "abc");
  EXPECT_EQ(errorText([&] { filters.clientData(4); }), "not found: vector");
  // The same descriptions in a message too short for them.
  EXPECT_NE(errorText([&] { H5FilterMsg(H5Object(image.fileBytes(), 0), 50); }).find("damaged"),
            std::string::npos);
}

TEST(H5FilterMsg, Version1DescriptionsAndFill) {
  ByteImage image(256);
  image.u8(0, 1).u8(1, 2);
  // L = 0, m = 3: values at 16, padded to the next description at 8 + 24.
  image.u16(8, 32004).u16(10, 0).u16(14, 3).u32(16, 7).u32(20, 8).u32(24, 9);
  // L = 8 holding a six-letter name: values at q + 16.
  image.u16(32, 305).u16(34, 8).u16(38, 1).putBytes(40, std::string("bshuff\0\0", 8)).u32(48, 4);
  // Three values end at 28, and only the 4 bytes of padding after an odd count bring the reader to
  // the second description at 32. Without that step its id would be read from the padding.
  H5FilterMsg filters(image.fileBytes(), 0);
  EXPECT_EQ(filters.clientData(0), std::vector<uint32_t>({7, 8, 9}));
  EXPECT_EQ(filters.filterId(1), 305);
  EXPECT_EQ(filters.filterName(1), "bshuff");
  EXPECT_EQ(filters.clientData(1), std::vector<uint32_t>({4}));
}

TEST(H5FilterMsg, EmptyPipelineAndUnsupportedVersion) {
  ByteImage image(16);
  image.u8(0, 2).u8(1, 0);
  H5FilterMsg empty(image.fileBytes(), 0);
  EXPECT_EQ(errorText([&] { empty.clientData(0); }), "not found: vector");
  image.u8(0, 3);
  EXPECT_EQ(errorText([&] { H5FilterMsg(image.fileBytes(), 0); }),
            "Filter Pipeline Message version 3 not supported.");
}
