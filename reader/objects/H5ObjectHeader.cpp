/*
 * Reads an HDF5 object header of version 1 or 2 into one flat list of messages, following
 * continuation blocks wherever they lie in the file. The constructors call parse(), which picks
 * the parser by version() and, once the list is complete, lets resolveShared() replace shared
 * messages. Both parsers keep a stack of pending blocks, filled through pushContinuation(), and
 * hand messages to addMessage(). Blocks are checked against the file's size before their messages
 * are read, and version 2 blocks also against their checksum.
 */
#include "reader/objects/H5ObjectHeader.h"

#include <algorithm>
#include <string>

#include "reader/bytes/MessageType.h"
#include "reader/bytes/ReaderError.h"
#include "reader/checksum/MetadataChecksum.h"
#include "reader/objects/SharedMessages.h"

namespace h5toxds {

namespace {

// Version-1 prefix.
constexpr uint64_t kV1Version = 0;
constexpr uint64_t kV1Reserved = 1;
constexpr uint64_t kV1MessageCount = 2;
// The length of the messages in the first block; the 16 bytes of the prefix are not part of it.
constexpr uint64_t kV1HeaderSize = 8;
constexpr uint64_t kV1FirstMessage = 16;
// Version-1 message.
constexpr uint64_t kV1MsgType = 0;
constexpr uint64_t kV1MsgSize = 2;
constexpr uint64_t kV1MsgFlags = 4;
// Type, size and flags take 5 bytes; the 3 after them are passed over, so the body starts at 8.
constexpr uint64_t kV1MsgBody = 8;

// Version-2 prefix.
constexpr uint64_t kV2Signature = 0;
constexpr uint64_t kV2Version = 4;
constexpr uint64_t kV2Flags = 5;
// The optional times and attribute counts start here and push back the size of chunk 0, whose
// position therefore depends on the flags.
constexpr uint64_t kV2AfterFlags = 6;
constexpr uint8_t kV2FlagChunkSizeWidth = 0x03;
constexpr uint8_t kV2FlagCreationOrder = 0x04;
constexpr uint8_t kV2FlagAttributeCounts = 0x10;
constexpr uint8_t kV2FlagTimes = 0x20;
constexpr uint64_t kV2TimesSize = 16;
constexpr uint64_t kV2AttributeCountsSize = 4;
// Version-2 message.
constexpr uint64_t kV2MsgType = 0;
constexpr uint64_t kV2MsgSize = 1;
constexpr uint64_t kV2MsgFlags = 3;
constexpr uint64_t kV2MsgHeader = 4;
// Version-2 continuation block: signature in front, checksum behind.
constexpr uint64_t kV2ContSignatureSize = 4;
constexpr uint64_t kV2ContFrameSize = 8;

// Continuation message body: the block's address, then its length.
constexpr uint64_t kContAddress = 0;

// Bytes named when a header's version cannot be determined.
constexpr uint64_t kShownPrefixBytes = 8;

// A header of a real file has a handful of continuation blocks; more than
// this is taken as damage.
constexpr uint64_t kMaxContinuations = 4096;

}  // namespace

H5ObjectHeader::H5ObjectHeader(const H5Bytes& file, uint64_t address)
    : H5Object(file, address, "object header") {
  parse();
}

// `depth` is stored before parse() runs, since resolving shared messages passes it on.
H5ObjectHeader::H5ObjectHeader(const H5Object& view, int depth)
    : H5Object(view), sharedDepth(depth) {
  setStructureName("object header");
  parse();
}

int H5ObjectHeader::version() const {
  // The two versions cannot be confused: a version 2 header starts with the letter O, never with
  // the byte 1.
  if (read<uint8_t>(kV1Version) == 1 && read<uint8_t>(kV1Reserved) == 0) return 1;
  if (std::memcmp(bytesAt(kV2Signature, 4), "OHDR", 4) == 0 && read<uint8_t>(kV2Version) == 2) {
    return 2;
  }
  // What lies there, as hex: a header's first bytes are binary whatever the
  // file holds.
  const uint64_t shown = std::min<uint64_t>(kShownPrefixBytes, fileSize() - offset());
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(bytesAt(0, shown));
  static const char kHex[] = "0123456789abcdef";
  std::string found;
  for (uint64_t i = 0; i < shown; ++i) {
    found += i == 0 ? "" : " ";
    found += kHex[bytes[i] >> 4];
    found += kHex[bytes[i] & 0x0f];
  }
  throw Damaged(damagedAt("object header", offset()) +
                ": version cannot be determined (neither \"OHDR\" version 2 nor version 1), "
                "found " +
                found);
}

// The index follows the order of reading, and continuation messages count too, since they stay in
// the list.
H5HeaderMessage H5ObjectHeader::headerMessage(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= messages.size()) {
    throw NotFound("vector");
  }
  return messages[static_cast<size_t>(index)];
}

void H5ObjectHeader::parse() {
  if (version() == 1) {
    parseV1();
  } else {
    parseV2();
  }
  // Runs only after the blocks are read, so a parser never sees a replaced message.
  resolveShared();
}

void H5ObjectHeader::addMessage(const H5Object& body, uint16_t type, uint64_t size, uint8_t flags) {
  // An unknown type without this flag is kept in the list like any other message.
  if ((flags & MessageFlag::kFailIfUnknown) && type > MessageType::kMetadataCacheImage) {
    throw Unsupported("object header at position " + std::to_string(offset()) +
                      " holds a message of type " + std::to_string(type) +
                      ", unknown to this reader and flagged to fail where it is not understood");
  }
  messages.emplace_back(body, type, size, flags);
}

void H5ObjectHeader::resolveShared() {
  for (H5HeaderMessage& message : messages) {
    if ((message.flags & MessageFlag::kShared) == 0) continue;
    if (SharedMessages::isShareable(message.type)) {
      // Replaced in place, so the indexes of the other messages do not change.
      message = SharedMessages::resolve(message, sharedDepth);
    } else if (message.type <= MessageType::kMetadataCacheImage) {
      // Its body would be read as a message of its type.
      throw Damaged(damagedAt("object header", offset()) + " holds a message of type " +
                    std::to_string(message.type) +
                    " flagged shared, which messages of that type never are");
    }
  }
}

void H5ObjectHeader::checkBlock(uint64_t start, uint64_t length) const {
  // Written as a subtraction because start + length could wrap around for damaged values. The
  // first test keeps the subtraction itself from wrapping: in a file of 1000 bytes, a block of 200
  // at 900 fails as 200 > 100.
  if (start > fileSize() || length > fileSize() - start) {
    throw BeyondFileEnd(damagedAt("object header", offset()) + " has a block of " +
                        std::to_string(length) + " bytes at position " + std::to_string(start) +
                        " outside the file of " + std::to_string(fileSize()) + " bytes");
  }
}

void H5ObjectHeader::pushContinuation(const H5Object& body, std::vector<ContBlock>& pending) {
  uint64_t address = body.readAddress(kContAddress);
  if (address == kUndefinedAddress) return;
  // The count runs over the whole header, not one block. It is what ends a version 2 chain of
  // blocks that leads back to itself.
  if (++continuationsFollowed > kMaxContinuations) {
    throw Damaged(damagedAt("object header", offset()) + " has more than " +
                  std::to_string(kMaxContinuations) + " continuation blocks");
  }
  pending.push_back(ContBlock{address, body.readLength(kContAddress + body.addressSize())});
}

void H5ObjectHeader::parseV1() {
  uint64_t count = read<uint16_t>(kV1MessageCount);
  // With a count of 0, count - 1 below would wrap to the largest number and the loop would not
  // stop by count.
  if (count == 0) count = 1;
  uint64_t blockStart = offset() + kV1FirstMessage;
  uint64_t blockLength = read<uint32_t>(kV1HeaderSize);
  checkBlock(blockStart, blockLength);
  // A view from position 0 lets the loop use absolute file positions, which continuation blocks
  // need as they can lie anywhere.
  H5Object file(fileBytes(), 0, "object header");
  std::vector<ContBlock> pending;
  uint64_t position = blockStart;
  uint64_t used = 0;
  for (uint64_t m = 0;; ++m) {
    uint16_t type = file.read<uint16_t>(position + kV1MsgType);
    uint64_t step = kV1MsgBody + file.read<uint16_t>(position + kV1MsgSize);
    // `used` never exceeds blockLength here, so the difference cannot wrap. In a block of 40
    // bytes, a message with a 16-byte body uses 24 and leaves room for a step of at most 16.
    if (step > blockLength - used) {
      throw Damaged(damagedAt("object header", offset()) + ": message " + std::to_string(m) +
                    " overruns its block");
    }
    H5Object body = file.viewAt(position + kV1MsgBody, "header message");
    if (type == MessageType::kContinuation) pushContinuation(body, pending);
    addMessage(body, type, step - kV1MsgBody, file.read<uint8_t>(position + kV1MsgFlags));
    // Tested before the block's end is looked at, so a last message that fills its block needs no
    // continuation. Blocks still pending then are not read.
    if (m == count - 1) break;
    used += step;
    if (used == blockLength) {
      if (pending.empty()) {
        throw Damaged(damagedAt("object header", offset()) + " lists " + std::to_string(count) +
                      " messages but holds " + std::to_string(m + 1));
      }
      // The continuation found last is read first. Version 1 blocks have no signature, so messages
      // start right at the address.
      ContBlock next = pending.back();
      pending.pop_back();
      checkBlock(next.address, next.length);
      position = next.address;
      blockLength = next.length;
      used = 0;
    } else {
      position += step;
    }
  }
}

void H5ObjectHeader::parseV2() {
  uint8_t flags = read<uint8_t>(kV2Flags);
  uint64_t sizePosition = kV2AfterFlags;
  if (flags & kV2FlagTimes) sizePosition += kV2TimesSize;
  if (flags & kV2FlagAttributeCounts) sizePosition += kV2AttributeCountsSize;
  // The low two flag bits give a width of 1, 2, 4 or 8 bytes. Flags 0x21 mean times are stored and
  // the width is 2: the size lies at 6 + 16 = 22 and the messages start at 24.
  uint64_t sizeWidth = uint64_t{1} << (flags & kV2FlagChunkSizeWidth);
  uint64_t chunk0Size = readIntegerAt(sizePosition, sizeWidth);
  // Only the width of this field matters here: it lengthens the message headers and its value is
  // not read.
  uint64_t creationOrderSize = (flags & kV2FlagCreationOrder) ? 2 : 0;

  // Chunk 0 is the prefix and the messages, its checksum behind them; a
  // continuation block is its signature and messages, its checksum last.
  // Each is verified before a message of it is taken.
  const uint64_t messagesStart = offset() + sizePosition + sizeWidth;
  // Must come before the checksum, whose length is computed from the still unverified chunk0Size.
  checkBlock(messagesStart, chunk0Size);
  verifyMetadataChecksum(*this, 0, sizePosition + sizeWidth + chunk0Size, "object header");

  // Blocks are read depth first, the continuation found last first: a LIFO
  // of pending blocks gives that order.
  std::vector<ContBlock> pending;
  _addBlockV2(messagesStart, chunk0Size, creationOrderSize, pending);
  while (!pending.empty()) {
    ContBlock block = pending.back();
    pending.pop_back();
    // A shorter block cannot hold signature and checksum, and its length minus 8 would wrap around
    // below.
    if (block.length < kV2ContFrameSize) continue;
    checkBlock(block.address, block.length);
    verifyMetadataChecksum(H5Object(fileBytes(), block.address), 0,
                           block.length - kMetadataChecksumSize,
                           "object header continuation block");
    // The frame is cut off at both ends: a block of 100 bytes at 5000 has its messages from 5004
    // up to 5096.
    _addBlockV2(block.address + kV2ContSignatureSize, block.length - kV2ContFrameSize,
                creationOrderSize, pending);
  }
}

void H5ObjectHeader::_addBlockV2(uint64_t start, uint64_t length, uint64_t creationOrderSize,
                                 std::vector<ContBlock>& pending) {
  // Also keeps start + length below from wrapping around.
  checkBlock(start, length);
  H5Object file(fileBytes(), 0, "object header");
  const uint64_t end = start + length;
  const uint64_t messageHeaderSize = kV2MsgHeader + creationOrderSize;
  // Collected apart and appended at the end: with A pending and B, then C found here, the caller
  // takes C and whatever C leads to, then B, then A.
  std::vector<ContBlock> found;
  uint64_t position = start;
  // A gap at the end of a block, too short for a message header, is skipped.
  while (end - position >= messageHeaderSize) {
    // The type is one byte in version 2, against two in version 1.
    uint16_t type = file.read<uint8_t>(position + kV2MsgType);
    uint64_t size = file.read<uint16_t>(position + kV2MsgSize);
    uint64_t body = position + messageHeaderSize;
    // The loop condition guarantees body <= end, so the difference cannot wrap. Passing this test
    // keeps position <= end for the next round.
    if (size > end - body) {
      throw Damaged(damagedAt("object header", offset()) + ": a message at position " +
                    std::to_string(position) + " overruns its block");
    }
    H5Object view = file.viewAt(body, "header message");
    if (type == MessageType::kContinuation) pushContinuation(view, found);
    addMessage(view, type, size, file.read<uint8_t>(position + kV2MsgFlags));
    position = body + size;
  }
  // The blocks of this block are read in reverse order of finding, each
  // before any block found earlier elsewhere.
  pending.insert(pending.end(), found.begin(), found.end());
}

}  // namespace h5toxds
