// Byte view and object headers, on byte-built headers (libhdf5 writes the
// common cases; these are the ones it will not write, and damaged ones).
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ByteImage.h"
#include "ErrorText.h"
#include "reader/bytes/H5Object.h"
#include "reader/bytes/ReaderError.h"
#include "reader/objects/H5ObjectHeader.h"

using namespace h5toxds;

using testdata::ByteImage;
using testdata::errorText;

namespace {

// Version-1 header at `pos` with the given message count and first-block size.
void v1Prefix(ByteImage& image, uint64_t pos, uint16_t count, uint32_t size) {
  image.u8(pos, 1).u8(pos + 1, 0).u16(pos + 2, count).u32(pos + 8, size);
}

// Version-1 message at `pos`; returns the position after it.
uint64_t v1Message(ByteImage& image, uint64_t pos, uint16_t type, uint16_t size) {
  image.u16(pos, type).u16(pos + 2, size);
  return pos + 8 + size;
}

void v1Continuation(ByteImage& image, uint64_t pos, uint64_t address, uint64_t length) {
  v1Message(image, pos, 16, 16);
  image.u64(pos + 8, address).u64(pos + 16, length);
}

std::vector<uint16_t> types(const H5ObjectHeader& header) {
  std::vector<uint16_t> result;
  for (int i = 0; i < header.numberOfMessages(); ++i)
    result.push_back(header.headerMessage(i).type);
  return result;
}

}  // namespace

TEST(H5Object, ViewsAndIntegerReads) {
  ByteImage image(16);
  image.u8(0, 0x34).u8(1, 0x12).u8(4, 1).u8(5, 2).u8(6, 3);
  EXPECT_THROW(H5Object(image.fileBytes(), kUndefinedAddress), NotFound);
  EXPECT_NO_THROW(H5Object(image.fileBytes(), kUndefinedAddress - 1));
  H5Object view(image.fileBytes(), 0);
  EXPECT_EQ(view.readIntegerAt(0, 2), 0x1234u);
  EXPECT_EQ(view.readIntegerAt(4, 3), 0x030201u);
  EXPECT_EQ(view.readIntegerAt(0, 0), 0u);
  EXPECT_THROW(view.readIntegerAt(0, 9), std::runtime_error);
  H5Object copy = view.viewAt(4, "copy");
  EXPECT_EQ(copy.read<uint8_t>(2), 3);
}

TEST(H5Object, ReadsOutsideTheFileAreDamagedData) {
  ByteImage image(16);
  H5Object view(image.fileBytes(), 12);
  EXPECT_EQ(view.read<uint32_t>(0), 0u);
  std::string message = errorText([&] { view.read<uint64_t>(0); });
  EXPECT_NE(message.find("damaged data"), std::string::npos) << message;
  EXPECT_NE(errorText([&] {
              H5Object(image.fileBytes(), kUndefinedAddress - 1).read<uint8_t>(0);
            }).find("damaged data"),
            std::string::npos);
  EXPECT_NE(errorText([&] { view.read<uint8_t>(~uint64_t{0} - 3); }).find("damaged data"),
            std::string::npos);
  // A string without its zero byte inside the file.
  ByteImage text(4, 'a');
  EXPECT_NE(errorText([&] { H5Object(text.fileBytes(), 0).readCString(0); }).find("damaged"),
            std::string::npos);
}

TEST(H5ObjectHeader, VersionDetection) {
  ByteImage image(64);
  v1Prefix(image, 0, 1, 8);
  EXPECT_EQ(H5ObjectHeader(image.fileBytes(), 0).version(), 1);
  const std::string undetermined =
      "damaged data: object header at position 0: version cannot be determined (neither "
      "\"OHDR\" version 2 nor version 1), found ";
  image.u8(1, 1);
  EXPECT_EQ(errorText([&] { H5ObjectHeader(image.fileBytes(), 0); }),
            undetermined + "01 01 01 00 00 00 00 00");
  image.putBytes(0, "OHDR").u8(4, 1);
  EXPECT_EQ(errorText([&] { H5ObjectHeader(image.fileBytes(), 0); }),
            undetermined + "4f 48 44 52 01 00 00 00");
  // Near the end of the file only the bytes it holds are shown.
  ByteImage tail(64, '\xff');
  EXPECT_EQ(errorText([&] { H5ObjectHeader(tail.fileBytes(), 58); }),
            "damaged data: object header at position 58: version cannot be determined (neither "
            "\"OHDR\" version 2 nor version 1), found ff ff ff ff ff ff");
}

TEST(H5ObjectHeader, Version1WalkIsBoundedByCount) {
  ByteImage image(512);
  // Count 0 means one message.
  v1Prefix(image, 0, 0, 24);
  uint64_t p = v1Message(image, 16, 1, 8);
  v1Message(image, p, 3, 0);
  EXPECT_EQ(types(H5ObjectHeader(image.fileBytes(), 0)), std::vector<uint16_t>({1}));
  // Count 2 of three messages in the block: only the first two.
  image.u16(2, 2).u32(8, 32);
  p = v1Message(image, 16, 1, 8);
  p = v1Message(image, p, 12, 0);
  v1Message(image, p, 3, 0);
  EXPECT_EQ(types(H5ObjectHeader(image.fileBytes(), 0)), std::vector<uint16_t>({1, 12}));
}

TEST(H5ObjectHeader, Version1ContinuationsLastFoundFirst) {
  ByteImage image(1024);
  // First block: dataspace, continuation A (block at 200), continuation B
  // (block at 300); A holds a datatype message, B a layout message.
  v1Prefix(image, 0, 5, 16 + 24 + 24);
  uint64_t p = v1Message(image, 16, 1, 8);
  v1Continuation(image, p, 200, 8);
  v1Continuation(image, p + 24, 300, 8);
  v1Message(image, 200, 3, 0);
  v1Message(image, 300, 8, 0);
  H5ObjectHeader header(image.fileBytes(), 0);
  EXPECT_EQ(types(header), std::vector<uint16_t>({1, 16, 16, 8, 3}));
  EXPECT_EQ(header.headerMessage(3).offset(), 308u);
  EXPECT_THROW(header.headerMessage(5), NotFound);
  EXPECT_THROW(header.headerMessage(-1), NotFound);
}

TEST(H5ObjectHeader, Version1DamagedWalksAreRefused) {
  ByteImage image(256);
  // Three messages promised, the block ends after one, nothing pending.
  v1Prefix(image, 0, 3, 16);
  v1Message(image, 16, 1, 8);
  EXPECT_NE(errorText([&] { H5ObjectHeader(image.fileBytes(), 0); }).find("damaged data"),
            std::string::npos);
  // A message whose body runs past its block.
  v1Prefix(image, 0, 2, 16);
  v1Message(image, 16, 1, 40);
  EXPECT_NE(errorText([&] { H5ObjectHeader(image.fileBytes(), 0); }).find("overruns"),
            std::string::npos);
  // A first block that lies outside the file.
  v1Prefix(image, 0, 2, 100000);
  EXPECT_NE(errorText([&] { H5ObjectHeader(image.fileBytes(), 0); }).find("damaged data"),
            std::string::npos);
  // A continuation block that points back to itself ends instead of looping.
  v1Prefix(image, 0, 65535, 24);
  v1Continuation(image, 16, 16, 24);
  EXPECT_NE(errorText([&] { H5ObjectHeader(image.fileBytes(), 0); }).find("damaged data"),
            std::string::npos);
}

TEST(H5ObjectHeader, Version2PrefixAndBlocks) {
  ByteImage image(512);
  // Flags 0x26: times stored, creation order tracked, 4-byte chunk-0 size.
  image.putBytes(0, "OHDR").u8(4, 2).u8(5, 0x26).u32(22, 6 + 6 + 16 + 2);
  image.u8(26, 1).u16(27, 0);                                    // dataspace, empty body at 32
  image.u8(32, 16).u16(33, 16).u64(38, 400).u64(46, 4 + 6 + 4);  // continuation
  // two bytes of gap at the end of the block: skipped
  image.putBytes(400, "OCHK").u8(404, 3).u16(405, 0);
  // Each block sealed with its checksum behind it.
  image.seal(0, 56).seal(400, 10);
  H5ObjectHeader header(image.fileBytes(), 0);
  EXPECT_EQ(header.version(), 2);
  EXPECT_EQ(types(header), std::vector<uint16_t>({1, 16, 3}));
  EXPECT_EQ(header.headerMessage(0).offset(), 32u);
  EXPECT_EQ(header.headerMessage(2).offset(), 410u);

  // A chunk-0 size of 0: no messages.
  image.u8(5, 0).u8(6, 0).seal(0, 7);
  EXPECT_EQ(H5ObjectHeader(image.fileBytes(), 0).numberOfMessages(), 0);
  // A continuation at the undefined address stays in the list, adds no block.
  image.u8(6, 20).u8(7, 16).u16(8, 16).u8(10, 0).u64(11, kUndefinedAddress).u64(19, 0);
  image.seal(0, 27);
  EXPECT_EQ(types(H5ObjectHeader(image.fileBytes(), 0)), std::vector<uint16_t>({16}));
}

TEST(H5ObjectHeader, Version2DamagedBlocksAreRefused) {
  ByteImage image(512);
  // A message whose body runs past the block.
  image.putBytes(0, "OHDR").u8(4, 2).u8(5, 0).u8(6, 8);
  image.u8(7, 1).u16(8, 30).seal(0, 15);
  EXPECT_NE(errorText([&] { H5ObjectHeader(image.fileBytes(), 0); }).find("overruns"),
            std::string::npos);
  // A continuation block that holds a continuation to itself.
  image.u8(6, 20).u8(7, 16).u16(8, 16).u8(10, 0).u64(11, 100).u64(19, 28);
  image.putBytes(100, "OCHK").u8(104, 16).u16(105, 16).u8(107, 0).u64(108, 100).u64(116, 28);
  image.seal(0, 27).seal(100, 24);
  EXPECT_NE(errorText([&] { H5ObjectHeader(image.fileBytes(), 0); }).find("continuation"),
            std::string::npos);
  // A continuation block outside the file.
  image.u64(11, 100000).seal(0, 27);
  EXPECT_NE(errorText([&] { H5ObjectHeader(image.fileBytes(), 0); }).find("damaged data"),
            std::string::npos);
}
