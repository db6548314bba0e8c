/*
 * Opens the object header that the superblock points to and decodes two of its messages on
 * request. The constructor leaves `header` empty when the superblock is not of version 2 or 3 or
 * its extension address is undefined, and the lookups, which go through message(), then find
 * nothing. Both decoders check the version, then the size, then read fields whose positions depend
 * on the file's address and length sizes.
 */
#include "reader/objects/H5SuperblockExtension.h"

#include <string>

#include "reader/bytes/MessageType.h"
#include "reader/bytes/ReaderError.h"
#include "reader/file/H5Superblock.h"
#include "reader/objects/H5CacheImage.h"

namespace h5toxds {

namespace {

// Shared-message table message: version, table address, number of indexes.
constexpr uint64_t kTableMsgVersion = 0;
constexpr uint64_t kTableMsgAddress = 1;
struct TableMsgFields {
  uint64_t indexes;
  uint64_t size;
};
// With 8-byte addresses the number of indexes is at 1 + 8 = 9 and the message takes 10 bytes; with
// 4-byte addresses, 5 and 6.
TableMsgFields tableMsgFields(const H5Object& message) {
  const uint64_t indexes = kTableMsgAddress + message.addressSize();
  return TableMsgFields{indexes, indexes + 1};
}

// Metadata cache image message: version, image address, image length.
constexpr uint64_t kImageMsgVersion = 0;
constexpr uint64_t kImageMsgAddress = 1;
struct ImageMsgFields {
  uint64_t length;
  uint64_t size;
};
// With 8-byte addresses and lengths the length is at 9 and the message takes 17 bytes.
ImageMsgFields imageMsgFields(const H5Object& message) {
  const uint64_t length = kImageMsgAddress + message.addressSize();
  return ImageMsgFields{length, length + message.lengthSize()};
}

}  // namespace

H5SuperblockExtension::H5SuperblockExtension(const H5Bytes& bytes, int sharedDepth)
    : file(H5Superblock::sized(bytes)),
      cacheImageKept(bytes.image != nullptr && bytes.image->keepsCacheImage()) {
  const H5Superblock superblock(file);
  const uint8_t version = superblock.version();
  if (version != 2 && version != 3) return;
  const uint64_t address = superblock.extensionAddress();
  if (address == kUndefinedAddress) return;
  // The depth is passed on so that shared messages inside the extension count toward the same
  // limit as the chain that led here.
  header.emplace(H5Object(file, address, "superblock extension"), sharedDepth);
}

// Returns the first message of the type; later ones of the same type are not looked at.
std::optional<H5HeaderMessage> H5SuperblockExtension::message(uint16_t type) const {
  if (!header) return std::nullopt;
  for (int i = 0; i < header->numberOfMessages(); ++i) {
    const H5HeaderMessage found = header->headerMessage(i);
    if (found.type == type) return found;
  }
  return std::nullopt;
}

std::optional<H5SuperblockExtension::SharedMessageTable> H5SuperblockExtension::sharedMessageTable()
    const {
  const auto table = message(MessageType::kSharedMessageTable);
  if (!table) return std::nullopt;
  const uint8_t version = table->read<uint8_t>(kTableMsgVersion);
  if (version != 0) {
    throw Unsupported("shared-message table message version " + std::to_string(version) +
                      " at position " + std::to_string(table->offset()) + " not supported.");
  }
  const TableMsgFields fields = tableMsgFields(*table);
  // Only a shorter message is refused; bytes beyond the fields are ignored.
  if (table->size < fields.size) {
    throw Damaged(damagedAt("shared-message table message", table->offset()) + " of " +
                  std::to_string(table->size) + " bytes, shorter than its " +
                  std::to_string(fields.size));
  }
  // H5SharedMessageTable needs this number of indexes to know how many bytes its checksum covers.
  return SharedMessageTable{table->readAddress(kTableMsgAddress),
                            table->read<uint8_t>(fields.indexes)};
}

std::optional<H5SuperblockExtension::CacheImage> H5SuperblockExtension::cacheImage() const {
  const auto image = message(MessageType::kMetadataCacheImage);
  if (!image) return std::nullopt;
  const uint8_t version = image->read<uint8_t>(kImageMsgVersion);
  if (version != 0) {
    throw Unsupported("metadata cache image message version " + std::to_string(version) +
                      " at position " + std::to_string(image->offset()) + " not supported.");
  }
  const ImageMsgFields fields = imageMsgFields(*image);
  if (image->size < fields.size) {
    throw Damaged(damagedAt("metadata cache image message", image->offset()) + " of " +
                  std::to_string(image->size) + " bytes, shorter than its " +
                  std::to_string(fields.size));
  }
  return CacheImage{image->readAddress(kImageMsgAddress), image->readLength(fields.length)};
}

// Does nothing when the image was kept or the extension names none; otherwise it ends in a throw.
void H5SuperblockExtension::refuseUnreadCacheImage() const {
  if (cacheImageKept || !message(MessageType::kMetadataCacheImage)) return;
  // Why the image was not read, as reading it again says.
  std::string cause;
  // Called only for its error: the result is dropped, and the throw below follows even if this
  // reading succeeds, then without a cause.
  try {
    H5CacheImage::overlayOf(file);
  } catch (const std::exception& error) {
    cause = std::string(": ") + error.what();
  }
  throw Unsupported(
      "the file keeps its object headers in a metadata cache image, which could not be read" +
      cause);
}

}  // namespace h5toxds
