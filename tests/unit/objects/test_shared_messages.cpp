// Messages kept once for many objects (committed datatypes, the shared-message
// heap), messages a reader must understand, and fill values, in the files the
// generator wrote and in small images of what libhdf5 will not write.
#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "ByteImage.h"
#include "ErrorText.h"
#include "Manifest.h"
#include "TempPath.h"
#include "dataset/Dataset.h"
#include "dataset/H5File.h"
#include "reader/bytes/MessageType.h"
#include "reader/bytes/MetadataOverlay.h"
#include "reader/bytes/ReaderError.h"
#include "reader/groups/H5Path.h"
#include "reader/groups/PathResolver.h"
#include "reader/objects/H5FillValueMsg.h"
#include "reader/objects/H5ObjectHeader.h"
#include "reader/objects/SharedMessages.h"

using namespace h5toxds;

using testdata::ByteImage;
using testdata::errorOfKindContaining;

namespace {

// The failure nested in the NotFound that a dataset's open raises.
std::string nestedFailure(const std::function<void()>& open) {
  try {
    open();
  } catch (const NotFound& failure) {
    try {
      std::rethrow_if_nested(failure);
    } catch (const Unsupported& cause) {
      return std::string("Unsupported: ") + cause.what();
    } catch (const std::exception& cause) {
      return std::string("other: ") + cause.what();
    }
    return std::string("nothing nested: ") + failure.what();
  }
  return "no error";
}

std::string hex(const std::vector<char>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (char c : bytes) {
    text += digits[(static_cast<unsigned char>(c) >> 4) & 0xf];
    text += digits[static_cast<unsigned char>(c) & 0xf];
  }
  return text;
}

// A version-1 object header at `at` holding one message of `type` with
// `flags` and the body `body` (padded to a multiple of 8).
void putV1Header(ByteImage& image, uint64_t at, uint16_t type, uint8_t flags,
                 const std::string& body) {
  const uint64_t size = (body.size() + 7) / 8 * 8;
  image.u8(at, 1).u8(at + 1, 0).u16(at + 2, 1).u32(at + 4, 1).u32(at + 8,
                                                                  static_cast<uint32_t>(8 + size));
  image.u16(at + 16, type).u16(at + 18, static_cast<uint16_t>(size)).u8(at + 20, flags);
  image.putBytes(at + 24, body);
  image.resize(at + 24 + size);
}

std::string u64Bytes(uint64_t value) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

TEST(SharedMessages, AttributesWithSharedMessagesOrTypesReadAsWritten) {
  const auto facts = testdata::lines("sharedattribute");
  ASSERT_FALSE(facts.empty());
  for (const auto& fact : facts) {
    SCOPED_TRACE(fact["file"] + " " + fact["path"] + " " + fact["name"]);
    const H5File file(testdata::file(fact["file"]));
    const Dataset dataset(file, fact["path"]);
    EXPECT_EQ(dataset.integerAttribute(fact["name"]),
              std::optional<int64_t>(std::stoll(fact["value"])));
  }
}

// Unknown messages flagged to fail and metadata cache images refuse their
// object with a line naming them; the other datasets of such a file read.
TEST(SharedMessages, MessagesToBeUnderstoodRefuseTheirObjectByName) {
  const auto facts = testdata::lines("refusedfile");
  ASSERT_FALSE(facts.empty());
  for (const auto& fact : facts) {
    SCOPED_TRACE(fact["file"] + " " + fact["path"]);
    auto open = [&] { Dataset(H5File(testdata::file(fact["file"])), fact["path"]); };
    if (fact["refusal"] == "-") {
      EXPECT_EQ(nestedFailure(open), "no error");
    } else {
      const std::string failure = nestedFailure(open);
      EXPECT_EQ(failure.rfind("Unsupported: ", 0), 0u) << failure;
      EXPECT_NE(failure.find(fact["refusal"]), std::string::npos) << failure;
    }
  }
}

TEST(FillValues, DefinedUndefinedAndDefaultAsStored) {
  const auto facts = testdata::lines("fillvalue");
  ASSERT_FALSE(facts.empty());
  for (const auto& fact : facts) {
    SCOPED_TRACE(fact["file"] + " " + fact["path"]);
    const H5File file(testdata::file(fact["file"]));
    const H5ObjectHeader header =
        PathResolver(file.bytes()).resolve(H5Path(fact["path"])).objectHeader;
    std::string found = "no fill value message";
    for (int i = 0; i < header.numberOfMessages(); ++i) {
      const H5HeaderMessage message = header.headerMessage(i);
      if (message.type != MessageType::kFillValue) continue;
      const auto element = H5FillValueMsg(message).element(4);
      found = element ? hex(*element) : "undefined";
    }
    EXPECT_EQ(found, fact["fill"]);
  }
}

// Unknown types refuse only with "fail if unknown, always"; types the reader
// knows may carry that flag.
TEST(SharedMessages, FailIfUnknownRefusesOnlyUnknownTypes) {
  struct Case {
    uint16_t type;
    uint8_t flags;
    const char* refusal;  // nullptr: the header reads
  } cases[] = {
      {200, 0x80, "type 200, unknown to this reader"},
      {200, 0x08, nullptr},
      {200, 0x10, nullptr},
      {0x0100, 0x81, "type 256"},
      {MessageType::kMetadataCacheImage, 0x84, nullptr},  // known: read with the superblock
      {0x000D, 0x80, nullptr},                            // a comment
      {0x0016, 0x80, nullptr},                            // a reference count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " flags " + std::to_string(c.flags));
    ByteImage image;
    putV1Header(image, 64, c.type, c.flags, std::string(8, '\0'));
    auto read = [&] { H5ObjectHeader(image.fileBytes(), 64); };
    if (c.refusal) {
      EXPECT_EQ(errorOfKindContaining<Unsupported>(read, c.refusal), c.refusal);
    } else {
      EXPECT_EQ(testdata::errorText(read), "no error");
    }
  }
}

TEST(SharedMessages, EncodingsThatCannotBeFollowedAreRefused) {
  ByteImage image;
  // A superblock of version 0: no extension, so no shared-message table.
  image.putBytes(0, "\x89HDF\r\n\x1a\n").u8(8, 0);
  image.resize(512);
  auto encoding = [&](const std::string& bytes) {
    image.putBytes(256, bytes);
    return [&image, size = bytes.size()] {
      SharedMessages::resolveEncoding(H5Object(image.fileBytes(), 256), size,
                                      MessageType::kDatatype, 0);
    };
  };
  EXPECT_EQ(errorOfKindContaining<Unsupported>(encoding(std::string("\x09\x02", 2) + u64Bytes(64)),
                                               "version 9"),
            "version 9");
  EXPECT_EQ(errorOfKindContaining<Unsupported>(encoding(std::string("\x03\x07", 2) + u64Bytes(64)),
                                               "type 7"),
            "type 7");
  EXPECT_EQ(
      errorOfKindContaining<Damaged>(encoding(std::string("\x02\x02\x40\x00", 4)), "needs 10"),
      "needs 10");
  EXPECT_EQ(errorOfKindContaining<Damaged>(
                encoding(std::string("\x03\x01\x00\x10\x00\x00\x00\x00\x08\x00", 10)),
                "no shared-message table"),
            "no shared-message table");
  // A tiny object too is read from the heap the table names.
  EXPECT_EQ(errorOfKindContaining<Damaged>(encoding(std::string("\x03\x01\x25", 3) + "abcdefg"),
                                           "no shared-message table"),
            "no shared-message table");
}

// Every encoding that names another object header (version 1 with its
// unused field, version 2, version 3 of type 2) is read as that header's
// message of the same type; a header without one is damage.
TEST(SharedMessages, EveryEncodingOfAHeaderAddressLeadsToItsMessage) {
  const std::string datatype("\x10\x00\x00\x00\x02\x00\x00\x00\x00\x00\x10\x00", 12);
  const struct {
    const char* name;
    std::string encoding;
  } cases[] = {
      {"version 1",
       std::string("\x01\x01", 2) + std::string(6, '\0') + u64Bytes(0) + u64Bytes(128)},
      {"version 2", std::string("\x02\x02", 2) + u64Bytes(128)},
      {"version 3, type 2", std::string("\x03\x02", 2) + u64Bytes(128)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteImage image;
    image.putBytes(0, "\x89HDF\r\n\x1a\n").u8(8, 0);
    putV1Header(image, 128, MessageType::kDatatype, 0x05, datatype);
    putV1Header(image, 256, MessageType::kDatatype, 0x03, c.encoding);
    const H5ObjectHeader header(image.fileBytes(), 256);
    ASSERT_EQ(header.numberOfMessages(), 1);
    const H5HeaderMessage message = header.headerMessage(0);
    EXPECT_EQ(message.type, MessageType::kDatatype);
    EXPECT_EQ(message.offset(), 128u + 24u);
    EXPECT_EQ(message.readString(0, datatype.size()), datatype);
    // The same encoding asking for a dataspace finds none there.
    putV1Header(image, 256, MessageType::kDataspace, 0x02, c.encoding);
    EXPECT_EQ(errorOfKindContaining<Damaged>([&] { H5ObjectHeader(image.fileBytes(), 256); },
                                             "holds no message of type 1"),
              "holds no message of type 1");
  }
}

// A message of a type never kept shared but flagged so would be read as its
// type from bytes that are not one: refused.
TEST(SharedMessages, LayoutFlaggedSharedIsDamage) {
  ByteImage image;
  image.putBytes(0, "\x89HDF\r\n\x1a\n").u8(8, 0);
  putV1Header(image, 96, MessageType::kDataLayout, MessageFlag::kShared,
              std::string("\x02\x02", 2) + u64Bytes(96));
  EXPECT_EQ(errorOfKindContaining<Damaged>([&] { H5ObjectHeader(image.fileBytes(), 96); },
                                           "type 8 flagged shared"),
            "type 8 flagged shared");
  // An unknown type flagged shared is passed by like any unknown message.
  putV1Header(image, 96, 200, MessageFlag::kShared, std::string(10, '\x07'));
  EXPECT_EQ(H5ObjectHeader(image.fileBytes(), 96).numberOfMessages(), 1);
}

// A committed datatype whose message is shared in turn, round to itself: a
// cycle, refused after a few headers rather than followed for ever.
TEST(SharedMessages, CycleOfCommittedHeadersIsDamage) {
  ByteImage image;
  image.putBytes(0, "\x89HDF\r\n\x1a\n").u8(8, 0);
  putV1Header(image, 96, MessageType::kDatatype, MessageFlag::kShared,
              std::string("\x02\x02", 2) + u64Bytes(96));
  EXPECT_EQ(errorOfKindContaining<Damaged>([&] { H5ObjectHeader(image.fileBytes(), 96); },
                                           "leads through more than 4 object headers"),
            "leads through more than 4 object headers");
}

// A file whose object headers live in its metadata cache image is read from
// the image (dump_matches_h5py); read past the image, or with an image that
// cannot be read, it is refused by name, never walked through the stale
// bytes at the headers' home addresses.
TEST(CacheImage, ReadPastItsImageTheFileIsRefusedByName) {
  const std::string relative = "shared/cache_image_latest.h5";
  const std::string bytes = testdata::bytes(relative);
  ByteImage plain;
  plain.putBytes(0, bytes);
  const std::string words = "metadata cache image";
  EXPECT_EQ(errorOfKindContaining<Unsupported>(
                [&] { PathResolver(plain.fileBytes()).resolve(H5Path("/data")); }, words),
            words);
  EXPECT_EQ(nestedFailure([&] { Dataset(H5File(testdata::file(relative)), "/data"); }), "no error");
  // One byte of the image changed: its checksum fails, the image is not used.
  std::string damaged = bytes;
  const size_t image = damaged.find("MDCI");
  ASSERT_NE(image, std::string::npos);
  damaged[image + 40] = static_cast<char>(damaged[image + 40] ^ 0x5a);
  const testdata::TempFile file("cache_image.h5", damaged);
  const std::string failure = nestedFailure([&] { Dataset(H5File(file.path), "/data"); });
  EXPECT_EQ(failure.rfind("Unsupported: ", 0), 0u) << failure;
  EXPECT_NE(failure.find(words), std::string::npos) << failure;
  // The line names why the image could not be read.
  EXPECT_NE(failure.find("could not be read: checksum mismatch"), std::string::npos) << failure;
}

// Entries stand in for the file's bytes wherever they meet a range read,
// also in part; entries may not overlap.
TEST(CacheImage, OverlayPatchesEveryRangeItMeets) {
  MetadataOverlay overlay;
  overlay.add(10, "abcd");
  overlay.add(20, "XY");
  overlay.add(14, "ef");
  EXPECT_EQ(errorOfKindContaining<Damaged>([&] { overlay.add(21, "z"); }, "overlaps"), "overlaps");
  EXPECT_EQ(errorOfKindContaining<Damaged>([&] { overlay.add(8, "zzz"); }, "overlaps"), "overlaps");
  const struct {
    uint64_t begin, length;
    const char* expected;
  } cases[] = {
      {0, 26, "..........abcdef....XY...."},
      {12, 9, "cdef....X"},
      {16, 4, "...."},
      {21, 1, "Y"},
  };
  for (const auto& c : cases) {
    std::string bytes(c.length, '.');
    overlay.patch(c.begin, c.length, bytes.data());
    EXPECT_EQ(bytes, c.expected) << c.begin << "+" << c.length;
  }
}

}  // namespace
