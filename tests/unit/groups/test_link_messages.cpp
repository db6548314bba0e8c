/*
 * Hand-built link and link info messages are parsed straight from a small byte buffer, with no
 * superblock or group around them. The bytes are written field by field with le(), so the expected
 * offsets can be counted in the test itself. A link message's flags byte decides which optional
 * fields come before the name, and the link type decides how the bytes after the name are read.
 * Well-formed messages are checked value by value, damaged ones by the start of their error text.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ErrorText.h"
#include "GroupFixtures.h"
#include "reader/bytes/ReaderError.h"
#include "reader/groups/H5LinkInfoMsg.h"
#include "reader/groups/H5LinkMsg.h"

using namespace h5toxds;

namespace {

using namespace groupfixtures;

// A mapping of `bytes` with the message at position 0.
struct Message {
  explicit Message(const std::string& bytes) { file.append(bytes); }
  // With the default size only the end of the buffer can stop a length that is too large. Cases
  // about the message body pass a bodySize smaller than the buffer.
  H5LinkMsg link(uint64_t bodySize = kUnknownMessageSize) const {
    return H5LinkMsg(H5Object(file.fileBytes(), 0), bodySize);
  }
  Bytes file;
};

TEST(H5LinkMsg, FlagsZeroIsAHardLinkWithOneByteNameLength) {
  // Without a type byte the link counts as hard: the name length is at 2, the name at 3-6 and the
  // address at 7-14.
  Message m(std::string("\x01\x00", 2) + le(4, 1) + "data" + le(0x1234, 8));
  H5LinkMsg link = m.link();
  EXPECT_EQ(link.linkType(), H5LinkMsg::kHardLink);
  EXPECT_EQ(link.linkName(), "data");
  EXPECT_EQ(link.hardLinkObjectHeader().offset(), 0x1234u);
  EXPECT_EQ(link.targetFile(), "");
  EXPECT_EQ(link.targetPath(), "");
}

TEST(H5LinkMsg, AllOptionalFieldsPresent) {
  // Flags 0x1F: link type at 2, creation order at 3-10, character set at 11,
  // an 8-byte name length at 12, the name from 20.
  std::string bytes = std::string("\x01\x1F\x01", 3) + le(0x0102030405060708ull, 8) + "\x01" +
                      le(6, 8) + "target" + le(11, 2) + "/entry/data";
  // Guards the hand-counted offsets, so that a slip in building the bytes is not taken for a
  // parser error.
  ASSERT_EQ(bytes.find("target"), 20u);
  H5LinkMsg link = Message(bytes).link();
  EXPECT_EQ(link.linkType(), H5LinkMsg::kSoftLink);
  EXPECT_EQ(link.linkName(), "target");
  EXPECT_EQ(link.targetPath(), "/entry/data");
  EXPECT_EQ(link.targetFile(), "");
  EXPECT_EQ(link.hardLinkObjectHeader().memoryBytes(), nullptr);
}

TEST(H5LinkMsg, ExternalLinkValues) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string name, file, path;
  };
  // Flags 0x08 adds just the type byte, here 0x40 for external, so the value length follows the
  // five bytes of this prefix.
  const std::string e = std::string("\x01\x08\x40", 3) + le(1, 1) + "e";
  const Case cases[] = {
      {"length 2: version byte and one more; file name and path stay empty",
       e + le(2, 2) + zeros(2), "e", "", ""},
      {"length 33: version, a 14-byte file name, zero, a 16-byte path, zero",
       externalLink("data_000001", "data_00001.h5x", "/entry/data/data"), "data_000001",
       "data_00001.h5x", "/entry/data/data"},
      {"no zero byte before the last one: both strings empty", e + le(5, 2) + '\0' + "abc" + '\0',
       "e", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    H5LinkMsg link = Message(c.bytes).link();
    EXPECT_EQ(link.linkType(), H5LinkMsg::kExternalLink);
    EXPECT_EQ(link.linkName(), c.name);
    EXPECT_EQ(link.targetFile(), c.file);
    EXPECT_EQ(link.targetPath(), c.path);
  }
}

TEST(H5LinkMsg, UnknownLinkTypeKeepsItsStoredByte) {
  // 63 and 65 enclose the external type 64, and 2 follows the soft type 1. Parsing must not throw
  // here, since a group may hold such a link beside readable ones.
  for (uint8_t stored : {2, 63, 65, 255}) {
    H5LinkMsg link = Message(typedLink("odd", stored)).link();
    EXPECT_EQ(link.linkType(), H5LinkMsg::kUnknownLinkType);
    EXPECT_EQ(link.storedLinkType(), stored);
    EXPECT_EQ(link.linkName(), "odd");
  }
}

TEST(H5LinkMsg, HardLinkToUndefinedAddressIsOutOfRange) {
  Message m(hardLink("gone", kUndefinedAddress));
  // The refusal comes while the message is parsed, before the target's header is asked for.
  EXPECT_THROW(m.link(), NotFound);
}

// Damaged messages: every length read from the message is checked against
// the message body and the file before anything is read with it.
TEST(H5LinkMsg, DamagedLengthsAreRefused) {
  struct Case {
    const char* what;
    std::string bytes;
    uint64_t bodySize;
  };
  // Eight bytes, so a soft link's value length is at 8 and its value starts at 10. With a body of
  // 12 only two of the ten value bytes of "/abcdefghi" fit, although the buffer holds them all.
  const std::string name4 = std::string("\x01\x08\x01", 3) + le(4, 1) + "link";
  const Case cases[] = {
      {"8-byte name length far beyond the file",
       std::string("\x01\x03", 2) + le(0xFFFFFFFFFFFFFFF0ull, 8) + "abc", kUnknownMessageSize},
      {"name beyond the body", std::string("\x01\x00", 2) + le(20, 1) + "short" + zeros(20), 10},
      {"soft link value beyond the file", name4 + le(0xFFFF, 2) + "/a", kUnknownMessageSize},
      {"soft link value beyond the body", name4 + le(10, 2) + "/abcdefghi", 12},
      {"hard link address beyond the body", std::string("\x01\x00", 2) + le(1, 1) + "a" + zeros(8),
       8},
      {"external value beyond the file",
       std::string("\x01\x08\x40", 3) + le(1, 1) + "e" + le(300, 2) + std::string("\0f\0p\0", 5),
       kUnknownMessageSize},
      {"external value length 0", std::string("\x01\x08\x40", 3) + le(1, 1) + "e" + le(0, 2),
       kUnknownMessageSize},
      {"external value length 1",
       std::string("\x01\x08\x40", 3) + le(1, 1) + "e" + le(1, 2) + zeros(4), kUnknownMessageSize},
      {"message cut before the name length", std::string("\x01\x1F\x00", 3) + zeros(9),
       kUnknownMessageSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Message m(c.bytes);
    const std::string error = testdata::errorText([&] { m.link(c.bodySize); });
    EXPECT_EQ(error.rfind("damaged data", 0), 0u) << error;
  }
}

TEST(H5LinkInfoMsg, AddressPositionsFollowTheFlags) {
  struct Case {
    uint8_t flags;
    uint64_t heapAt;
    uint64_t treeAt;
  };
  // Flag bit 0 puts an 8-byte maximum creation index at 2, which moves both addresses on by 8. Bit
  // 1 moves neither, as its extra address comes after them.
  for (const Case& c :
       {Case{0x00, 2, 10}, Case{0x01, 10, 18}, Case{0x02, 2, 10}, Case{0x03, 10, 18}}) {
    SCOPED_TRACE(static_cast<int>(c.flags));
    Bytes file;
    file.reserve(40);
    file.put(0, 0, 1);
    file.put(1, c.flags, 1);
    file.put(c.heapAt, 0x1111, 8);
    file.put(c.treeAt, 0x2222, 8);
    H5LinkInfoMsg info(file.fileBytes(), 0);
    EXPECT_EQ(info.flags(), c.flags);
    EXPECT_EQ(info.existsMaximumCreationIndex(), (c.flags & 1) != 0);
    EXPECT_EQ(info.fractalHeapAddress(), 0x1111u);
    EXPECT_EQ(info.bTreeAddress(), 0x2222u);
  }
}

TEST(H5LinkInfoMsg, UndefinedNameIndexIsInvalidAddress) {
  Bytes file;
  // The heap address 100 lies past this 18-byte buffer, so the lookup has to stop at the undefined
  // index address to give the expected error.
  file.append(std::string("\x00\x00", 2) + le(100, 8) + le(kUndefinedAddress, 8));
  H5LinkInfoMsg info(file.fileBytes(), 0);
  EXPECT_EQ(testdata::errorText([&] { detail::linkMessageOrNotFound(info, "data"); }),
            "not found: Invalid address");
}

}  // namespace
