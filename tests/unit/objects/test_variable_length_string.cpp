// Variable-length string elements read from a global heap collection built
// by hand: the stored length decides the string's bytes, null strings are
// empty, and an object shorter than its length is damage.
#include <gtest/gtest.h>

#include <string>

#include "ByteImage.h"
#include "ErrorText.h"
#include "reader/bytes/ReaderError.h"
#include "reader/objects/VariableLengthString.h"

using namespace h5toxds;

namespace {

constexpr uint64_t kCollection = 4096;
constexpr uint64_t kElement = 64;

// A collection whose object 1 holds "NXmx  " (6 bytes), then free space.
testdata::ByteImage collection() {
  testdata::ByteImage image;
  image.putBytes(kCollection, "GCOL").u8(kCollection + 4, 1).u64(kCollection + 8, 4096);
  image.u16(kCollection + 16, 1).u16(kCollection + 18, 1).u64(kCollection + 24, 6);
  image.putBytes(kCollection + 32, "NXmx  ");
  image.u16(kCollection + 40, 0).u64(kCollection + 48, 4096 - 40);
  image.resize(kCollection + 4096);
  return image;
}

std::string stringOf(testdata::ByteImage& image, uint32_t length, uint64_t address) {
  image.u32(kElement, length).u64(kElement + 4, address).u32(kElement + 12, 1);
  return readVariableLengthString(H5Object(image.fileBytes(), kElement), image.fileBytes());
}

TEST(VariableLengthString, TheStoredLengthOfItsHeapObject) {
  testdata::ByteImage image = collection();
  EXPECT_EQ(stringOf(image, 6, kCollection), "NXmx  ");
  EXPECT_EQ(stringOf(image, 4, kCollection), "NXmx");
  EXPECT_EQ(stringOf(image, 0, kCollection), "");
  EXPECT_EQ(stringOf(image, 6, 0), "");
  EXPECT_EQ(stringOf(image, 6, kUndefinedAddress), "");
  EXPECT_EQ(testdata::errorOfKindContaining<Damaged>([&] { stringOf(image, 7, kCollection); },
                                                     "of 7 bytes names a global heap object of 6"),
            "of 7 bytes names a global heap object of 6");
}

TEST(VariableLengthString, OnlyStringsOfStoredHeapIdsAreVariableLengthStrings) {
  struct Case {
    uint8_t classAndVersion, kind;
    uint32_t size;
    bool isString;
  };
  const Case cases[] = {
      {0x19, 0x01, 16, true},   // a string, as h5py writes str
      {0x19, 0x11, 16, true},   // a string padded with spaces
      {0x19, 0x00, 16, false},  // a sequence
      {0x19, 0x01, 12, false},  // heap IDs of another size
      {0x13, 0x01, 16, false},  // a fixed-length string
  };
  for (const Case& c : cases) {
    testdata::ByteImage image;
    image.u8(0, c.classAndVersion).u8(1, c.kind).u32(4, c.size);
    EXPECT_EQ(isVariableLengthString(H5DatatypeMsg(image.fileBytes(), 0)), c.isString)
        << int(c.classAndVersion) << " " << int(c.kind) << " " << c.size;
  }
}

}  // namespace
