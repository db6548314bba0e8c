// Attributes read by name from the files the generator wrote, compared with
// what h5py reads: compact attribute messages in version-1 and version-2
// object headers, dense storage with and without creation order, a name
// index of several nodes, huge heap objects; and damage in dense storage.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "ByteImage.h"
#include "ErrorText.h"
#include "Manifest.h"
#include "dataset/Dataset.h"
#include "dataset/H5File.h"
#include "reader/bytes/MessageType.h"
#include "reader/bytes/ReaderError.h"
#include "reader/groups/H5Path.h"
#include "reader/groups/PathResolver.h"
#include "reader/indexes/H5BTreeVersion2.h"
#include "reader/objects/H5AttributeInfoMsg.h"
#include "reader/objects/H5AttributeMsg.h"
#include "reader/objects/ObjectAttributes.h"

using namespace h5toxds;

using testdata::ByteImage;
using testdata::errorOfKind;

namespace {

H5ObjectHeader headerAt(const H5Bytes& file, const std::string& path) {
  return PathResolver(file).resolve(H5Path(path)).objectHeader;
}

// The attribute info message of the header, if it has one.
std::optional<H5AttributeInfoMsg> attributeInfo(const H5ObjectHeader& header) {
  for (int i = 0; i < header.numberOfMessages(); ++i) {
    const H5HeaderMessage message = header.headerMessage(i);
    if (message.type == MessageType::kAttributeInfo)
      return H5AttributeInfoMsg(message, message.size);
  }
  return std::nullopt;
}

TEST(Attributes, ValuesAsH5pyReadsThem) {
  const auto lines = testdata::lines("attribute");
  ASSERT_GT(lines.size(), 600u);
  std::map<std::string, H5File> files;
  size_t values = 0, refused = 0, missing = 0;
  for (const auto& line : lines) {
    const std::string& name = line["name"];
    SCOPED_TRACE(line["file"] + " " + line["path"] + " " + name);
    if (!files.count(line["file"])) {
      files.emplace(line["file"], H5File(testdata::file(line["file"])));
    }
    const Dataset dataset(files.at(line["file"]), line["path"]);
    const std::string& expected = line["value"];
    if (expected == "missing") {
      EXPECT_FALSE(dataset.integerAttribute(name).has_value());
      ++missing;
    } else if (expected == "refused") {
      EXPECT_NE(errorOfKind<Unsupported>([&] { dataset.integerAttribute(name); }), "no error");
      EXPECT_EQ(errorOfKind<Unsupported>([&] {
                  dataset.integerAttribute(name);
                }).find("other error kind"),
                std::string::npos);
      ++refused;
    } else {
      const std::optional<int64_t> value = dataset.integerAttribute(name);
      ASSERT_TRUE(value.has_value());
      EXPECT_EQ(std::to_string(*value), expected);
      ++values;
    }
  }
  EXPECT_GT(values, 0u);
  EXPECT_GT(refused, 0u);
  EXPECT_GT(missing, 0u);
}

TEST(Attributes, StoredCompactOrDenseAsMeant) {
  const auto lines = testdata::lines("attrstorage");
  ASSERT_FALSE(lines.empty());
  bool sawDense = false, sawCompact = false;
  for (const auto& line : lines) {
    SCOPED_TRACE(line["file"] + " " + line["path"]);
    const H5File file(testdata::file(line["file"]));
    const std::optional<H5AttributeInfoMsg> info =
        attributeInfo(headerAt(file.bytes(), line["path"]));
    const bool dense = info && info->isDense();
    EXPECT_EQ(dense, line["dense"] == "1");
    (dense ? sawDense : sawCompact) = true;
  }
  EXPECT_TRUE(sawDense && sawCompact);
}

// The whole file in memory, for damage put in by hand.
ByteImage imageOf(const std::string& relative) {
  const std::string bytes = testdata::bytes(relative);
  ByteImage image;
  image.putBytes(0, bytes);
  return image;
}

TEST(Attributes, NameIndexNodeThatMissesItsChecksumIsDamaged) {
  ByteImage image = imageOf("attributes/attrs_latest.h5");
  const H5ObjectHeader header = headerAt(image.fileBytes(), "/many");
  const std::optional<H5AttributeInfoMsg> info = attributeInfo(header);
  ASSERT_TRUE(info && info->isDense());
  const H5BTreeVersion2 index(image.fileBytes(), info->nameIndexAddress());
  // The index of 350 names has internal nodes, and every search reads the root.
  ASSERT_GT(index.depth(), 0u);
  ASSERT_TRUE(ObjectAttributes::find(header, "count_123").has_value());
  const uint64_t root = index.rootNode().offset();
  // A byte of the first record's creation order, which no search compares.
  image.u8(root + 6 + 9, image.bytes[root + 6 + 9] ^ 0x01);
  const H5ObjectHeader damaged = headerAt(image.fileBytes(), "/many");
  EXPECT_NE(
      errorOfKind<Damaged>([&] { ObjectAttributes::find(damaged, "count_123"); }).find("checksum"),
      std::string::npos);
}

TEST(Attributes, MessageWhosePartsOverrunItsBodyIsDamaged) {
  // Version 3: name of 5 bytes at 9, datatype of 12 at 14 (<u4), dataspace
  // of 8 at 26 (scalar), value at 34.
  ByteImage image(64);
  image.u8(0, 3).u16(2, 5).u16(4, 12).u16(6, 8).putBytes(9, std::string("temp\0", 5));
  image.u8(14, 0x10).u32(18, 4).u16(22, 0).u16(24, 32);
  image.u8(26, 2).u8(27, 0).u8(29, 0);
  image.u32(34, 0x01020304);
  const H5Object body(image.fileBytes(), 0);
  EXPECT_EQ(H5AttributeMsg(body, 38).name(), "temp");
  EXPECT_EQ(H5AttributeMsg(body, 38).integerValue(), 0x01020304);
  // Parts that end past the body, and a value larger than what is left.
  EXPECT_NE(errorOfKind<Damaged>([&] { H5AttributeMsg(body, 30); }).find("does not fit"),
            std::string::npos);
  EXPECT_NE(errorOfKind<Damaged>([&] {
              H5AttributeMsg(body, 36).integerValue();
            }).find("value of 4 bytes in 2"),
            std::string::npos);
}

TEST(Attributes, UnknownVersionIsUnsupported) {
  ByteImage image(32);
  for (int version : {0, 4}) {
    image.u8(0, version);
    EXPECT_NE(errorOfKind<Unsupported>([&] {
                H5AttributeMsg(H5Object(image.fileBytes(), 0), 32);
              }).find("attribute message version " + std::to_string(version)),
              std::string::npos);
  }
}

}  // namespace
