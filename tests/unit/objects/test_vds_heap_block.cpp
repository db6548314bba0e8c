// The layout message of a virtual dataset, the global heap collection it
// points into and the mapping block in it, on byte-built images and on the
// blocks libhdf5 wrote, damaged in every way a cut or a flipped byte can:
// each is refused with its error kind, never read past its bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ByteImage.h"
#include "ErrorText.h"
#include "Manifest.h"
#include "dataset/H5File.h"
#include "reader/bytes/MessageType.h"
#include "reader/bytes/ReaderError.h"
#include "reader/checksum/Lookup3.h"
#include "reader/groups/PathResolver.h"
#include "reader/heaps/H5GlobalHeap.h"
#include "reader/objects/H5VirtualLayout.h"
#include "reader/objects/H5VirtualMappingBlock.h"

using namespace h5toxds;

using testdata::ByteImage;

namespace {

// The low `width` bytes of the value, lowest first; higher bytes are dropped, so le(0x1234, 2) is
// 34 12. Width may be at most 8, since a shift by 64 bits or more is undefined.
std::string le(uint64_t value, int width) {
  std::string bytes;
  for (int i = 0; i < width; ++i) bytes += static_cast<char>(value >> (8 * i));
  return bytes;
}

// A selection of everything, 16 bytes long: the selection type 3, a version of 1, then eight zero
// bytes. The case "selection type 9" below changes just the first of these fields.
const std::string kAll = le(3, 4) + le(1, 4) + le(0, 8);

// A one-block virtual selection of rows first..last of a (n, 4, 6) dataset.
std::string rows(uint32_t first, uint32_t last) {
  // Both corners are inclusive, so rows(0, 9) describes a block of 10,4,6. The 32 is the byte
  // length of what follows it: rank, block count and two corners of three coordinates, eight
  // fields of 4 bytes. A change of rank must change that length too.
  return le(2, 4) + le(1, 4) + le(0, 4) + le(32, 4) + le(3, 4) + le(1, 4) + le(first, 4) +
         le(0, 4) + le(0, 4) + le(last, 4) + le(3, 4) + le(5, 4);
}

// A version-0 mapping block with its checksum.
std::string block(const std::vector<std::string>& mappings, uint64_t count) {
  // The count is passed apart from the mappings so that a test can state a false one.
  std::string bytes = le(0, 1) + le(count, 8);
  for (const std::string& m : mappings) bytes += m;
  // The checksum covers the version, the count and the mappings, so a block with a false count
  // still has a matching checksum and must be refused for its content.
  return bytes + le(lookup3Hash(bytes.data(), bytes.size(), 0), 4);
}

// Each name ends in a zero byte, and the source selection comes before the virtual one. The zero
// is added as a char, because a "\0" literal would append nothing.
std::string mapping(const std::string& file, const std::string& dataset, const std::string& source,
                    const std::string& virtualSel) {
  return file + '\0' + dataset + '\0' + source + virtualSel;
}

// A collection at `at` holding `objects` (index, data), then free space.
void collection(ByteImage& image, uint64_t at,
                const std::vector<std::pair<uint16_t, std::string>>& objects,
                uint64_t size = 4096) {
  // The collection's header takes 16 bytes, with the size at offset 8 counting the header as well.
  // The objects and their headers must leave at least 16 bytes for the free-space entry, or the
  // size written for it is wrong.
  image.putBytes(at, "GCOL").u8(at + 4, 1).u64(at + 8, size);
  uint64_t pos = at + 16;
  for (const auto& [index, data] : objects) {
    image.u16(pos, index).u16(pos + 2, 1).u64(pos + 8, data.size()).putBytes(pos + 16, data);
    // The stored size is the true length, while the next object starts at a multiple of 8: "first"
    // is stored as 5 bytes but moves the position by 16 + 8 = 24.
    pos += 16 + (data.size() + 7) / 8 * 8;
  }
  // Index 0 marks the free space, whose size includes its own 16-byte header and so reaches
  // exactly to the collection's end.
  image.u16(pos, 0).u64(pos + 8, at + size - pos);
  // The image only grows here, so bytes already placed beyond this collection are kept.
  image.resize(std::max<size_t>(image.size(), at + size));
}

// The mapping block of the VDS at `path` in a generated file, from its heap.
std::string realBlock(const std::string& relative, const std::string& path) {
  // The layout message leads to the block in two steps: it gives the address of a heap collection
  // and the index of an object in it. The file object has to outlive these reads, as the header,
  // layout and heap all work on its bytes.
  H5File file(testdata::file(relative));
  ResolvedPath resolved = PathResolver(file.bytes()).resolve(H5Path(path));
  for (int i = 0; i < resolved.objectHeader.numberOfMessages(); ++i) {
    H5HeaderMessage message = resolved.objectHeader.headerMessage(i);
    if (message.type != MessageType::kDataLayout) continue;
    H5VirtualLayout layout(message, message.size);
    return H5GlobalHeap(file.bytes(), layout.heapCollectionAddress())
        .objectBytes(layout.heapObjectIndex());
  }
  // ASSERT needs a function returning void, so the failure is recorded here and an empty block
  // goes back; the caller's size check then stops the test.
  ADD_FAILURE() << relative << " " << path << ": no layout message";
  return {};
}

}  // namespace

// The objects are stored in the order 1, 3, 2, so a lookup that took the index for a position
// would return the wrong one.
TEST(H5GlobalHeap, ObjectsFoundByIndex) {
  ByteImage image;
  collection(image, 64, {{1, "first"}, {3, std::string(16, 'x')}, {2, "third object"}});
  H5GlobalHeap heap(image.fileBytes(), 64);
  EXPECT_EQ(heap.collectionSize(), 4096u);
  EXPECT_EQ(heap.objectBytes(1), "first");
  EXPECT_EQ(heap.objectBytes(3), std::string(16, 'x'));
  EXPECT_EQ(heap.objectBytes(2), "third object");
  // The position counts from the collection's start, not the file's: 16 for the collection header,
  // 24 for object 1, 32 for object 3 and 16 for the header of object 2, together 88.
  EXPECT_EQ(heap.object(2).position, 16u + 24 + 32 + 16);
  // Index 0 belongs to the free space and is no object, 4 is not stored, and 65536 would become 0
  // if cut to the 16 bits an index has in the file.
  for (uint32_t index : {0u, 4u, 65536u}) {
    EXPECT_EQ(testdata::errorOfKindContaining<Damaged>([&] { heap.object(index); },
                                                       "object " + std::to_string(index)),
              "object " + std::to_string(index));
  }
}

TEST(H5GlobalHeap, DamagedCollectionsAreRefused) {
  const struct {
    const char* name;
    std::function<void(ByteImage&)> damage;
    std::string part;
  } kCases[] = {
      {"signature", [](ByteImage& i) { i.putBytes(0, "GCOM"); }, "no GCOL signature"},
      {"version 2", [](ByteImage& i) { i.u8(4, 2); }, "version 2"},
      {"size below the header", [](ByteImage& i) { i.u64(8, 15); }, "smaller than its header"},
      {"size past the file", [](ByteImage& i) { i.u64(8, 4097); }, "outside the file"},
      {"object past the collection", [](ByteImage& i) { i.u64(16 + 8, 4096 - 16 - 16 + 1); },
       "runs past the collection"},
      // Object 1 of 8 bytes fills the collection: no room for object 2.
      {"collection ends at an object", [](ByteImage& i) { i.u64(8, 16 + 16 + 8); },
       "holds no object 2"},
  };
  // The collection is whole before one field is damaged, and it fills the image, so a size of 4097
  // is one byte too many. Likewise object 1 has its data at 32, where 4064 bytes fit and 4065 do
  // not. Construction and lookup share one lambda, so either may raise the error.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ByteImage image;
    collection(image, 0, {{1, "12345678"}, {2, "x"}});
    c.damage(image);
    EXPECT_EQ(testdata::errorOfKindContaining<Damaged>(
                  [&] { H5GlobalHeap(image.fileBytes(), 0).object(2); }, c.part),
              c.part);
  }
  // An undefined address means that there is no collection, which is NotFound and not damage; it
  // is refused even though the image is empty.
  ByteImage image;
  EXPECT_EQ(
      testdata::errorOfKind<NotFound>([&] { H5GlobalHeap(image.fileBytes(), kUndefinedAddress); }),
      "object pointing to invalid address");
}

TEST(H5VirtualLayout, HeapIdAndMappings) {
  ByteImage image;
  const std::string data = block({mapping("src_0.h5", "data", kAll, rows(0, 9)),
                                  mapping(".", "/entry/frames", kAll, rows(10, 19))},
                                 2);
  // The message takes 14 bytes: version, layout class, an 8-byte collection address and a 4-byte
  // object index. The collection at 256 lies well clear of it.
  image.u8(0, 4).u8(1, 3).u64(2, 256).u32(10, 7);
  collection(image, 256, {{7, data}});
  H5VirtualLayout layout(H5Object(image.fileBytes(), 0), 14);
  EXPECT_EQ(layout.heapCollectionAddress(), 256u);
  EXPECT_EQ(layout.heapObjectIndex(), 7u);
  std::vector<VirtualMapping> mappings = layout.mappings();
  ASSERT_EQ(mappings.size(), 2u);
  EXPECT_EQ(mappings[0].sourceFile, "src_0.h5");
  EXPECT_EQ(mappings[0].sourceDataset, "data");
  EXPECT_EQ(mappings[0].source.describe(), "all");
  EXPECT_EQ(mappings[0].virtualSel.describe(),
            "hyperslab start=0,0,0 stride=1,1,1 count=1,1,1 block=10,4,6");
  // A source file named "." stands for the file that holds the virtual dataset.
  EXPECT_FALSE(mappings[0].sourceInSameFile());
  EXPECT_TRUE(mappings[1].sourceInSameFile());
  EXPECT_EQ(mappings[1].virtualSel.start, std::vector<uint64_t>({10, 0, 0}));

  // One byte less than 14 cuts into the object index, so the length passed in is what limits the
  // read, although the image itself goes on.
  EXPECT_EQ(
      testdata::errorOfKindContaining<Damaged>(
          [&] { H5VirtualLayout(H5Object(image.fileBytes(), 0), 13); }, "too few for its heap ID"),
      "too few for its heap ID");
  // For another layout class isVirtual() answers false without an error, while the constructor
  // refuses; callers can therefore ask first.
  image.u8(1, 2);
  EXPECT_FALSE(H5VirtualLayout::isVirtual(H5Object(image.fileBytes(), 0)));
  EXPECT_EQ(
      testdata::errorOfKindContaining<Unsupported>(
          [&] { H5VirtualLayout(H5Object(image.fileBytes(), 0), 14); }, "not a virtual layout"),
      "not a virtual layout");
  // The layout built earlier is used again after its bytes change. The error must name object 8,
  // so the index has to be read when mappings() runs, not kept from construction. The collection
  // holds only object 7.
  image.u8(1, 3).u32(10, 8);
  EXPECT_EQ(
      testdata::errorOfKindContaining<Damaged>([&] { layout.mappings(); }, "holds no object 8"),
      "holds no object 8");
}

TEST(H5VirtualMappingBlock, BlocksThatContradictThemselves) {
  const std::string one = mapping("f.h5", "d", kAll, rows(0, 9));
  std::string badChecksum = block({one}, 1);
  // One bit of the last checksum byte is changed and the mappings stay whole, so nothing but the
  // checksum can be at fault.
  badChecksum.back() ^= 1;
  const struct {
    const char* name;
    std::string bytes;
    std::string part;
  } kCases[] = {
      {"more mappings than bytes", block({one}, 1000), "1000 mappings do not fit"},
      {"a count past 64 bits' worth", block({one}, ~uint64_t{0}), "mappings do not fit"},
      {"one mapping more than written", block({one, one}, 3), "lie outside"},
      {"checksum", badChecksum, "checksum"},
      {"selection type 9",
       block({mapping("f.h5", "d", le(9, 4) + le(1, 4) + le(0, 8), rows(0, 9))}, 1),
       "selection type 9"},
      {"name without its end", le(0, 1) + le(1, 8) + std::string(40, 'f'), "lie outside"},
  };
  // Cases made by block() carry a matching checksum, so their errors must come from the count, the
  // names or the selections. The unended name has no checksum at all, yet "lie outside" is
  // expected, which requires the mappings to be walked before the checksum is compared.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testdata::errorOfKindContaining<Damaged>(
                  [&] { H5VirtualMappingBlock(c.bytes, "test"); }, c.part),
              c.part);
  }
  // Replacing the version byte also breaks the checksum. Unsupported is still expected, so the
  // version must be looked at first; otherwise a newer block would be reported as damaged.
  EXPECT_EQ(testdata::errorOfKindContaining<Unsupported>(
                [&] { H5VirtualMappingBlock(le(1, 1) + block({one}, 1).substr(1), "test"); },
                "block version 1"),
            "block version 1");
}

// The blocks libhdf5 wrote (and those whose selections were written again
// in other encodings), cut at every length and with every byte flipped: a cut is Damaged; a flip is
// Damaged (the checksum, if nothing earlier) or, in a version byte or selection field, Unsupported.
TEST(H5VirtualMappingBlock, RealBlocksCutAndFlipped) {
  for (const char* master :
       {"nexus/nxmx_unequal/nxmx_unequal_master.h5",
        "nexus/nxmx_interleaved/nxmx_interleaved_master.h5",
        "nexus/nxmx_printf/nxmx_printf_master.h5", "nexus/nxmx_irregular/nxmx_irregular_master.h5",
        "nexus/nxmx_irregular_encoded/nxmx_irregular_encoded_master.h5",
        "nexus/nxmx_frame_files_length4/nxmx_frame_files_length4_master.h5",
        "nexus/nxmx_frame_files_v3/nxmx_frame_files_v3_master.h5"}) {
    SCOPED_TRACE(master);
    const std::string bytes = realBlock(master, "/entry/data/data");
    // An empty block, as realBlock() returns on failure, would let both loops below pass without
    // testing anything.
    ASSERT_GT(bytes.size(), 40u);
    // The untouched block must parse, or the refusals below would say nothing about the cuts and
    // flips.
    EXPECT_FALSE(H5VirtualMappingBlock(bytes, "test").mappings().empty());
    // The cuts run from the empty block to one byte short of the whole, so the last of them loses
    // only part of the checksum.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      EXPECT_NE(testdata::errorOfKind<Damaged>(
                    [&] { H5VirtualMappingBlock(bytes.substr(0, cut), "test"); }),
                "no error")
          << "cut at " << cut;
    }
    for (size_t at = 0; at < bytes.size(); ++at) {
      std::string flipped = bytes;
      // XOR with a nonzero value changes the byte whatever it held, so no round tests the original
      // block again.
      flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
      // "none" remains if the damaged block is accepted, and that fails the check below just as an
      // error of another kind does.
      std::string kind = "none";
      try {
        H5VirtualMappingBlock(flipped, "test");
      } catch (const Damaged&) {
        kind = "damaged";
      } catch (const Unsupported&) {
        kind = "unsupported";
      } catch (const std::exception& error) {
        kind = std::string("other: ") + error.what();
      }
      // Either kind passes at any byte; the position goes into the message so that a failure can
      // be traced to its field.
      EXPECT_TRUE(kind == "damaged" || kind == "unsupported") << "byte " << at << ": " << kind;
    }
  }
}
