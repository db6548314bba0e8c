// Object header of version 1 or 2, with the list of all its messages,
// continuation blocks included. Version 2 keeps a checksum behind its first
// chunk and behind each continuation block: each is verified when it is
// read (ChecksumMismatch). Version 1 has none.
#pragma once

#include <cstdint>
#include <vector>

#include "reader/bytes/H5HeaderMessage.h"
#include "reader/bytes/H5Object.h"

class H5ObjectHeader : public H5Object {
 public:
  // Empty header: no mapping, position 0, no messages.
  H5ObjectHeader() = default;
  H5ObjectHeader(const H5Mapping& file, uint64_t offset);
  explicit H5ObjectHeader(const H5Object& view);

  // 1 or 2; Damaged for anything else (no object header of another version
  // exists).
  int version() const;
  // Number of messages, modulo 65536.
  uint16_t numberOfMessages() const { return static_cast<uint16_t>(messages.size()); }
  // Message `index`; NotFound "vector" outside the list.
  H5HeaderMessage headerMessage(int index) const;

 private:
  struct ContBlock {
    uint64_t address;
    uint64_t length;
  };

  void _init();
  void _initV1();
  void _initV2();
  void _addBlockV2(uint64_t start, uint64_t length, uint64_t creationOrderSize,
                   std::vector<ContBlock>& pending);
  void pushContinuation(const H5Object& body, std::vector<ContBlock>& pending);
  void checkBlock(uint64_t start, uint64_t length) const;

  std::vector<H5HeaderMessage> messages;
  uint64_t continuationsFollowed = 0;
};
