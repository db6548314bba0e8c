// Link message (header message type 6, also the objects of a dense group's
// fractal heap): one named link of a group, decoded in full when built.
#pragma once

#include <cstdint>
#include <string>

#include "reader/bytes/H5HeaderMessage.h"
#include "reader/bytes/H5Object.h"

namespace h5toxds {

class H5LinkMsg : public H5Object {
 public:
  static constexpr int kHardLink = 0;
  static constexpr int kSoftLink = 1;
  static constexpr int kExternalLink = 2;
  // Any stored link type other than 0, 1 and 64; `storedLinkType` keeps the
  // byte as stored.
  static constexpr int kUnknownLinkType = 3;

  H5LinkMsg(const H5Bytes& file, uint64_t offset);
  // `bodySize` bounds every field to the message's own bytes (a header
  // message's stored size); without it the fields are bounded by the file.
  explicit H5LinkMsg(const H5Object& view, uint64_t bodySize = kUnknownMessageSize);
  // A header message, bounded by its stored body size.
  explicit H5LinkMsg(const H5HeaderMessage& message) : H5LinkMsg(message, message.size) {}

  std::string linkName() const { return name; }
  // kHardLink, kSoftLink, kExternalLink or kUnknownLinkType.
  int linkType() const { return type; }
  // The link type byte as stored (0 when the message stores none).
  uint8_t storedLinkType() const { return storedType; }
  // External link: the file name; empty otherwise.
  std::string targetFile() const { return file; }
  // Soft link: the target path; external link: the object path in the
  // target file; empty for a hard link.
  std::string targetPath() const { return path; }
  // Hard link: view at the target's object header; empty otherwise.
  const H5Object& hardLinkObjectHeader() const { return hardLink; }

 private:
  void parse(uint64_t bodySize);
  // Checks that `length` bytes at `pos` lie inside the message body.
  void checkInBody(uint64_t pos, uint64_t length, uint64_t bodySize, const char* field) const;

  std::string name;
  int type = kHardLink;
  uint8_t storedType = 0;
  std::string file;
  std::string path;
  H5Object hardLink;
};

}  // namespace h5toxds
