// Data layout messages and chunk location on byte-built messages and
// version-1 B-trees (the real-file cases come from the generated files).
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ByteImage.h"
#include "ErrorText.h"
#include "reader/objects/H5DataLayoutMsg.h"

using testdata::ByteImage;
using testdata::errorText;

namespace {

// Version-3 chunked layout at 0 (rank 3, 2-byte elements) whose B-tree is at
// `tree`.
void chunkedV3(ByteImage& image, uint64_t tree) {
  image.u8(0, 3).u8(1, 2).u8(2, 4).u64(3, tree);
  image.u32(11, 1).u32(15, 512).u32(19, 1024).u32(23, 2);
}

// Version-1 B-tree node of a rank-3 chunk index: keys (frame, 0, 0, 0).
void chunkNode(ByteImage& image, uint64_t pos, uint8_t level, std::vector<uint64_t> frames,
               std::vector<uint64_t> children) {
  image.putBytes(pos, "TREE").u8(pos + 4, 1).u8(pos + 5, level);
  image.u16(pos + 6, static_cast<uint16_t>(frames.size()));
  for (size_t i = 0; i < frames.size(); ++i) {
    uint64_t key = pos + 24 + i * 48;
    image.u32(key, static_cast<uint32_t>(5 + i)).u64(key + 8, frames[i]).u64(key + 40, children[i]);
  }
}

}  // namespace

TEST(H5DataLayoutMsg, CompactAndContiguous) {
  ByteImage image(4096 + 2097152);
  image.u8(0, 3).u8(1, 0).u16(2, 5).putBytes(4, "abcde");
  H5DataLayoutMsg compact(H5Object(image.mapping(), 0), 9);
  auto data = compact.getRawData(1, {7, 7});
  EXPECT_EQ(data.address, 4u);
  EXPECT_EQ(data.size, 5u);
  EXPECT_FALSE(compact.isChunked());

  image.u8(100, 3).u8(101, 1).u64(102, 4096).u64(110, 2097152);
  H5DataLayoutMsg contiguous(image.mapping(), 100);
  data = contiguous.getRawData(2, {});
  EXPECT_EQ(data.address, 4096u);
  EXPECT_EQ(data.size, 2097152u);
  EXPECT_EQ(contiguous.dataSize(), 2097152u);
  EXPECT_EQ(contiguous.dataAddress(), 4096u);
  // Data that would run past the end of the file is refused.
  image.u64(110, 2097153);
  EXPECT_NE(errorText([&] { contiguous.getRawData(2, {}); }).find("damaged data"),
            std::string::npos);
}

TEST(H5DataLayoutMsg, Version3ChunksThroughTheBTree) {
  ByteImage image(8192);
  chunkedV3(image, 256);
  chunkNode(image, 256, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
            {1000, 1010, 1020, 1030, 1040, 1050, 1060, 1070, 1080, 1090});
  H5DataLayoutMsg layout(image.mapping(), 0);
  EXPECT_EQ(layout.chunkShape(), std::vector<uint64_t>({1, 512, 1024}));
  EXPECT_EQ(errorText([&] { layout.dataSize(); }), "wrong layout class");
  auto data = layout.getRawData(2, {7, 0, 0});
  EXPECT_EQ(data.address, 1070u);
  EXPECT_EQ(data.size, 12u);
  EXPECT_EQ(layout.getRawData(2, {}).address, 1000u);
  EXPECT_EQ(errorText([&] {
              layout.getRawData(2, {12, 0, 0});
            }),
            "out_of_range: chunk at 12,0,0 not found in version-1 B-tree");

  // An internal root whose first key lies above the frame sought.
  chunkedV3(image, 128);
  chunkNode(image, 128, 1, {5}, {256});
  EXPECT_EQ(errorText([&] {
              layout.getRawData(2, {3, 0, 0});
            }),
            "out_of_range: chunk at 3,0,0 not found in version-1 B-tree");
  EXPECT_EQ(layout.getRawData(2, {7, 0, 0}).address, 1070u);
  // A child that is not one level down is damage, not a walk without end.
  chunkNode(image, 128, 1, {5}, {128});
  EXPECT_NE(errorText([&] {
              layout.getRawData(2, {7, 0, 0});
            }).find("damaged data"),
            std::string::npos);
}

TEST(H5DataLayoutMsg, Version4ShapeAndIndexTypes) {
  ByteImage image(8192);
  image.u8(0, 4).u8(1, 2).u8(2, 0).u8(3, 4).u8(4, 4);
  image.u32(5, 1).u32(9, 512).u32(13, 1024).u32(17, 2).u8(21, 3).u8(22, 10).u64(23, 512);
  // Fixed array of 10 entries, not paged; entry i points to 2000 + i.
  image.putBytes(512, "FAHD").u8(518, 8).u8(519, 10).u64(520, 10).u64(528, 600);
  image.putBytes(600, "FADB");
  for (int i = 0; i < 10; ++i) image.u64(614 + 8 * i, 2000 + i);
  H5DataLayoutMsg layout(image.mapping(), 0);
  EXPECT_EQ(layout.chunkShape(), std::vector<uint64_t>({1, 512, 1024}));
  EXPECT_EQ(layout.chunkIndexingType(), 3);
  auto data = layout.getRawData(2, {7, 0, 0});
  EXPECT_EQ(data.address, 2007u);
  EXPECT_EQ(data.size, 1048576u);
  // No offset: the first chunk.
  EXPECT_EQ(layout.getRawData(2, {}).address, 2000u);

  for (int type : {1, 2, 6}) {
    image.u8(21, type);
    H5DataLayoutMsg unsupported(image.mapping(), 0);
    EXPECT_EQ(errorText([&] {
                unsupported.getRawData(2, {0, 0, 0});
              }),
              "chunk indexing type " + std::to_string(type) + " not supported.");
  }

  image.u8(4, 2).u16(5, 1).u16(7, 300).u16(9, 200).u16(11, 4);
  EXPECT_EQ(H5DataLayoutMsg(image.mapping(), 0).chunkShape(), std::vector<uint64_t>({1, 300, 200}));
  image.u8(4, 8);
  EXPECT_EQ(errorText([&] { H5DataLayoutMsg(image.mapping(), 0); }),
            "Data Layout Message: dimension size of 8 not supported.");
}

TEST(H5DataLayoutMsg, UnsupportedAndDamagedMessages) {
  ByteImage image(64);
  image.u8(0, 3).u8(1, 3);
  EXPECT_EQ(errorText([&] { H5DataLayoutMsg(image.mapping(), 0); }),
            "Data Layout Message layout class 3 not supported.");
  image.u8(0, 2).u8(1, 2);
  EXPECT_EQ(errorText([&] { H5DataLayoutMsg(image.mapping(), 0); }),
            "Data Layout Message version 2 not supported for chunked storage.");
  // More chunk dimensions than the message holds.
  image.u8(0, 3).u8(1, 2).u8(2, 20);
  EXPECT_NE(
      errorText([&] { H5DataLayoutMsg(H5Object(image.mapping(), 0), 27); }).find("damaged data"),
      std::string::npos);
}
