// Data layout messages and chunk location on byte-built messages and
// version-1 B-trees: the versions libhdf5 1.10 no longer writes, the index
// fields it writes rarely and damaged messages (the real-file cases are in
// tests/unit/indexes/test_chunk_lookup_real_files.cpp).
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ByteImage.h"
#include "ErrorText.h"
#include "reader/bytes/ReaderError.h"
#include "reader/objects/H5DataLayoutMsg.h"

using namespace h5toxds;

using testdata::ByteImage;
using testdata::errorText;

namespace {

// Version-3 chunked layout at 0 (rank 3, 2-byte elements) whose B-tree is at
// `tree`.
void chunkedV3(ByteImage& image, uint64_t tree) {
  image.u8(0, 3).u8(1, 2).u8(2, 4).u64(3, tree);
  image.u32(11, 1).u32(15, 512).u32(19, 1024).u32(23, 2);
}

// Version-1 B-tree node of a rank-3 chunk index: keys (frame, 0, 0, 0) of
// size 5 + i and filter mask i.
void chunkNode(ByteImage& image, uint64_t pos, uint8_t level, std::vector<uint64_t> frames,
               std::vector<uint64_t> children) {
  image.putBytes(pos, "TREE").u8(pos + 4, 1).u8(pos + 5, level);
  image.u16(pos + 6, static_cast<uint16_t>(frames.size()));
  for (size_t i = 0; i < frames.size(); ++i) {
    uint64_t key = pos + 24 + i * 48;
    image.u32(key, static_cast<uint32_t>(5 + i)).u32(key + 4, static_cast<uint32_t>(i));
    image.u64(key + 8, frames[i]).u64(key + 40, children[i]);
  }
}

// Version-4 chunked layout at 0: chunks (1, 512, 1024) of 2-byte elements in
// 4-byte dimensions, index `type` with `info` bytes of information, then the
// index address. Returns the address's position.
uint64_t chunkedV4(ByteImage& image, uint8_t flags, uint8_t type, uint64_t info, uint64_t address) {
  image.u8(0, 4).u8(1, 2).u8(2, flags).u8(3, 4).u8(4, 4);
  image.u32(5, 1).u32(9, 512).u32(13, 1024).u32(17, 2).u8(21, type);
  image.u64(22 + info, address);
  return 22 + info;
}

std::string notFound(const std::string& message) {
  return "not found: " + message;
}

}  // namespace

TEST(H5DataLayoutMsg, CompactAndContiguous) {
  ByteImage image(4096 + 2097152);
  image.u8(0, 3).u8(1, 0).u16(2, 5).putBytes(4, "abcde");
  H5DataLayoutMsg compact(H5Object(image.fileBytes(), 0), 9);
  auto data = compact.rawData(1, {7, 7});
  EXPECT_EQ(data.address, 4u);
  EXPECT_EQ(data.size, 5u);
  EXPECT_FALSE(compact.isChunked());

  image.u8(100, 3).u8(101, 1).u64(102, 4096).u64(110, 2097152);
  H5DataLayoutMsg contiguous(image.fileBytes(), 100);
  data = contiguous.rawData(2, {});
  EXPECT_EQ(data.address, 4096u);
  EXPECT_EQ(data.size, 2097152u);
  EXPECT_EQ(contiguous.dataSize(), 2097152u);
  EXPECT_EQ(contiguous.dataAddress(), 4096u);
  // Data that would run past the end of the file is refused. The message's
  // fields are read once, with the message: it is read anew after each patch.
  image.u64(110, 2097153);
  EXPECT_NE(errorText([&] {
              H5DataLayoutMsg(image.fileBytes(), 100).rawData(2, {});
            }).find("damaged data"),
            std::string::npos);
  // Storage never allocated.
  image.u64(102, kUndefinedAddress);
  EXPECT_EQ(errorText([&] { H5DataLayoutMsg(image.fileBytes(), 100).rawData(2, {}); }),
            notFound("contiguous data of the data layout message at position 100 not allocated"));
}

TEST(H5DataLayoutMsg, Versions1And2) {
  ByteImage image(8192);
  // Compact, rank 3: dimensions (2, 3, 4) at 8, size at 20, data at 24.
  image.u8(0, 1).u8(1, 3).u8(2, 0).u32(8, 2).u32(12, 3).u32(16, 4).u32(20, 5);
  image.putBytes(24, "abcde");
  H5DataLayoutMsg compact(H5Object(image.fileBytes(), 0), 29);
  EXPECT_EQ(compact.rawData(1, {}).address, 24u);
  EXPECT_EQ(compact.rawData(1, {}).size, 5u);
  EXPECT_NE(errorText([&] { H5DataLayoutMsg(H5Object(image.fileBytes(), 0), 28); }).find("damaged"),
            std::string::npos);

  // Contiguous, rank 2: address at 8, dimensions (3, 5) at 16; the size
  // follows from the element size and, once known, the dataspace (whose
  // dimensions the 4-byte fields may not hold).
  image.u8(0, 2).u8(1, 2).u8(2, 1).u64(8, 1024).u32(16, 3).u32(20, 5);
  H5DataLayoutMsg contiguous(H5Object(image.fileBytes(), 0), 24);
  EXPECT_EQ(contiguous.rawData(2, {}).address, 1024u);
  EXPECT_EQ(contiguous.rawData(2, {}).size, 30u);
  contiguous.setDataspace({3, 1000}, {});
  EXPECT_EQ(contiguous.rawData(2, {}).size, 6000u);
  EXPECT_THROW(contiguous.dataSize(), Unsupported);
  image.u64(8, kUndefinedAddress);
  EXPECT_THROW(H5DataLayoutMsg(image.fileBytes(), 0).rawData(2, {}), NotFound);

  // Chunked, rank 3: B-tree address at 8, chunk dimensions and the element
  // size at 16.
  image.u8(0, 1).u8(1, 4).u8(2, 2).u64(8, 256);
  image.u32(16, 1).u32(20, 512).u32(24, 1024).u32(28, 2);
  chunkNode(image, 256, 0, {0, 1, 2}, {1000, 1010, 1020});
  H5DataLayoutMsg chunked(H5Object(image.fileBytes(), 0), 32);
  EXPECT_EQ(chunked.chunkShape(), std::vector<uint64_t>({1, 512, 1024}));
  EXPECT_EQ(chunked.chunkIndexingType(), H5DataLayoutMsg::kBTreeV1Index);
  EXPECT_EQ(chunked.rawData(2, {2, 0, 0}).address, 1020u);
  EXPECT_EQ(chunked.rawData(2, {2, 0, 0}).filterMask, 2u);

  for (int version : {0, 5, 6}) {
    image.u8(0, static_cast<uint8_t>(version));
    EXPECT_EQ(errorText([&] { H5DataLayoutMsg(image.fileBytes(), 0); }),
              "Data Layout Message version " + std::to_string(version) + " not supported.");
  }
  image.u8(0, 2).u8(2, 3);
  EXPECT_EQ(errorText([&] { H5DataLayoutMsg(image.fileBytes(), 0); }),
            "Data Layout Message version 2 layout class 3 not supported.");
}

TEST(H5DataLayoutMsg, Version3ChunksThroughTheBTree) {
  ByteImage image(8192);
  chunkedV3(image, 256);
  chunkNode(image, 256, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
            {1000, 1010, 1020, 1030, 1040, 1050, 1060, 1070, 1080, 1090});
  H5DataLayoutMsg layout(image.fileBytes(), 0);
  EXPECT_EQ(layout.chunkShape(), std::vector<uint64_t>({1, 512, 1024}));
  EXPECT_EQ(errorText([&] { layout.dataSize(); }), "wrong layout class");
  auto data = layout.rawData(2, {7, 0, 0});
  EXPECT_EQ(data.address, 1070u);
  EXPECT_EQ(data.size, 12u);
  EXPECT_EQ(data.filterMask, 7u);
  EXPECT_EQ(layout.rawData(2, {}).address, 1000u);
  EXPECT_EQ(layout.rawData(2, {3}).address, 1030u);
  EXPECT_EQ(errorText([&] {
              layout.rawData(2, {12, 0, 0});
            }),
            notFound("chunk at 12,0,0 not allocated"));
  // Offsets that start no chunk, or lie outside the dataset once its
  // dimensions are known.
  EXPECT_EQ(errorText([&] {
              layout.rawData(2, {1, 5, 0});
            }),
            notFound("no chunk starts at element 1,5,0"));
  EXPECT_THROW(layout.rawData(2, {1, 0, 0, 0}), NotFound);
  layout.setDataspace({8, 512, 1024}, {});
  EXPECT_EQ(errorText([&] {
              layout.rawData(2, {8, 0, 0});
            }),
            notFound("chunk at 8,0,0 lies outside the dataset of 8,512,1024"));
  EXPECT_EQ(layout.rawData(2, {7, 0, 0}).address, 1070u);

  // An internal root whose first key lies above the frame sought. The chunk
  // index is built with the message: it is read anew for another root.
  chunkedV3(image, 128);
  chunkNode(image, 128, 1, {5}, {256});
  layout = H5DataLayoutMsg(image.fileBytes(), 0);
  EXPECT_EQ(errorText([&] {
              layout.rawData(2, {3, 0, 0});
            }),
            notFound("chunk at 3,0,0 not allocated"));
  EXPECT_EQ(layout.rawData(2, {7, 0, 0}).address, 1070u);
  // A child that is not one level down is damage, not a walk without end;
  // so is a node of the group kind.
  chunkNode(image, 128, 1, {5}, {128});
  EXPECT_NE(errorText([&] {
              layout.rawData(2, {7, 0, 0});
            }).find("damaged data"),
            std::string::npos);
  chunkNode(image, 128, 1, {5}, {256});
  image.u8(128 + 4, 0);
  EXPECT_NE(errorText([&] { layout.rawData(2, {7, 0, 0}); }).find("of type 0"), std::string::npos);
  // No tree yet: nothing allocated.
  chunkedV3(image, kUndefinedAddress);
  layout = H5DataLayoutMsg(image.fileBytes(), 0);
  EXPECT_EQ(errorText([&] {
              layout.rawData(2, {0, 0, 0});
            }),
            notFound("chunk at 0,0,0 not allocated"));
}

TEST(H5DataLayoutMsg, Version4FixedArrayNumbersChunksOverTheMaximumDimensions) {
  // Room for the chunks of 1 MiB the entries point to.
  ByteImage image(1 << 21);
  chunkedV4(image, 0, 3, 1, 512);
  image.u8(22, 10);
  // Fixed array of 20 entries, not paged; entry i points to 2000 + i.
  image.putBytes(512, "FAHD").u8(518, 8).u8(519, 10).u64(520, 20).u64(528, 600);
  image.putBytes(600, "FADB");
  for (int i = 0; i < 20; ++i) image.u64(614 + 8 * i, 2000 + i);
  image.seal(512, 24).seal(600, 14 + 20 * 8);
  H5DataLayoutMsg layout(image.fileBytes(), 0);
  EXPECT_EQ(layout.chunkShape(), std::vector<uint64_t>({1, 512, 1024}));
  EXPECT_EQ(layout.chunkIndexingType(), H5DataLayoutMsg::kFixedArrayIndex);
  EXPECT_THROW(layout.rawData(2, {7, 0, 0}), Unsupported);
  layout.setDataspace({10, 512, 1024}, {});
  auto data = layout.rawData(2, {7, 0, 0});
  EXPECT_EQ(data.address, 2007u);
  EXPECT_EQ(data.size, 1048576u);
  EXPECT_EQ(layout.rawData(2, {}).address, 2000u);
  // Maximum dimensions (5, 1024, 2048): a grid of 5 x 2 x 2 chunks.
  layout.setDataspace({5, 1024, 1024}, {5, 1024, 2048});
  EXPECT_EQ(layout.rawData(2, {3, 512, 0}).address, 2000u + 3 * 4 + 1 * 2);
  EXPECT_FALSE(layout.partialEdgeChunksUnfiltered());
  image.u8(2, 1);
  EXPECT_TRUE(H5DataLayoutMsg(image.fileBytes(), 0).partialEdgeChunksUnfiltered());
  // No array yet.
  image.u64(23, kUndefinedAddress);
  H5DataLayoutMsg unwritten(image.fileBytes(), 0);
  unwritten.setDataspace({10, 512, 1024}, {});
  EXPECT_EQ(errorText([&] {
              unwritten.rawData(2, {7, 0, 0});
            }),
            notFound("chunk at 7,0,0 not allocated"));
}

TEST(H5DataLayoutMsg, Version4SingleChunkAndImplicitIndexes) {
  ByteImage image(1 << 23);
  {
    // Unfiltered: the chunk's full size.
    chunkedV4(image, 0, 1, 0, 4096);
    H5DataLayoutMsg single(image.fileBytes(), 0);
    auto data = single.rawData(2, {});
    EXPECT_EQ(data.address, 4096u);
    EXPECT_EQ(data.size, 1048576u);
    EXPECT_EQ(errorText([&] {
                single.rawData(2, {1, 0, 0});
              }),
              notFound("chunk at 1,0,0 not allocated"));
  }
  {
    // Filtered (flags bit 1): size and filter mask in the message.
    chunkedV4(image, 2, 1, 12, 4096);
    image.u64(22, 777).u32(30, 1);
    H5DataLayoutMsg single(H5Object(image.fileBytes(), 0), 42);
    auto data = single.rawData(2, {0, 0, 0});
    EXPECT_EQ(data.address, 4096u);
    EXPECT_EQ(data.size, 777u);
    EXPECT_EQ(data.filterMask, 1u);
    EXPECT_NE(
        errorText([&] { H5DataLayoutMsg(H5Object(image.fileBytes(), 0), 41); }).find("damaged"),
        std::string::npos);
  }
  {
    // Implicit: chunk i at the base plus i whole chunks.
    chunkedV4(image, 0, 2, 0, 4096);
    image.u32(5, 1).u32(9, 4).u32(13, 8);
    H5DataLayoutMsg implicit(image.fileBytes(), 0);
    implicit.setDataspace({3, 8, 20}, {3, 8, 20});
    EXPECT_EQ(implicit.rawData(2, {2, 4, 16}).address, 4096u + 64 * (2 * 6 + 1 * 3 + 2));
    EXPECT_EQ(implicit.rawData(2, {2, 4, 16}).size, 64u);
  }
}

TEST(H5DataLayoutMsg, Version4FieldsAndIndexTypes) {
  ByteImage image(8192);
  chunkedV4(image, 0, 3, 1, 512);
  // Eight-byte and two-byte dimension sizes.
  image.u8(4, 8).u64(5, 1).u64(13, 300).u64(21, 200).u64(29, 4).u8(37, 3).u8(38, 10).u64(39, 0);
  EXPECT_EQ(H5DataLayoutMsg(image.fileBytes(), 0).chunkShape(),
            std::vector<uint64_t>({1, 300, 200}));
  EXPECT_EQ(H5DataLayoutMsg(image.fileBytes(), 0).chunkDim(3), 4u);
  image.u8(4, 2).u16(5, 1).u16(7, 300).u16(9, 200).u16(11, 4);
  EXPECT_EQ(H5DataLayoutMsg(image.fileBytes(), 0).chunkShape(),
            std::vector<uint64_t>({1, 300, 200}));
  for (uint8_t width : {0, 9}) {
    image.u8(4, width);
    EXPECT_NE(errorText([&] { H5DataLayoutMsg(image.fileBytes(), 0); }).find("damaged data"),
              std::string::npos);
  }
  // Index types 0 (none in version 4) and 6 are refused when a chunk is
  // looked up.
  for (int type : {0, 6}) {
    chunkedV4(image, 0, static_cast<uint8_t>(type), 0, 512);
    H5DataLayoutMsg unsupported(image.fileBytes(), 0);
    unsupported.setDataspace({10, 512, 1024}, {});
    EXPECT_EQ(errorText([&] {
                unsupported.rawData(2, {0, 0, 0});
              }),
              "chunk indexing type " + std::to_string(type) + " not supported.");
  }
}

TEST(H5DataLayoutMsg, UnsupportedAndDamagedMessages) {
  ByteImage image(64);
  image.u8(0, 3).u8(1, 3);
  EXPECT_EQ(errorText([&] { H5DataLayoutMsg(image.fileBytes(), 0); }),
            "Data Layout Message layout class 3 not supported.");
  // More chunk dimensions than the message holds, a chunk dimension of 0,
  // no dimension besides the element size.
  image.u8(0, 3).u8(1, 2).u8(2, 20);
  EXPECT_NE(
      errorText([&] { H5DataLayoutMsg(H5Object(image.fileBytes(), 0), 27); }).find("damaged data"),
      std::string::npos);
  chunkedV3(image, 0);
  image.u32(15, 0);
  EXPECT_NE(errorText([&] { H5DataLayoutMsg(image.fileBytes(), 0); }).find("chunk dimension of 0"),
            std::string::npos);
  image.u8(2, 1);
  EXPECT_NE(errorText([&] { H5DataLayoutMsg(image.fileBytes(), 0); }).find("1 chunk dimensions"),
            std::string::npos);
}
