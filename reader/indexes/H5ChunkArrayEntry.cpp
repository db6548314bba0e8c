/*
 * Decodes chunk array elements in two steps: the constructor checks the element size against the
 * client id and derives the width of the stored size, and read uses these widths on each element.
 * A stored-size width of 0 doubles as the mark of unfiltered chunks.
 */
#include "reader/indexes/H5ChunkArrayEntry.h"

#include <string>

#include "reader/bytes/ReaderError.h"

namespace h5toxds {

namespace {

constexpr uint8_t kUnfilteredClient = 0;
constexpr uint8_t kFilteredClient = 1;
// Element fields: address, then for filtered chunks the stored size (1 to 8
// bytes) and the filter mask.
constexpr uint64_t kAddress = 0;
constexpr uint64_t kFilterMaskSize = 4;
constexpr uint64_t kMaxSizeWidth = 8;

}  // namespace

// The position serves only to name the array in error messages.
H5ChunkArrayEntry::H5ChunkArrayEntry(uint8_t clientId, uint8_t size, uint64_t position,
                                     uint64_t addressSize)
    : elementSize(size), addressWidth(addressSize) {
  const std::string where = " at position " + std::to_string(position);
  if (clientId == kUnfilteredClient) {
    if (elementSize != addressWidth) {
      throw Damaged("damaged data: chunk array" + where + " has elements of " +
                    std::to_string(elementSize) + " bytes for unfiltered chunks");
    }
    // Leaves sizeWidth at 0, so filtered() is false and read takes the address alone.
    return;
  }
  if (clientId != kFilteredClient) {
    throw Unsupported("chunk array" + where + ": client id " + std::to_string(clientId) +
                      " not supported.");
  }
  // Leaves 1 to 8 bytes for the stored size, so filtered() is true afterwards and the subtraction
  // below cannot wrap. With 8-byte addresses, 13 to 20 bytes are accepted, and 14 gives a 2-byte
  // size.
  if (elementSize <= addressWidth + kFilterMaskSize ||
      elementSize > addressWidth + kMaxSizeWidth + kFilterMaskSize) {
    throw Damaged("damaged data: chunk array" + where + " has elements of " +
                  std::to_string(elementSize) + " bytes for filtered chunks");
  }
  sizeWidth = elementSize - addressWidth - kFilterMaskSize;
}

H5ChunkEntry H5ChunkArrayEntry::read(const H5Object& block, uint64_t position) const {
  H5ChunkEntry entry;
  entry.address = block.readAddress(position + kAddress);
  // Size and mask keep their defaults for unfiltered chunks, as the element does not record them.
  if (filtered()) {
    entry.size = block.readIntegerAt(position + addressWidth, sizeWidth);
    entry.filterMask = block.read<uint32_t>(position + addressWidth + sizeWidth);
  }
  return entry;
}

}  // namespace h5toxds
