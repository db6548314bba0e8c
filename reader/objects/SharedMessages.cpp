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
constexpr uint64_t kV1Address = 16;
// Versions 2 and 3: the address or heap ID right after version and type.
constexpr uint64_t kV2Location = 2;
constexpr uint8_t kTypeInHeap = 1;
constexpr uint8_t kTypeInHeader = 2;
constexpr uint64_t kHeapIdSize = 8;

// Heap ID of the shared-message heap: version (bits 6-7) and type (bits 4-5)
// in its first byte. A managed object's heap offset and length follow; a
// tiny object keeps its bytes in the ID itself, their count less one in the
// low 4 bits.
constexpr uint64_t kHeapIdFlags = 0;
constexpr uint8_t kHeapIdVersionMask = 0xc0;
constexpr uint8_t kHeapIdTypeMask = 0x30;
constexpr uint8_t kHeapIdManaged = 0x00;
constexpr uint8_t kHeapIdTiny = 0x20;
constexpr uint8_t kHeapIdTinyLengthMask = 0x0f;
constexpr uint64_t kHeapIdOffset = 1;
constexpr uint64_t kHeapIdTinyBytes = 1;

// Fractal heap header fields the heap's own reader does not expose.
constexpr uint64_t kHeapMaximumManagedObjectSize = 10;

std::string position(uint64_t at) {
  return std::to_string(at);
}

// The position of the highest bit set in `value` (0 for 0 and 1).
uint64_t log2Floor(uint64_t value) {
  uint64_t bits = 0;
  while (value >>= 1) ++bits;
  return bits;
}

// Bytes of a heap ID's length field: enough for the largest managed object,
// and no more than an offset inside the largest direct block takes.
uint64_t heapIdLengthSize(uint64_t maximumDirectBlockSize, uint64_t maximumManagedObjectSize) {
  const uint64_t directBlockOffset = (log2Floor(maximumDirectBlockSize) + 7) / 8;
  const uint64_t objectSize = log2Floor(maximumManagedObjectSize) / 8 + 1;
  return std::min(directBlockOffset, objectSize);
}

void needs(const H5Object& encoding, uint64_t size, uint64_t needed) {
  if (size < needed) {
    throw Damaged(damagedAt("shared message", encoding.getOffset()) + " of " +
                  std::to_string(size) + " bytes, its encoding needs " + std::to_string(needed));
  }
}

H5HeaderMessage inHeader(const H5Object& encoding, uint64_t address, uint16_t type, int depth) {
  if (depth >= SharedMessages::kMaxDepth) {
    throw Damaged(damagedAt("shared message", encoding.getOffset()) + " leads through more than " +
                  std::to_string(SharedMessages::kMaxDepth) + " object headers");
  }
  const H5ObjectHeader holder(H5Object(encoding.mapping(), address, "object header"), depth + 1);
  for (int i = 0; i < holder.numberOfMessages(); ++i) {
    const H5HeaderMessage message = holder.headerMessage(i);
    if (message.type == type) return message;
  }
  throw Damaged(damagedAt("shared message", encoding.getOffset()) +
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
  const H5Mapping file = id.mapping();
  const uint8_t flags = id.read<uint8_t>(kHeapIdFlags);
  if ((flags & kHeapIdVersionMask) != 0) {
    throw Unsupported("shared message heap ID version " +
                      std::to_string((flags & kHeapIdVersionMask) >> 6) + " at position " +
                      position(id.getOffset()) + " not supported.");
  }
  if ((flags & kHeapIdTypeMask) == kHeapIdTiny) {
    const uint64_t length = (flags & kHeapIdTinyLengthMask) + uint64_t{1};
    if (length > kHeapIdSize - kHeapIdTinyBytes) {
      throw Damaged(damagedAt("shared message heap ID", id.getOffset()) +
                    " holds a tiny object of " + std::to_string(length) + " bytes in its " +
                    std::to_string(kHeapIdSize));
    }
    return H5HeaderMessage(id.viewAt(kHeapIdTinyBytes, "shared message"), type, length);
  }
  if ((flags & kHeapIdTypeMask) != kHeapIdManaged) {
    throw Unsupported("shared message heap ID at position " + position(id.getOffset()) +
                      " names a huge heap object (only managed and tiny objects are read)");
  }
  const auto table = H5SuperblockExtension(file, depth + 1).sharedMessageTable();
  if (!table) {
    throw Damaged(damagedAt("shared message heap ID", id.getOffset()) +
                  " points into the shared-message heap, but the file has no shared-message table");
  }
  const H5SharedMessageTable indexes(file, table->address, table->indexes);
  const H5FractalHeap heap(file, indexes.heapAddressFor(type));
  const uint64_t offsetSize = heap.getBlockOffsetSize();
  const uint64_t lengthSize = heapIdLengthSize(heap.getMaximumDirectBlockSize(),
                                               heap.read<uint32_t>(kHeapMaximumManagedObjectSize));
  if (kHeapIdOffset + offsetSize + lengthSize > kHeapIdSize) {
    throw Unsupported("shared message heap IDs of " + std::to_string(offsetSize) +
                      "-byte offsets and " + std::to_string(lengthSize) +
                      "-byte lengths do not fit 8 bytes");
  }
  const uint64_t heapOffset = id.readIntegerAt(kHeapIdOffset, offsetSize);
  const uint64_t length = id.readIntegerAt(kHeapIdOffset + offsetSize, lengthSize);
  const H5Object object = heap.getHeapObject(heapOffset);
  // The object must lie inside the file as a whole.
  object.bytesAt(0, length);
  return H5HeaderMessage(object, type, length);
}

H5HeaderMessage resolveEncoding(const H5Object& encoding, uint64_t size, uint16_t type, int depth) {
  needs(encoding, size, kV2Location);
  const uint8_t version = encoding.read<uint8_t>(kVersion);
  if (version == 1) {
    needs(encoding, size, kV1Address + kAddressSize);
    return inHeader(encoding, encoding.read<uint64_t>(kV1Address), type, depth);
  }
  if (version == 2) {
    needs(encoding, size, kV2Location + kAddressSize);
    return inHeader(encoding, encoding.read<uint64_t>(kV2Location), type, depth);
  }
  if (version != 3) {
    throw Unsupported("shared message version " + std::to_string(version) + " at position " +
                      position(encoding.getOffset()) + " not supported.");
  }
  const uint8_t where = encoding.read<uint8_t>(kType);
  if (where == kTypeInHeader) {
    needs(encoding, size, kV2Location + kAddressSize);
    return inHeader(encoding, encoding.read<uint64_t>(kV2Location), type, depth);
  }
  if (where == kTypeInHeap) {
    needs(encoding, size, kV2Location + kHeapIdSize);
    return fromHeap(encoding.viewAt(kV2Location, "shared message heap ID"), type, depth);
  }
  throw Unsupported("shared message of type " + std::to_string(where) + " at position " +
                    position(encoding.getOffset()) + " not supported.");
}

H5HeaderMessage resolve(const H5HeaderMessage& stored, int depth) {
  return resolveEncoding(stored, stored.size, stored.type, depth);
}

}  // namespace SharedMessages

}  // namespace h5toxds
