/*
 * Decodes a heap object's bytes into mappings of two names and two selections each. The
 * constructor stores the length size before it runs decode(), which needs it, and rewords any
 * error so that it names the heap object. decode() moves one position through the block, the size
 * of each item giving the start of the next, and ends with the checksum. A mismatch throws out of
 * the constructor, so its mappings never reach a caller.
 */
#include "reader/objects/H5VirtualMappingBlock.h"

#include "reader/bytes/H5Object.h"
#include "reader/bytes/ReaderError.h"
#include "reader/checksum/Lookup3.h"

namespace h5toxds {

namespace {

constexpr uint64_t kVersion = 0;
constexpr uint8_t kBlockVersion = 0;
constexpr uint64_t kMappingCount = 1;

// The fewest bytes of one mapping: two empty names and two selections of
// the shortest encoding ("all" or "none").
constexpr uint64_t kSmallestMapping = 2 + 2 * 16;

}  // namespace

H5VirtualMappingBlock::H5VirtualMappingBlock(const std::string& bytes, const std::string& place,
                                             uint64_t lengthSize)
    : where(place), lengths(static_cast<uint8_t>(lengthSize)) {
  try {
    decode(bytes);
  } catch (const Damaged& error) {
    std::string what = error.what();
    // Cut off where present, so that the reworded message does not carry the prefix twice.
    const std::string prefix = "damaged data: ";
    if (what.compare(0, prefix.size(), prefix) == 0) what.erase(0, prefix.size());
    throw Damaged("damaged data: VDS mapping block in " + where + ": " + what);
  } catch (const Unsupported& error) {
    throw Unsupported("VDS mapping block in " + where + ": " + error.what());
  }
}

void H5VirtualMappingBlock::decode(const std::string& bytes) {
  // Read in place from the heap object's bytes: no read leaves them.
  // The mapping count is a length of the file's size.
  H5Bytes heapObject{bytes.data(), bytes.size()};
  heapObject.lengths = lengths;
  const H5Object block(heapObject, 0, "VDS mapping block");
  const uint8_t version = block.read<uint8_t>(kVersion);
  if (version != kBlockVersion) {
    throw Unsupported("block version " + std::to_string(version) + " not supported");
  }
  const uint64_t count = block.readLength(kMappingCount);
  const uint64_t firstMapping = kMappingCount + block.lengthSize();
  // Needed before the subtraction below, which would wrap if the block ended inside its count;
  // with 8-byte lengths the first mapping starts at 1 + 8 = 9.
  block.bytesAt(0, firstMapping);
  const uint64_t room = bytes.size() - firstMapping;
  // Bounds the count before reserve() acts on it. A mapping takes at least 2 + 2 * 16 = 34 bytes,
  // so 100 bytes of room allow 100 / 34 = 2. Dividing the room avoids the overflow that
  // multiplying a huge count could cause.
  if (count > room / kSmallestMapping) {
    throw Damaged(std::to_string(count) + " mappings do not fit in " +
                  std::to_string(bytes.size()) + " bytes");
  }
  uint64_t pos = firstMapping;
  list.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    VirtualMapping mapping;
    mapping.sourceFile = block.readCString(pos);
    // The extra 1 steps over the terminating zero, which is not part of the string.
    pos += mapping.sourceFile.size() + 1;
    mapping.sourceDataset = block.readCString(pos);
    pos += mapping.sourceDataset.size() + 1;
    const H5Selection source(block.viewAt(pos, "source selection"), bytes.size() - pos);
    mapping.source = source.selection();
    pos += source.encodedSize();
    const H5Selection virtualSel(block.viewAt(pos, "virtual selection"), bytes.size() - pos);
    mapping.virtualSel = virtualSel.selection();
    pos += virtualSel.encodedSize();
    list.push_back(std::move(mapping));
  }
  const uint32_t stored = block.read<uint32_t>(pos);
  // The position now serves twice: it is where the checksum lies and how many bytes are hashed,
  // from the version byte on.
  const uint32_t computed = lookup3Hash(block.bytesAt(0, pos), pos, 0);
  if (stored != computed) {
    throw Damaged("checksum " + std::to_string(stored) + " does not match the " +
                  std::to_string(computed) + " of its " + std::to_string(pos) + " bytes");
  }
}

}  // namespace h5toxds
