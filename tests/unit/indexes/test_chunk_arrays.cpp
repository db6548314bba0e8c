// Fixed and extensible array chunk indexes on byte-built arrays: the shapes
// libhdf5 does not write with its fixed parameters (small blocks, every kind
// of block in a few hundred bytes) and damaged ones. The real-file cases are
// in test_chunk_lookup_real_files.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ByteImage.h"
#include "ErrorText.h"
#include "reader/bytes/ReaderError.h"
#include "reader/indexes/H5ExtensibleArrayHeader.h"
#include "reader/indexes/H5FixedArrayDataBlock.h"
#include "reader/indexes/H5FixedArrayHeader.h"

using namespace h5toxds;

using testdata::ByteImage;

namespace {

constexpr uint64_t kDataBlock = 64;

// Element i of an array holds chunk address 0x100000 + i and, filtered,
// stored size 1000 + i in `entrySize - 12` bytes and filter mask i % 4.
uint64_t chunkAddress(uint64_t i) {
  return 0x100000 + i;
}

void putEntry(ByteImage& image, uint64_t position, uint64_t i, uint8_t entrySize) {
  image.put<uint64_t>(position, chunkAddress(i));
  if (entrySize > 8) {
    image.putInt(position + 8, 1000 + i, entrySize - 12);
    image.put<uint32_t>(position + entrySize - 4, static_cast<uint32_t>(i % 4));
  }
}

void expectEntry(const H5ChunkEntry& entry, uint64_t i, uint8_t entrySize) {
  EXPECT_EQ(entry.address, chunkAddress(i)) << i;
  EXPECT_EQ(entry.size, entrySize > 8 ? 1000 + i : 0) << i;
  EXPECT_EQ(entry.filterMask, entrySize > 8 ? i % 4 : 0) << i;
}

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

template <typename T>
T fieldOf(const ByteImage& image, uint64_t position) {
  T value;
  std::memcpy(&value, image.bytes.data() + position, sizeof value);
  return value;
}

// Seals the fixed array header at 0 and its data block and pages with their
// checksums, as the fields now stand: after every change to a field under a
// checksum. With `grow` false, only what the image already holds.
void sealFixedArray(ByteImage& image, bool grow = true) {
  image.seal(0, 24);
  const uint64_t entrySize = fieldOf<uint8_t>(image, 6);
  const uint8_t pageBits = fieldOf<uint8_t>(image, 7);
  const uint64_t entries = fieldOf<uint64_t>(image, 8);
  const uint64_t block = fieldOf<uint64_t>(image, 16);
  if (block == kUndefinedAddress || pageBits > 63) return;
  auto seal = [&](uint64_t position, uint64_t covered) {
    if (grow || position + covered + 4 <= image.size()) image.seal(position, covered);
  };
  const uint64_t perPage = uint64_t{1} << pageBits;
  if (entries <= perPage) return seal(block, 14 + entries * entrySize);
  const uint64_t pages = (entries + perPage - 1) / perPage;
  const uint64_t bitmap = (pages + 7) / 8;
  seal(block, 14 + bitmap);
  uint64_t position = block + 14 + bitmap + 4;
  for (uint64_t p = 0; p < pages; ++p, position += perPage * entrySize + 4) {
    seal(position, std::min(perPage, entries - p * perPage) * entrySize);
  }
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
    sealFixedArray(image);
    H5FixedArrayHeader header(image.fileBytes(), 0);
    EXPECT_FALSE(header.dataBlock().isPaged()) << entries;
    EXPECT_EQ(header.numElements(), entries);
    for (uint64_t i : {0ul, 1ul, 500ul, entries - 1}) expectEntry(header.entry(i), i, 8);
  }
}

TEST(H5FixedArray, PagedEntriesAndPagesNeverWritten) {
  // 3000 entries, 1024 to a page: 3 pages and a 1-byte bitmap; each page is
  // 1024 entries and a checksum, the last one 952. Page 1 never written.
  for (uint8_t entrySize : {8, 15}) {
    ByteImage image;
    putFixedHeader(image, entrySize, 10, 3000);
    image.put<uint8_t>(kDataBlock + 14, 0xA0);
    sealFixedArray(image);
    H5FixedArrayHeader header(image.fileBytes(), 0);
    const H5FixedArrayDataBlock block = header.dataBlock();
    EXPECT_EQ(block.numberOfPages(), 3u);
    EXPECT_EQ(block.pageBitmapSize(), 1u);
    EXPECT_EQ(block.entryPosition(2500),
              14u + 1 + 4 + 2 * (1024u * entrySize + 4) + 452u * entrySize);
    for (uint64_t i = 0; i < 3000; ++i)
      putEntry(image, kDataBlock + block.entryPosition(i), i, entrySize);
    sealFixedArray(image);
    H5FixedArrayHeader written(image.fileBytes(), 0);
    for (uint64_t i : {0, 1023, 2048, 2500, 2999}) expectEntry(written.entry(i), i, entrySize);
    for (uint64_t i : {1024, 1500, 2047}) EXPECT_FALSE(written.entry(i).allocated()) << i;
  }
}

TEST(H5FixedArray, UnwrittenAndDamagedArrays) {
  {
    // No data block yet: every chunk unallocated; an index past the entries
    // still contradicts the dataspace.
    ByteImage image;
    putFixedHeader(image, 8, 10, 4, kUndefinedAddress);
    sealFixedArray(image);
    H5FixedArrayHeader header(image.fileBytes(), 0);
    EXPECT_FALSE(header.entry(3).allocated());
    expectError<Damaged>([&] { header.entry(4); }, "outside the 4 entries");
    EXPECT_THROW(header.dataBlock(), NotFound);
  }
  {
    ByteImage image;
    putFixedHeader(image, 8, 10, 4);
    for (uint64_t i = 0; i < 4; ++i) putEntry(image, kDataBlock + 14 + i * 8, i, 8);
    sealFixedArray(image);
    H5FixedArrayHeader header(image.fileBytes(), 0);
    expectEntry(header.entry(3), 3, 8);
    for (uint64_t index : {4ul, 5ul, ~0ul}) {
      expectError<Damaged>([&] { header.entry(index); }, "outside the 4 entries");
    }
    // Elements of unfiltered chunks are addresses alone.
    image.put<uint8_t>(6, 12);
    sealFixedArray(image);
    expectError<Damaged>([&] { H5FixedArrayHeader(image.fileBytes(), 0); }, "elements of 12 bytes");
    image.put<uint8_t>(6, 8).put<uint8_t>(5, 2);
    sealFixedArray(image);
    expectError<Unsupported>([&] { H5FixedArrayHeader(image.fileBytes(), 0); }, "client id 2");
    image.put<uint8_t>(5, 0).putBytes(kDataBlock, "XXXX");
    expectError<Damaged>([&] { header.entry(0); }, "no fixed array data block");
    image.putBytes(0, "FAHX");
    expectError<Damaged>([&] { H5FixedArrayHeader(image.fileBytes(), 0); },
                         "no fixed array header");
  }
  {
    ByteImage image;
    putFixedHeader(image, 8, 64, 4);
    sealFixedArray(image);
    expectError<Unsupported>([&] { H5FixedArrayHeader(image.fileBytes(), 0); }, "page bits 64");
  }
  {
    // A count of entries far beyond the bytes of the file: the data block,
    // and with it its checksum, lies outside.
    ByteImage image;
    putFixedHeader(image, 8, 10, 1000);
    image.resize(kDataBlock + 14 + 8);
    sealFixedArray(image, false);
    H5FixedArrayHeader header(image.fileBytes(), 0);
    for (uint64_t index : {0u, 999u}) {
      expectError<BeyondFileEnd>([&] { header.entry(index); }, "damaged data");
    }
  }
}

namespace {

// An extensible array of small parameters, every kind of block in it:
// B = 10 bits, I = 2 index block elements, M = 2 data block elements,
// P = 2 secondary block pointers, G = 2 (pages of 4 elements). Super block k
// holds 2^(k/2) data blocks of 2^((k+1)/2) * 2 elements:
//   elements 0-1    index block
//   2-3             super block 0: index block data block 0 (2 elements)
//   4-7             super block 1: index block data block 1 (4)
//   8-15            super block 2: secondary block 0, 2 data blocks of 4
//   16-31           super block 3: secondary block 1, 2 data blocks of 8,
//                   paged (2 pages of 4)
// Data block 1 of super block 2 (elements 12-15) and page 1 of data block 0
// of super block 3 (elements 20-23) were never written; the highest index
// set is 29. Every block and page is sealed with its checksum; reseal()
// seals them again after a change.
class SmallExtensibleArray {
 public:
  static constexpr uint64_t kIndexBlock = 128;
  static constexpr uint64_t kMaxIndexSet = 30;

  explicit SmallExtensibleArray(uint8_t elementSize) : esize(elementSize) {
    image.putBytes(0, "EAHD").u8(5, esize > 8 ? 1 : 0).u8(6, esize);
    image.u8(7, 10).u8(8, 2).u8(9, 2).u8(10, 2).u8(11, 2);
    image.u64(12 + 4 * 8, kMaxIndexSet).u64(60, kIndexBlock);
    sealed.push_back({0, 68});
    // Index block: 2 elements, 2 data block and 8 secondary block addresses.
    image.putBytes(kIndexBlock, "EAIB");
    sealed.push_back({kIndexBlock, 14 + 2 * esize + 10 * 8});
    const uint64_t elements = kIndexBlock + 14;
    for (uint64_t i = 0; i < 2; ++i) putEntry(image, elements + i * esize, i, esize);
    const uint64_t dataBlocks = elements + 2 * esize;
    const uint64_t secondaryBlocks = dataBlocks + 2 * 8;
    image.u64(dataBlocks, dataBlock(2, 2, false));
    image.u64(dataBlocks + 8, dataBlock(4, 4, false));
    for (uint64_t i = 0; i < 8; ++i) image.u64(secondaryBlocks + 8 * i, kUndefinedAddress);
    // Super block 2: not paged, no bitmap.
    uint64_t sblock = next;
    next += 64;
    firstSecondaryBlock = sblock;
    image.u64(secondaryBlocks, sblock);
    image.putBytes(sblock, "EASB").putInt(sblock + 14, 8, 2);
    image.u64(sblock + 16, dataBlock(8, 4, false));
    image.u64(sblock + 24, kUndefinedAddress);
    sealed.push_back({sblock, 32});
    // Super block 3: paged, a 1-byte bitmap for each of its 2 data blocks;
    // bits (data block * 2 + page) 0, 2 and 3 set.
    sblock = next;
    next += 64;
    image.u64(secondaryBlocks + 8, sblock);
    image.putBytes(sblock, "EASB").putInt(sblock + 14, 16, 2);
    image.u8(sblock + 16, 0xB0).u8(sblock + 17, 0);
    image.u64(sblock + 18, dataBlock(16, 8, true));
    image.u64(sblock + 26, dataBlock(24, 8, true));
    sealed.push_back({sblock, 34});
    reseal();
  }

  void reseal() {
    for (const auto& [position, covered] : sealed) image.seal(position, covered);
  }

  ByteImage image;
  uint64_t firstSecondaryBlock = 0;

 private:
  // A data block of `count` elements from `first` on; returns its address.
  uint64_t dataBlock(uint64_t first, uint64_t count, bool paged) {
    const uint64_t address = next;
    next += 256;
    image.putBytes(address, "EADB").putInt(address + 14, first, 2);
    for (uint64_t w = 0; w < count; ++w) {
      const uint64_t position =
          paged ? 16 + 4 + (w / 4) * (4 * esize + 4) + (w % 4) * esize : 16 + w * esize;
      putEntry(image, address + position, first + w, esize);
    }
    if (!paged) {
      sealed.push_back({address, 16 + count * esize});
    } else {
      sealed.push_back({address, 16});
      for (uint64_t page = 0; page < count / 4; ++page) {
        sealed.push_back({address + 20 + page * (4 * esize + 4), 4 * esize});
      }
    }
    return address;
  }

  uint8_t esize;
  uint64_t next = 1024;
  std::vector<std::pair<uint64_t, uint64_t>> sealed;  // position, bytes covered
};

}  // namespace

TEST(H5ExtensibleArray, GeometryOfTheDefaultParameters) {
  // The parameters libhdf5 gives a chunk index: B 32, I 4, M 16, P 4, G 10.
  ByteImage image;
  image.putBytes(0, "EAHD").u8(6, 8).u8(7, 32).u8(8, 4).u8(9, 16).u8(10, 4).u8(11, 10);
  image.u64(60, kUndefinedAddress).seal(0, 68);
  H5ExtensibleArrayHeader header(image.fileBytes(), 0);
  EXPECT_EQ(header.numberOfSuperBlocks(), 29u);
  EXPECT_EQ(header.indexBlockSuperBlocks(), 4u);
  EXPECT_EQ(header.indexBlockDataBlocks(), 6u);
  EXPECT_EQ(header.indexBlockSecondaryBlocks(), 25u);
  EXPECT_EQ(header.blockOffsetSize(), 4u);
  struct Row {
    uint64_t element, superBlock, dataBlocks, dataBlockElements, firstDataBlock;
  };
  // First elements of super blocks (counting the index block's 4), as the
  // frames of a one-frame-per-chunk stack.
  for (const Row& r : {Row{4, 0, 1, 16, 0}, Row{20, 1, 1, 32, 1}, Row{52, 2, 2, 32, 2},
                       Row{116, 3, 2, 64, 4}, Row{244, 4, 4, 64, 6}, Row{500, 5, 4, 128, 10},
                       Row{65524, 12, 64, 1024, 126}, Row{131060, 13, 64, 2048, 190}}) {
    const uint64_t k = header.superBlockOf(r.element - 4);
    EXPECT_EQ(k, r.superBlock) << r.element;
    if (r.superBlock > 0) {
      EXPECT_EQ(header.superBlockOf(r.element - 5), r.superBlock - 1) << r.element;
    }
    const auto block = header.superBlock(k);
    EXPECT_EQ(block.firstElement + 4, r.element);
    EXPECT_EQ(block.dataBlocks, r.dataBlocks) << r.element;
    EXPECT_EQ(block.dataBlockElements, r.dataBlockElements) << r.element;
    EXPECT_EQ(block.firstDataBlock, r.firstDataBlock) << r.element;
  }
  // No index block: nothing allocated.
  EXPECT_FALSE(header.entry(0).allocated());
}

TEST(H5ExtensibleArray, EveryKindOfBlock) {
  for (uint8_t elementSize : {8, 14, 20}) {
    SCOPED_TRACE("element size " + std::to_string(elementSize));
    SmallExtensibleArray array(elementSize);
    H5ExtensibleArrayHeader header(array.image.fileBytes(), 0);
    EXPECT_EQ(header.numberOfSuperBlocks(), 10u);
    for (uint64_t i = 0; i < 32; ++i) {
      const bool unwritten = (i >= 12 && i < 16) || (i >= 20 && i < 24) || i >= 30;
      if (unwritten) {
        EXPECT_FALSE(header.entry(i).allocated()) << i;
      } else {
        expectEntry(header.entry(i), i, elementSize);
      }
    }
    // Past super block 3 no secondary block was created.
    EXPECT_FALSE(header.entry(100).allocated());
  }
}

TEST(H5ExtensibleArray, UnwrittenAndDamagedArrays) {
  {
    SmallExtensibleArray array(8);
    ByteImage& image = array.image;
    // Past the highest index set nothing is read, not even the index block.
    image.u64(60, 5);
    array.reseal();
    EXPECT_FALSE(H5ExtensibleArrayHeader(image.fileBytes(), 0).entry(30).allocated());
    expectError<Damaged>([&] { H5ExtensibleArrayHeader(image.fileBytes(), 0).entry(0); },
                         "no extensible array index block");
    image.u64(60, SmallExtensibleArray::kIndexBlock);
    // A highest index set beyond the 2^10 elements.
    image.u64(12 + 4 * 8, 5000);
    array.reseal();
    expectError<Damaged>([&] { H5ExtensibleArrayHeader(image.fileBytes(), 0).entry(2000); },
                         "of at most 2^10");
    image.u64(12 + 4 * 8, SmallExtensibleArray::kMaxIndexSet);
    array.reseal();
    H5ExtensibleArrayHeader header(image.fileBytes(), 0);
    image.putBytes(1024, "XXXX");
    expectError<Damaged>([&] { header.entry(2); }, "no extensible array data block");
    image.putBytes(array.firstSecondaryBlock, "XXXX");
    expectError<Damaged>([&] { header.entry(8); }, "no extensible array secondary block");
  }
  const struct {
    uint64_t position;
    uint8_t value;
    const char* error;
  } cases[] = {
      {4, 1, "version 1 not supported"},
      {6, 12, "elements of 12 bytes"},
      {9, 3, "data block min elements 3"},
      {10, 0, "secondary block min pointers 0"},
      {7, 0, "max bits 0"},
      {7, 64, "max bits 64"},
      // With pages of one element the index block's data blocks would be
      // paged.
      {11, 0, "paged data blocks under the index block"},
  };
  for (const auto& c : cases) {
    SmallExtensibleArray array(8);
    array.image.u8(c.position, c.value);
    array.reseal();
    const std::string text =
        testdata::errorText([&] { H5ExtensibleArrayHeader(array.image.fileBytes(), 0); });
    EXPECT_NE(text.find(c.error), std::string::npos) << c.error << ": " << text;
  }
}
