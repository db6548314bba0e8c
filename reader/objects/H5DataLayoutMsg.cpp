#include "reader/objects/H5DataLayoutMsg.h"

#include <string>

#include "reader/bytes/ReaderError.h"
#include "reader/indexes/H5BTreeVersion2.h"
#include "reader/indexes/H5ChunkBTreeV1.h"
#include "reader/indexes/H5ExtensibleArrayHeader.h"
#include "reader/indexes/H5FixedArrayHeader.h"

namespace {

// Every version.
constexpr uint64_t kVersion = 0;
constexpr uint64_t kLayoutClass = 1;
constexpr uint8_t kCompact = 0;
constexpr uint8_t kContiguous = 1;
constexpr uint8_t kChunked = 2;

// Compact.
constexpr uint64_t kCompactSize = 2;
constexpr uint64_t kCompactData = 4;
// Contiguous.
constexpr uint64_t kContiguousAddress = 2;
constexpr uint64_t kContiguousSize = 10;
constexpr uint64_t kContiguousEnd = 18;

// Chunked, version 3.
constexpr uint64_t kV3Dims = 2;
constexpr uint64_t kV3BTreeAddress = 3;
constexpr uint64_t kV3DimSizes = 11;
constexpr uint64_t kV3DimWidth = 4;
// Chunked, version 4.
constexpr uint64_t kV4Dims = 3;
constexpr uint64_t kV4DimWidth = 4;
constexpr uint64_t kV4DimSizes = 5;
constexpr uint8_t kFixedArrayIndex = 3;
constexpr uint8_t kExtensibleArrayIndex = 4;
constexpr uint8_t kBTreeV2Index = 5;
// Bytes from the indexing type to the index address, by indexing type.
constexpr uint64_t kFixedArrayAddressAfterType = 2;
constexpr uint64_t kExtensibleArrayAddressAfterType = 6;
constexpr uint64_t kBTreeV2AddressAfterType = 7;

// A chunked layout has at most 32 dimensions plus the element size.
constexpr uint64_t kMaxChunkDims = 33;

std::string decimal(uint64_t value) {
  return std::to_string(value);
}

}  // namespace

H5DataLayoutMsg::H5DataLayoutMsg(const H5Mapping& file, uint64_t offset)
    : H5Object(file, offset, "data layout message") {
  _init(kUnknownMessageSize);
}

H5DataLayoutMsg::H5DataLayoutMsg(const H5Object& view, uint64_t bodySize) : H5Object(view) {
  setStructureName("data layout message");
  _init(bodySize);
}

uint8_t H5DataLayoutMsg::version() const {
  return read<uint8_t>(kVersion);
}
uint8_t H5DataLayoutMsg::layoutClass() const {
  return read<uint8_t>(kLayoutClass);
}

void H5DataLayoutMsg::_init(uint64_t bodySize) {
  uint8_t layout = layoutClass();
  uint64_t needed = 0;
  if (layout == kCompact) {
    needed = kCompactData + read<uint16_t>(kCompactSize);
  } else if (layout == kContiguous) {
    needed = kContiguousEnd;
  } else if (layout == kChunked) {
    chunked = true;
    uint64_t d = chunkDims();
    if (d > kMaxChunkDims) {
      throw Damaged("damaged data: data layout message at position " + decimal(offset) + " has " +
                    decimal(d) + " chunk dimensions");
    }
    if (version() == 3) {
      needed = kV3DimSizes + kV3DimWidth * d;
    } else {
      needed = kV4DimSizes + dimensionSize() * d + 1;
    }
    if (needed > bodySize) {
      throw Damaged("damaged data: data layout message at position " + decimal(offset) +
                    " does not hold its " + decimal(d) + " chunk dimensions");
    }
    for (uint64_t i = 0; i + 1 < d; ++i) shape.push_back(chunkDim(i));
    return;
  } else {
    throw Unsupported("Data Layout Message layout class " + decimal(layout) + " not supported.");
  }
  if (needed > bodySize) {
    throw Damaged("damaged data: data layout message at position " + decimal(offset) + " needs " +
                  decimal(needed) + " bytes but holds " + decimal(bodySize));
  }
}

uint64_t H5DataLayoutMsg::dataSize() const {
  if (layoutClass() == kCompact) return read<uint16_t>(kCompactSize);
  if (layoutClass() == kContiguous) return read<uint64_t>(kContiguousSize);
  throw Unsupported("wrong layout class");
}

uint64_t H5DataLayoutMsg::dataAddress() const {
  if (layoutClass() == kCompact) return offset + kCompactData;
  if (layoutClass() == kContiguous) return storedAt(read<uint64_t>(kContiguousAddress), 0).address;
  throw Unsupported("wrong layout class");
}

uint8_t H5DataLayoutMsg::chunkDims() const {
  uint8_t v = version();
  if (v == 3) return read<uint8_t>(kV3Dims);
  if (v == 4) return read<uint8_t>(kV4Dims);
  throw Unsupported("Data Layout Message version " + decimal(v) +
                    " not supported for chunked storage.");
}

uint8_t H5DataLayoutMsg::dimensionSize() const {
  return version() >= 4 ? read<uint8_t>(kV4DimWidth) : 4;
}

uint8_t H5DataLayoutMsg::chunkIndexingType() const {
  return read<uint8_t>(kV4DimSizes + uint64_t{dimensionSize()} * chunkDims());
}

uint32_t H5DataLayoutMsg::chunkDim(uint64_t i) const {
  uint8_t v = version();
  if (v == 4) {
    uint8_t w = read<uint8_t>(kV4DimWidth);
    if (w == 4) return read<uint32_t>(kV4DimSizes + 4 * i);
    if (w == 2) return read<uint16_t>(kV4DimSizes + 2 * i);
    if (w == 1) return read<uint8_t>(kV4DimSizes + i);
    throw Unsupported("Data Layout Message: dimension size of " + decimal(w) + " not supported.");
  }
  if (v == 3) return read<uint32_t>(kV3DimSizes + kV3DimWidth * i);
  throw Unsupported("Data Layout Message version " + decimal(v) + " not supported.");
}

H5DataLayoutMsg::StoredData H5DataLayoutMsg::storedAt(uint64_t address, uint64_t size) const {
  if (address == kUndefinedAddress) throw NotFound("object pointing to invalid address");
  if (address > fileSize || size > fileSize - address) {
    throw Damaged("damaged data: " + decimal(size) + " bytes of data at position " +
                  decimal(address) + " lie outside the file of " + decimal(fileSize) + " bytes");
  }
  return StoredData{address, size};
}

H5DataLayoutMsg::StoredData H5DataLayoutMsg::getRawData(
    uint64_t elementSize, const std::vector<uint64_t>& chunkOffset) const {
  if (!chunked) {
    if (layoutClass() == kCompact) {
      const uint64_t size = read<uint16_t>(kCompactSize);
      bytesAt(kCompactData, size);
      return StoredData{offset + kCompactData, size};
    }
    return storedAt(read<uint64_t>(kContiguousAddress), read<uint64_t>(kContiguousSize));
  }
  uint8_t v = version();
  if (v == 4) return chunkedDataV4(elementSize, chunkOffset);
  if (v == 3) return chunkedDataV3(chunkOffset);
  throw Unsupported("Data Layout Message version " + decimal(v) + " not supported.");
}

H5DataLayoutMsg::StoredData H5DataLayoutMsg::chunkedDataV3(
    const std::vector<uint64_t>& chunkOffset) const {
  std::vector<uint64_t> key = chunkOffset;
  while (key.size() < shape.size() + 1) key.push_back(0);
  H5ChunkBTreeV1::Chunk chunk =
      H5ChunkBTreeV1(mapping(), read<uint64_t>(kV3BTreeAddress)).find(key);
  return storedAt(chunk.address, chunk.storedSize);
}

uint64_t H5DataLayoutMsg::indexAddress(uint64_t addressAfterType) const {
  uint64_t typePosition = kV4DimSizes + uint64_t{dimensionSize()} * chunkDims();
  return read<uint64_t>(typePosition + addressAfterType);
}

int32_t H5DataLayoutMsg::arrayEntry(const std::vector<uint64_t>& chunkOffset) const {
  // With no offset the first chunk is meant, as in the version-3 path.
  return chunkOffset.empty() ? 0 : static_cast<int32_t>(chunkOffset[0]);
}

H5DataLayoutMsg::StoredData H5DataLayoutMsg::chunkedDataV4(
    uint64_t elementSize, const std::vector<uint64_t>& chunkOffset) const {
  // The bytes of one chunk before any filter: for the frame-shaped chunks
  // (1, rows, columns) read here, one frame. Index entries of filtered chunks
  // carry the size as stored; the others hold chunks of exactly that size.
  uint64_t size = elementSize;
  for (uint64_t extent : shape) size *= extent;
  const uint8_t type = chunkIndexingType();
  uint64_t address = 0;
  uint64_t storedSize = 0;
  if (type == kBTreeV2Index) {
    H5BTreeVersion2 index(mapping(), indexAddress(kBTreeV2AddressAfterType));
    address = index.getChunkAddressByOffset(chunkOffset, &storedSize);
  } else if (type == kExtensibleArrayIndex) {
    H5ExtensibleArrayHeader index(mapping(), indexAddress(kExtensibleArrayAddressAfterType));
    address = index.element(arrayEntry(chunkOffset));
    storedSize = index.storedSize(arrayEntry(chunkOffset));
  } else if (type == kFixedArrayIndex) {
    H5FixedArrayHeader index(mapping(), indexAddress(kFixedArrayAddressAfterType));
    address = index.element(arrayEntry(chunkOffset));
    storedSize = index.storedSize(arrayEntry(chunkOffset));
  } else {
    throw Unsupported("chunk indexing type " + decimal(type) + " not supported.");
  }
  // Stored bytes past the end of the file are refused when they are read.
  StoredData chunk = storedAt(address, 0);
  chunk.size = storedSize != 0 ? storedSize : size;
  return chunk;
}
