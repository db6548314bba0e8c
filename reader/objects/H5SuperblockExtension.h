// The superblock extension: an object header of messages about the file as
// a whole, which superblocks of versions 2 and 3 may point to. It tells
// where the shared-message table lies and whether the file keeps a metadata
// cache image (object headers and other metadata kept in one block, their
// home addresses not written).
#pragma once

#include <cstdint>
#include <optional>

#include "reader/bytes/H5Object.h"
#include "reader/objects/H5ObjectHeader.h"

namespace h5toxds {

class H5SuperblockExtension {
 public:
  // Where the shared-message table lies and how many indexes it holds.
  struct SharedMessageTable {
    uint64_t address = kUndefinedAddress;
    uint8_t indexes = 0;
  };
  // Where the metadata cache image lies and its length.
  struct CacheImage {
    uint64_t address = kUndefinedAddress;
    uint64_t length = 0;
  };

  // The extension of the superblock at position 0 of `file`, when it has
  // one; superblocks of versions 0 and 1 have none. The extension's header
  // is read like any object header (`sharedDepth` as there). The
  // superblock's checksum is verified first (ChecksumMismatch).
  explicit H5SuperblockExtension(const H5Bytes& file, int sharedDepth = 0);

  bool present() const { return header.has_value(); }

  // The shared-message table message's fields; nothing when the file has
  // no extension or the extension no such message.
  std::optional<SharedMessageTable> sharedMessageTable() const;

  // The metadata cache image message's fields; nothing when there is none.
  std::optional<CacheImage> cacheImage() const;

  // Refuses (Unsupported) a file with a metadata cache image that is read
  // past it: its object headers would be read from their home addresses,
  // which hold nothing or an older state. The message says why the image
  // could not be read, where reading it fails.
  void refuseUnreadCacheImage() const;

 private:
  std::optional<H5HeaderMessage> message(uint16_t type) const;

  std::optional<H5ObjectHeader> header;
  H5Bytes file;
  bool cacheImageKept = false;
};

}  // namespace h5toxds
