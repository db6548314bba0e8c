// Object header of version 1 or 2, with the list of all its messages,
// continuation blocks included. Version 2 keeps a checksum behind its first
// chunk and behind each continuation block: each is verified when it is
// read (ChecksumMismatch). Version 1 has none.
//
// A message flagged shared is listed as the message it refers to (see
// SharedMessages): its body is that of the committed object's message or of
// the shared-message heap's object. A message of a type the reader does not
// know that is flagged "fail if unknown" makes the header unreadable
// (Unsupported, naming the type); one without that flag is listed and passed
// by like any message not read.
#pragma once

#include <cstdint>
#include <vector>

#include "reader/bytes/H5HeaderMessage.h"
#include "reader/bytes/H5Object.h"

namespace h5toxds {

class H5ObjectHeader : public H5Object {
 public:
  // Empty header: no bytes, position 0, no messages.
  H5ObjectHeader() = default;
  H5ObjectHeader(const H5Bytes& file, uint64_t offset);
  // `depth`: how many headers were opened to reach this one for a shared
  // message; past a few, a shared message is taken as a cycle.
  explicit H5ObjectHeader(const H5Object& view, int depth = 0);

  // 1 or 2; Damaged for anything else (no object header of another version
  // exists), naming the first bytes found there in hex.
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

  void parse();
  void parseV1();
  void parseV2();
  void _addBlockV2(uint64_t start, uint64_t length, uint64_t creationOrderSize,
                   std::vector<ContBlock>& pending);
  void pushContinuation(const H5Object& body, std::vector<ContBlock>& pending);
  void checkBlock(uint64_t start, uint64_t length) const;
  // Adds a message found at `body`; refuses one the reader must understand
  // but does not.
  void addMessage(const H5Object& body, uint16_t type, uint64_t size, uint8_t flags);
  // Replaces each shared message by the message it refers to.
  void resolveShared();

  std::vector<H5HeaderMessage> messages;
  uint64_t continuationsFollowed = 0;
  int sharedDepth = 0;
};

}  // namespace h5toxds
