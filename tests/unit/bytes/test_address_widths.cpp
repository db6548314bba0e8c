// Addresses and lengths read at the file's sizes: little-endian of 2, 4 or 8
// bytes, the bytes after them not read, an address of all ones of its width
// the undefined address (a length of all ones is a length), and the sizes
// kept by every view made from the bytes.
#include <gtest/gtest.h>

#include <string>

#include "reader/bytes/H5Object.h"
#include "reader/bytes/ReaderError.h"

using namespace h5toxds;

namespace {

H5Object viewOf(const std::string& bytes, uint8_t offsets, uint8_t lengths) {
  H5Bytes file{bytes.data(), bytes.size()};
  file.offsets = offsets;
  file.lengths = lengths;
  return H5Object(file, 0, "test");
}

TEST(AddressWidths, ReadAtTheFilesSizesAllOnesUndefined) {
  const struct {
    std::string bytes;
    uint8_t width;
    uint64_t address;
    uint64_t length;
  } cases[] = {
      {std::string("\x34\x12\x99\x99\x99\x99\x99\x99", 8), 2, 0x1234, 0x1234},
      {std::string("\xff\xff\x00\x00\x00\x00\x00\x00", 8), 2, kUndefinedAddress, 0xffff},
      {std::string("\xfe\xff\xff\xff\x00\x00\x00\x00", 8), 4, 0xfffffffe, 0xfffffffe},
      {std::string("\xff\xff\xff\xff\x00\x00\x00\x00", 8), 4, kUndefinedAddress, 0xffffffff},
      {std::string("\x78\x56\x34\x12\x01\x00\x00\x00", 8), 8, 0x112345678, 0x112345678},
      {std::string(8, '\xff'), 8, kUndefinedAddress, ~uint64_t{0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.width});
    const H5Object view = viewOf(c.bytes, c.width, c.width);
    EXPECT_EQ(view.readAddress(0), c.address);
    EXPECT_EQ(view.readLength(0), c.length);
    // Views made from it, and from its bytes, read at the same sizes.
    const H5Object inner = view.viewAt(0, "inner");
    EXPECT_EQ(inner.readAddress(0), c.address);
    const H5Object other(view.fileBytes(), 0, "other");
    EXPECT_EQ(other.addressSize(), c.width);
    EXPECT_EQ(other.lengthSize(), c.width);
  }
}

TEST(AddressWidths, AddressesAndLengthsOfDifferentSizes) {
  const std::string bytes("\xff\xff\x02\x01\x00\x00", 6);
  const H5Object view = viewOf(bytes, 2, 4);
  EXPECT_EQ(view.readAddress(0), kUndefinedAddress);
  EXPECT_EQ(view.readLength(2), 0x0102u);
  // A field that runs past the file's end is refused, whatever its width.
  EXPECT_THROW(view.readLength(4), BeyondFileEnd);
  EXPECT_THROW(viewOf(bytes, 8, 8).readAddress(0), BeyondFileEnd);
}

}  // namespace
