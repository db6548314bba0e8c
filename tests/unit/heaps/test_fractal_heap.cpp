#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ByteImage.h"
#include "reader/bytes/ReaderError.h"
#include "reader/heaps/H5FractalHeap.h"

using namespace h5toxds;

using testdata::ByteImage;

namespace {

struct HeapParams {
  uint16_t tableWidth = 4;
  uint64_t startingBlockSize = 512;
  uint64_t maxDirectBlockSize = 65536;
  uint32_t maxManagedObjectSize = 4096;
  uint16_t maxHeapBits = 32;
  uint64_t rootAddress = 4096;
  uint16_t rows = 0;
  uint16_t filterLength = 0;
  uint8_t flags = 0;
};

// Heap header at position 0, its checksum behind the fixed fields.
void putHeader(ByteImage& image, const HeapParams& p) {
  image.putBytes(0, "FRHP");
  image.put<uint32_t>(10, p.maxManagedObjectSize);
  image.put<uint16_t>(7, p.filterLength);
  image.put<uint8_t>(9, p.flags);
  image.put<uint16_t>(110, p.tableWidth);
  image.put<uint64_t>(112, p.startingBlockSize);
  image.put<uint64_t>(120, p.maxDirectBlockSize);
  image.put<uint16_t>(128, p.maxHeapBits);
  image.put<uint64_t>(132, p.rootAddress);
  image.put<uint16_t>(140, p.rows);
  image.seal(0, p.filterLength == 0 ? 142 : 142 + 12 + p.filterLength);
}

// Indirect block at `address` whose entry i holds `firstChild` + i * 0x10000,
// so that every entry names a distinct block.
void putIndirectBlock(ByteImage& image, uint64_t address, uint64_t blockOffsetSize,
                      uint64_t entries, uint64_t firstChild) {
  // Entries follow 13 fixed bytes and the block offset, so with a 4-byte block offset entry 0 lies
  // at address + 17 and entry 2 at address + 33.
  image.putBytes(address, "FHIB");
  for (uint64_t i = 0; i < entries; ++i) {
    image.put<uint64_t>(address + 13 + blockOffsetSize + i * 8, firstChild + i * 0x10000);
  }
}

// The spacing of 0x10000 between children equals the largest default direct block, so addresses in
// different children can't coincide. Nothing is written at the children, as only their addresses
// are compared.
constexpr uint64_t kRoot = 4096;
constexpr uint64_t kChildren = 0x100000;

}  // namespace

TEST(H5FractalHeap, HeaderFields) {
  ByteImage image;
  HeapParams p;
  p.flags = 0x02;
  putHeader(image, p);
  H5FractalHeap heap(image.fileBytes(), 0);
  EXPECT_EQ(heap.tableWidth(), 4);
  EXPECT_EQ(heap.startingBlockSize(), 512u);
  EXPECT_EQ(heap.maximumDirectBlockSize(), 65536u);
  EXPECT_TRUE(heap.blocksAreChecksummed());
  EXPECT_FALSE(heap.filtersArePresent());
  EXPECT_EQ(heap.maximumNumberOfDirectBlocks(), 36u);

  // A view of the header (as a caller holds it) reads the same fields.
  H5FractalHeap fromView{H5Object(image.fileBytes(), 0)};
  EXPECT_EQ(fromView.maximumNumberOfDirectBlocks(), 36u);
}

TEST(H5FractalHeap, BlockOffsetSizeIsTheHeapBitsRoundedUpToBytes) {
  const std::pair<uint16_t, uint64_t> cases[] = {{32, 4}, {33, 5}, {40, 5}, {64, 8}, {1, 1}};
  for (const auto& [bits, bytes] : cases) {
    ByteImage image;
    HeapParams p;
    p.maxHeapBits = bits;
    putHeader(image, p);
    EXPECT_EQ(H5FractalHeap(image.fileBytes(), 0).blockOffsetSize(), bytes) << bits;
  }
}

TEST(H5FractalHeap, DoublingTableRowsAndLookupThroughTheRootIndirectBlock) {
  ByteImage image;
  HeapParams p;
  p.rootAddress = kRoot;
  p.rows = 9;  // all rows of direct blocks
  putHeader(image, p);
  putIndirectBlock(image, kRoot, 4, 36, kChildren);
  H5FractalHeap heap(image.fileBytes(), 0);

  struct Row {
    uint64_t offset, row, rowOffset, blockSize, entry, within;
  };
  const Row rows[] = {
      {100, 0, 0, 512, 0, 100},      {2047, 0, 0, 512, 3, 511},       {2048, 1, 2048, 512, 4, 0},
      {5000, 2, 4096, 1024, 8, 904}, {8191, 2, 4096, 1024, 11, 1023}, {8192, 3, 8192, 2048, 12, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(heap.row(r.offset), r.row) << r.offset;
    EXPECT_EQ(heap.rowOffset(r.row), r.rowOffset) << r.offset;
    EXPECT_EQ(heap.blockSize(r.row), r.blockSize) << r.offset;
    EXPECT_EQ(heap.heapObject(r.offset).offset(), kChildren + r.entry * 0x10000 + r.within)
        << r.offset;
  }
}

TEST(H5FractalHeap, RootDirectBlock) {
  ByteImage image;
  HeapParams p;
  p.rootAddress = 700;
  putHeader(image, p);
  H5FractalHeap heap(image.fileBytes(), 0);
  for (uint64_t offset : {0u, 13u, 511u}) {
    H5Object object = heap.heapObject(offset);
    EXPECT_EQ(object.offset(), 700 + offset);
    EXPECT_EQ(object.memoryBytes(), image.fileBytes().memory);
  }
  try {
    heap.heapObject(512);
    FAIL() << "offset past the root direct block accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("past the end of the root direct block"),
              std::string::npos)
        << e.what();
  }
}

TEST(H5FractalHeap, EmptyHeapIsOutOfRange) {
  ByteImage image;
  for (uint16_t rows : {0, 3}) {
    HeapParams p;
    p.rootAddress = kUndefinedAddress;
    p.rows = rows;
    putHeader(image, p);
    H5FractalHeap heap(image.fileBytes(), 0);
    EXPECT_THROW(heap.heapObject(10), NotFound) << rows;
  }
}

TEST(H5FractalHeap, ChildIndirectBlock) {
  // Root of 10 rows: rows 0-8 direct (36 entries), row 9 indirect. Row 9
  // begins at 2^8 * 2048 = 524288 with blocks of 131072 bytes; a child spans
  // one such block, which needs 7 rows of direct blocks.
  ByteImage image;
  HeapParams p;
  p.rootAddress = kRoot;
  p.rows = 10;
  putHeader(image, p);
  constexpr uint64_t kChildBlock = 20000;
  putIndirectBlock(image, kRoot, 4, 36, kChildren);
  for (uint64_t c = 0; c < 4; ++c) {
    image.put<uint64_t>(kRoot + 13 + 4 + (36 + c) * 8, kChildBlock + c * 1000);
  }
  constexpr uint64_t kGrandChildren = 0x4000000;
  putIndirectBlock(image, kChildBlock + 1000, 4, 28, kGrandChildren);
  H5FractalHeap heap(image.fileBytes(), 0);

  // Column 1 of row 9, then offset 5000 inside the child: its entry 8 + 904.
  EXPECT_EQ(heap.heapObject(524288 + 131072 + 5000).offset(), kGrandChildren + 8 * 0x10000 + 904);
  EXPECT_EQ(
      detail::heapObjectInIndirectBlock(heap, H5Object(image.fileBytes(), kChildBlock + 1000), 5000)
          .offset(),
      kGrandChildren + 8 * 0x10000 + 904);
}

TEST(H5FractalHeap, UnusableTablesAreRefused) {
  struct Case {
    const char* name;
    HeapParams params;
    const char* message;
  };
  HeapParams zeroWidth, zeroStart, filtered, hugeSpan;
  zeroWidth.tableWidth = 0;
  zeroStart.startingBlockSize = 0;
  filtered.filterLength = 22;
  hugeSpan.startingBlockSize = uint64_t{1} << 63;
  const Case cases[] = {
      {"zero width", zeroWidth, "table width 0"},
      {"zero starting size", zeroStart, "starting block size 0"},
      {"filters", filtered, "I/O filters"},
      {"span beyond 64 bits", hugeSpan, "exceeds 64 bits"},
  };
  for (const Case& c : cases) {
    for (uint16_t rows : {0, 2}) {
      ByteImage image;
      HeapParams p = c.params;
      p.rows = rows;
      putHeader(image, p);
      putIndirectBlock(image, p.rootAddress, 4, 8, kChildren);
      H5FractalHeap heap(image.fileBytes(), 0);
      try {
        heap.heapObject(100);
        ADD_FAILURE() << c.name << " accepted";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      }
    }
  }
}

TEST(H5FractalHeap, OffsetsPastTheRowsOfTheRootAreRefused) {
  ByteImage image;
  HeapParams p;
  p.rootAddress = kRoot;
  p.rows = 3;  // heap offsets 0 to 8191
  putHeader(image, p);
  putIndirectBlock(image, kRoot, 4, 12, kChildren);
  H5FractalHeap heap(image.fileBytes(), 0);
  EXPECT_EQ(heap.heapObject(8191).offset(), kChildren + 11 * 0x10000 + 1023);
  for (uint64_t offset : {uint64_t{8192}, uint64_t{1} << 40, ~uint64_t{0}}) {
    try {
      heap.heapObject(offset);
      ADD_FAILURE() << offset << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("past the 3 rows"), std::string::npos) << e.what();
    }
  }
}

TEST(H5FractalHeap, AbsurdRowsAndSizesAreRefused) {
  ByteImage image;
  HeapParams p;
  p.maxDirectBlockSize = 256;  // below the starting block size
  putHeader(image, p);
  H5FractalHeap heap(image.fileBytes(), 0);
  EXPECT_EQ(heap.row(~uint64_t{0}), 53u);  // 2^64 - 1 over a span of 2^11
  EXPECT_EQ(heap.rowOffset(53), uint64_t{2048} << 52);
  EXPECT_THROW(heap.rowOffset(54), std::runtime_error);
  EXPECT_THROW(heap.rowOffset(65535), std::runtime_error);
  EXPECT_EQ(heap.blockSize(55), uint64_t{512} << 54);
  EXPECT_THROW(heap.blockSize(56), std::runtime_error);
  EXPECT_THROW(heap.maximumNumberOfDirectBlocks(), std::runtime_error);
}

TEST(H5FractalHeap, SelfReferencingIndirectBlocksEndAtADirectBlock) {
  // Width 1 and block size 1: each level is one row shorter, so even an
  // indirect block whose indirect entries all name itself is left after at
  // most 63 levels.
  ByteImage image;
  HeapParams p;
  p.tableWidth = 1;
  p.startingBlockSize = 1;
  p.maxDirectBlockSize = 1;  // rows 0 and 1 are direct
  p.maxHeapBits = 64;
  p.rootAddress = kRoot;
  p.rows = 65535;
  putHeader(image, p);
  for (uint64_t i = 0; i < 65; ++i)
    image.put<uint64_t>(kRoot + 13 + 8 + i * 8, i < 2 ? 777 : kRoot);
  H5FractalHeap heap(image.fileBytes(), 0);
  EXPECT_EQ(heap.heapObject(~uint64_t{0}).offset(), 777u);
}

TEST(H5FractalHeap, EntriesOutsideTheFileAreDamage) {
  ByteImage image;
  HeapParams p;
  p.rootAddress = kRoot;
  p.rows = 9;
  putHeader(image, p);
  image.resize(kRoot + 17 + 8);  // room for entry 0 only
  H5FractalHeap heap(image.fileBytes(), 0);
  EXPECT_NO_THROW(heap.heapObject(10));
  try {
    heap.heapObject(600);
    FAIL() << "entry outside the file read";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("damaged data"), std::string::npos) << e.what();
  }
}

// The length field of a managed object's heap ID is as wide as libhdf5 makes
// it: the fewer of the bytes of an offset inside the largest direct block and
// of the bytes that encode the largest managed object's size.
TEST(H5FractalHeap, HeapIdLengthIsSizedAsLibhdf5SizesIt) {
  struct Case {
    uint64_t maxDirect;
    uint32_t maxManaged;
    uint64_t bytes;
  };
  const Case cases[] = {
      {65536, 4096, 2},   // the limits libhdf5 gives links and attributes
      {65536, 65536, 2},  // 3 bytes encode 65536, an offset below it takes 2
      {65536, 65535, 2}, {1 << 20, 65536, 3}, {256, 256, 1}, {1 << 20, 100, 1},
  };
  for (const Case& c : cases) {
    ByteImage image;
    HeapParams p;
    p.maxDirectBlockSize = c.maxDirect;
    p.maxManagedObjectSize = c.maxManaged;
    putHeader(image, p);
    EXPECT_EQ(H5FractalHeap(image.fileBytes(), 0).idLengthSize(), c.bytes)
        << c.maxDirect << " " << c.maxManaged;
  }
}

// Managed objects are found by the ID's offset and length; tiny ones are the
// ID's own bytes; what is not read is refused by name.
TEST(H5FractalHeap, HeapIdsNameTheirObjects) {
  ByteImage image;
  HeapParams p;
  p.rootAddress = 700;
  putHeader(image, p);
  image.resize(2000);
  const H5FractalHeap heap(image.fileBytes(), 0);
  auto id = [&](const std::string& bytes) {
    image.putBytes(1500, bytes);
    return H5Object(image.fileBytes(), 1500);
  };

  // Type byte, 4-byte offset (32-bit heap), 2-byte length.
  const H5HeapObject managed =
      heap.objectOfId(id(std::string("\x00\x20\x00\x00\x00\x11\x00", 7)), 7, "link");
  EXPECT_EQ(managed.bytes.offset(), 700u + 0x20);
  EXPECT_EQ(managed.length, 0x11u);

  const H5HeapObject tiny = heap.objectOfId(id(std::string("\x25", 1) + "abcdefg"), 8, "attribute");
  EXPECT_EQ(tiny.length, 6u);
  EXPECT_EQ(tiny.bytes.readString(0, tiny.length), "abcdef");

  struct Refused {
    std::string id;
    uint64_t idSize;
    const char* message;
  };
  const Refused refused[] = {
      {std::string("\x10\x01\x00\x00\x00\x08\x00", 7), 7, "link stored as a huge heap object"},
      {std::string("\x40\x01\x00\x00\x00\x08\x00", 7), 7, "heap ID of version 1"},
      {std::string("\x2f", 1) + "1234567", 8, "tiny object of 16 bytes in its 8"},
      {std::string("\x00\x01\x00\x00\x00\x08\x00", 7), 6, "do not fit 6 bytes"},
      {std::string("\x00\x20\x00\x00\x00\xff\xff", 7), 7, "damaged data"},
  };
  for (const Refused& r : refused) {
    try {
      heap.objectOfId(id(r.id), r.idSize, "link");
      ADD_FAILURE() << r.message << ": accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
    }
  }
}

// A heap header is known by its signature, version and checksum, so that an
// address that lies elsewhere is refused for what it is.
TEST(H5FractalHeap, HeaderIsVerified) {
  struct Case {
    const char* name;
    uint64_t at;
    uint8_t value;
    const char* message;
  };
  const Case cases[] = {
      {"signature", 0, 'X', "fractal heap header at position 0 has no FRHP signature"},
      {"version", 4, 1, "header version 1"},
      {"checksum", 120, 0x7f, "checksum"},
  };
  for (const Case& c : cases) {
    ByteImage image;
    putHeader(image, HeapParams{});
    image.u8(c.at, c.value);
    try {
      H5FractalHeap heap(image.fileBytes(), 0);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}
