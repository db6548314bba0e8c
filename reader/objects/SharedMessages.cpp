/*
 * Follows a shared message to the place where its body is kept. resolve() treats the stored
 * message's own body as the encoding and passes it to resolveEncoding(), which picks the route by
 * version and, for version 3, by type. inHeader() opens the object header at the given address and
 * looks for a message of the wanted type; fromHeap() goes from the superblock extension to the
 * shared-message table and on to the fractal heap for that type. Both pass the depth on raised by
 * one, which is how a chain of headers is brought to an end.
 */
#include "reader/objects/SharedMessages.h"

#include <algorithm>
#include <string>

#include "reader/bytes/MessageType.h"
#include "reader/bytes/ReaderError.h"
#include "reader/heaps/H5FractalHeap.h"
#include "reader/objects/H5ObjectHeader.h"
#include "reader/objects/H5SharedMessageTable.h"
#include "reader/objects/H5SuperblockExtension.h"

namespace h5toxds {

namespace {

// Shared-message encoding: version and type, then what the version keeps.
constexpr uint64_t kVersion = 0;
constexpr uint64_t kType = 1;
// Version 1: 6 reserved bytes and an unused length-sized field before the
// header address.
constexpr uint64_t kV1Reserved = 8;
// Versions 2 and 3: the address or heap ID right after version and type.
constexpr uint64_t kV2Location = 2;
constexpr uint8_t kTypeInHeap = 1;
constexpr uint8_t kTypeInHeader = 2;
constexpr uint64_t kHeapIdSize = 8;

std::string position(uint64_t at) {
  return std::to_string(at);
}

// Measures against the encoding's own size, not the file's: an encoding inside another message
// would otherwise be read on into the bytes that follow it.
void needs(const H5Object& encoding, uint64_t size, uint64_t needed) {
  if (size < needed) {
    throw Damaged(damagedAt("shared message", encoding.offset()) + " of " + std::to_string(size) +
                  " bytes, its encoding needs " + std::to_string(needed));
  }
}

H5HeaderMessage inHeader(const H5Object& encoding, uint64_t address, uint16_t type, int depth) {
  // With a limit of 4, depths 0 to 3 may open one more header and depth 4 is refused.
  if (depth >= SharedMessages::kMaxDepth) {
    throw Damaged(damagedAt("shared message", encoding.offset()) + " leads through more than " +
                  std::to_string(SharedMessages::kMaxDepth) + " object headers");
  }
  const H5ObjectHeader holder(H5Object(encoding.fileBytes(), address, "object header"), depth + 1);
  for (int i = 0; i < holder.numberOfMessages(); ++i) {
    const H5HeaderMessage message = holder.headerMessage(i);
    // The encoding gives a header address but no message number, so the type alone decides and the
    // first match is taken.
    if (message.type == type) return message;
  }
  throw Damaged(damagedAt("shared message", encoding.offset()) +
                " refers to the object header at position " + position(address) +
                ", which holds no message of type " + std::to_string(type));
}

}  // namespace

namespace SharedMessages {

bool isShareable(uint16_t type) {
  switch (type) {
    case MessageType::kDataspace:
    case MessageType::kDatatype:
    case MessageType::kFillValueOld:
    case MessageType::kFillValue:
    case MessageType::kFilterPipeline:
    case MessageType::kAttribute:
      return true;
    default:
      return false;
  }
}

H5HeaderMessage fromHeap(const H5Object& id, uint16_t type, int depth) {
  const H5Bytes file = id.fileBytes();
  // The superblock extension is itself an object header, so reading it counts as a step in depth.
  const auto table = H5SuperblockExtension(file, depth + 1).sharedMessageTable();
  if (!table) {
    throw Damaged(damagedAt("shared message heap ID", id.offset()) +
                  " points into the shared-message heap, but the file has no shared-message table");
  }
  const H5SharedMessageTable indexes(file, table->address, table->indexes);
  const H5FractalHeap heap(file, indexes.heapAddressFor(type));
  const H5HeapObject object = heap.objectOfId(id, kHeapIdSize, "shared message");
  // The type comes from the caller, since the heap ID does not give it.
  return H5HeaderMessage(object.bytes, type, object.length);
}

H5HeaderMessage resolveEncoding(const H5Object& encoding, uint64_t size, uint16_t type, int depth) {
  // Covers the version and type bytes, so both can be read below without another check.
  needs(encoding, size, kV2Location);
  const uint8_t version = encoding.read<uint8_t>(kVersion);
  if (version == 1) {
    // With 8-byte lengths and addresses, the address starts at 8 + 8 = 16 and the encoding needs
    // 24 bytes.
    const uint64_t address = kV1Reserved + encoding.lengthSize();
    needs(encoding, size, address + encoding.addressSize());
    return inHeader(encoding, encoding.readAddress(address), type, depth);
  }
  // The type byte is not consulted here: a version 2 location is read as a header address.
  if (version == 2) {
    needs(encoding, size, kV2Location + encoding.addressSize());
    return inHeader(encoding, encoding.readAddress(kV2Location), type, depth);
  }
  if (version != 3) {
    throw Unsupported("shared message version " + std::to_string(version) + " at position " +
                      position(encoding.offset()) + " not supported.");
  }
  const uint8_t where = encoding.read<uint8_t>(kType);
  if (where == kTypeInHeader) {
    needs(encoding, size, kV2Location + encoding.addressSize());
    return inHeader(encoding, encoding.readAddress(kV2Location), type, depth);
  }
  if (where == kTypeInHeap) {
    // The heap ID has a fixed width whatever the file's address size, so this needs 2 + 8 = 10
    // bytes.
    needs(encoding, size, kV2Location + kHeapIdSize);
    return fromHeap(encoding.viewAt(kV2Location, "shared message heap ID"), type, depth);
  }
  throw Unsupported("shared message of type " + std::to_string(where) + " at position " +
                    position(encoding.offset()) + " not supported.");
}

H5HeaderMessage resolve(const H5HeaderMessage& stored, int depth) {
  return resolveEncoding(stored, stored.size, stored.type, depth);
}

}  // namespace SharedMessages

}  // namespace h5toxds
