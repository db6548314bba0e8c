#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "ByteImage.h"
#include "ErrorText.h"
#include "reader/bytes/ReaderError.h"
#include "reader/indexes/H5ExtensibleArrayHeader.h"
#include "reader/indexes/H5ExtensibleArrayIndexBlock.h"
#include "reader/indexes/H5FixedArrayDataBlock.h"
#include "reader/indexes/H5FixedArrayHeader.h"

using testdata::ByteImage;

namespace {

constexpr uint64_t kDataBlock = 64;
constexpr uint64_t kIndexBlock = 128;

void putFixedHeader(ByteImage& image, uint8_t entrySize, uint8_t pageBits, uint64_t entries,
                    uint64_t dataBlock = kDataBlock) {
  image.putBytes(0, "FAHD");
  image.put<uint8_t>(5, entrySize > 8 ? 1 : 0);
  image.put<uint8_t>(6, entrySize);
  image.put<uint8_t>(7, pageBits);
  image.put<uint64_t>(8, entries);
  image.put<uint64_t>(16, dataBlock);
  if (dataBlock != kUndefinedAddress) image.putBytes(dataBlock, "FADB");
}

// Entry i of a fixed array holds chunk address 0x100000 + i, followed (for
// filtered entries) by bytes that must not be taken for it.
uint64_t chunkAddress(uint64_t i) {
  return 0x100000 + i;
}

void putEntry(ByteImage& image, uint64_t position, uint64_t i, uint8_t entrySize) {
  image.put<uint64_t>(position, chunkAddress(i));
  for (uint64_t b = 8; b < entrySize; ++b) image.put<uint8_t>(position + b, 0xEE);
}

void putExtensibleHeader(ByteImage& image, uint8_t elementSize, uint8_t indexBlockElements,
                         uint64_t indexBlock = kIndexBlock) {
  image.putBytes(0, "EAHD");
  image.put<uint8_t>(6, elementSize);
  image.put<uint8_t>(8, indexBlockElements);
  image.put<uint64_t>(60, indexBlock);
  if (indexBlock != kUndefinedAddress) image.putBytes(indexBlock, "EAIB");
}

// An error of kind Error with `part` in its message.
template <typename Error>
void expectError(const std::function<void()>& f, const std::string& part) {
  EXPECT_EQ(testdata::errorOfKindContaining<Error>(f, part), part);
}

}  // namespace

TEST(H5FixedArray, UnpagedUpToOnePageOfEntries) {
  for (uint64_t entries : {1000u, 1024u}) {
    ByteImage image;
    putFixedHeader(image, 8, 10, entries);
    for (uint64_t i = 0; i < entries; ++i) putEntry(image, kDataBlock + 14 + i * 8, i, 8);
    H5FixedArrayHeader header(image.mapping(), 0);
    EXPECT_FALSE(header.getDataBlock().isPaged()) << entries;
    EXPECT_EQ(header.numElements(), entries);
    for (int32_t i : {0, 1, 500, static_cast<int32_t>(entries - 1)}) {
      EXPECT_EQ(header.element(i), chunkAddress(i)) << entries << " entries, index " << i;
    }
  }
}

TEST(H5FixedArray, PagedEntries) {
  // 3000 entries, 1024 to a page: 3 pages and a 1-byte bitmap; each page is
  // 1024 entries and a checksum.
  ByteImage image;
  putFixedHeader(image, 8, 10, 3000);
  for (uint64_t i = 0; i < 3000; ++i) {
    putEntry(image, kDataBlock + 18 + 1 + (i / 1024) * 8196 + (i % 1024) * 8, i, 8);
  }
  H5FixedArrayHeader header(image.mapping(), 0);
  const H5FixedArrayDataBlock& block = header.getDataBlock();
  EXPECT_EQ(block.getNumberOfPages(), 3u);
  EXPECT_EQ(block.getPageBitmapSize(), 1u);
  EXPECT_EQ(block.entryPosition(2500), 20027u);
  for (int32_t i : {0, 1023, 1024, 2047, 2048, 2500, 2999}) {
    EXPECT_EQ(header.element(i), chunkAddress(i)) << i;
  }
}

TEST(H5FixedArray, FilteredEntriesAreReadAtTheEntryStride) {
  // Address, 4-byte chunk size, 4-byte filter mask.
  for (uint8_t pageBits : {10, 2}) {
    ByteImage image;
    putFixedHeader(image, 16, pageBits, 10);
    H5FixedArrayHeader layout(image.mapping(), 0);
    for (uint64_t i = 0; i < 10; ++i) {
      putEntry(image, kDataBlock + layout.getDataBlock().entryPosition(i), i, 16);
    }
    H5FixedArrayHeader header{H5Object(image.mapping(), 0)};
    for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(header.element(i), chunkAddress(i)) << i;
  }
  // Paged with 4 entries a page: page 1 begins after 4 * 16 + 4 bytes.
  H5FixedArrayDataBlock block(ByteImage(1).mapping(), 0, 16, 10, 4);
  EXPECT_EQ(block.getNumberOfPages(), 3u);
  EXPECT_EQ(block.entryPosition(5), 18u + 1 + 68 + 16);
}

TEST(H5FixedArray, IndexesOutsideTheArrayAreRefused) {
  ByteImage image;
  putFixedHeader(image, 8, 10, 4);
  for (uint64_t i = 0; i < 4; ++i) putEntry(image, kDataBlock + 14 + i * 8, i, 8);
  H5FixedArrayHeader header(image.mapping(), 0);
  EXPECT_EQ(header.element(3), chunkAddress(3));
  for (int32_t index : {4, 5, -1, INT32_MIN, INT32_MAX}) {
    expectError<Damaged>([&] { header.element(index); }, "outside the 4 entries");
  }
}

TEST(H5FixedArray, DamagedHeadersAndBlocks) {
  {
    ByteImage image;
    putFixedHeader(image, 8, 64, 4);
    expectError<Unsupported>([&] { H5FixedArrayHeader(image.mapping(), 0); }, "page bits 64");
  }
  {
    ByteImage image;
    putFixedHeader(image, 8, 10, 4, kUndefinedAddress);
    EXPECT_THROW(H5FixedArrayHeader(image.mapping(), 0), std::out_of_range);
  }
  {
    // A count of entries far beyond the bytes of the file.
    ByteImage image;
    putFixedHeader(image, 8, 10, 1000);
    image.resize(kDataBlock + 14 + 8);
    H5FixedArrayHeader header(image.mapping(), 0);
    EXPECT_NO_THROW(header.element(0));
    expectError<Damaged>([&] { header.element(999); }, "damaged data");
  }
  expectError<Damaged>([&] { H5FixedArrayDataBlock(ByteImage(1).mapping(), 0, 8, 10, 0); },
                       "0 entries per page");
}

TEST(H5ExtensibleArray, OnlyTheIndexBlockElementsCanBeLookedUp) {
  for (uint8_t elementSize : {8, 16}) {
    ByteImage image;
    putExtensibleHeader(image, elementSize, 4);
    for (uint64_t i = 0; i < 4; ++i)
      putEntry(image, kIndexBlock + 14 + i * elementSize, i, elementSize);
    H5ExtensibleArrayHeader header(image.mapping(), 0);
    EXPECT_EQ(header.numElements(), 4u);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(header.element(i), chunkAddress(i)) << i;
    for (int32_t index : {4, -1, INT32_MIN}) {
      try {
        header.element(index);
        ADD_FAILURE() << index << " accepted";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "elements outside of indexblock not implemented.");
      }
    }
  }
  ByteImage image;
  putExtensibleHeader(image, 8, 2);
  putEntry(image, kIndexBlock + 14, 0, 8);
  EXPECT_EQ(H5ExtensibleArrayHeader(H5Object(image.mapping(), 0)).element(0), chunkAddress(0));
}

TEST(H5ExtensibleArray, DamagedHeadersAndBlocks) {
  ByteImage unwritten;
  putExtensibleHeader(unwritten, 8, 4, kUndefinedAddress);
  unwritten.resize(72);
  EXPECT_THROW(H5ExtensibleArrayHeader(unwritten.mapping(), 0), std::out_of_range);

  // The header claims 200 elements in an index block cut off after one.
  ByteImage cut;
  putExtensibleHeader(cut, 8, 200);
  putEntry(cut, kIndexBlock + 14, 0, 8);
  H5ExtensibleArrayHeader header(cut.mapping(), 0);
  EXPECT_EQ(header.element(0), chunkAddress(0));
  expectError<Damaged>([&] { header.element(150); }, "damaged data");
}
