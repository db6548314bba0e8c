/*
 * Decodes a dataset's data layout message and answers where raw bytes lie in the file. Parsing
 * records field positions and sizes first; the contiguous address and the chunk index are then
 * read through those positions, so the order matters. A chunk index that cannot be built does not
 * stop the parse: its exception is kept and raised again at lookup. The chunk index depends on the
 * dataspace, so giving a new one rebuilds it. Lookups go from element coordinates to chunk grid
 * coordinates, then through the index to an address, which is checked against the file's size
 * before it is returned.
 */
#include "reader/objects/H5DataLayoutMsg.h"

#include <string>

#include "reader/bytes/NumberText.h"
#include "reader/bytes/ReaderError.h"

namespace h5toxds {

namespace {

// Versions 1 and 2: version, dimensionality, class, 5 reserved bytes; then
// the address (not for compact data) and 4-byte dimension sizes; compact
// data follows its 4-byte size.
constexpr uint64_t kOldVersion = 0;
constexpr uint64_t kOldDims = 1;
constexpr uint64_t kOldLayoutClass = 2;
constexpr uint64_t kOldAddress = 8;
constexpr uint64_t kOldDimWidth = 4;
constexpr uint64_t kOldCompactSizeWidth = 4;

// Versions 3 and 4: version and class, then the fields of the class.
constexpr uint64_t kVersion = 0;
constexpr uint64_t kLayoutClass = 1;
constexpr uint64_t kClassFields = 2;
// The version byte opens every version: it is read once, at kVersion.
static_assert(kOldVersion == kVersion, "the version byte moved");
// Compact: 2-byte size, then the data.
constexpr uint64_t kCompactSize = kClassFields;
constexpr uint64_t kCompactData = kCompactSize + 2;
// Contiguous: address and size (a length).
constexpr uint64_t kContiguousAddress = kClassFields;
// Chunked, version 3: dimensionality, B-tree address, 4-byte dimensions.
constexpr uint64_t kV3Dims = kClassFields;
constexpr uint64_t kV3BTreeAddress = kV3Dims + 1;
constexpr uint64_t kV3DimWidth = 4;
// Chunked, version 4: flags, dimensionality, dimension width, dimensions,
// index type, index information, index address.
constexpr uint64_t kV4Flags = kClassFields;
constexpr uint64_t kV4Dims = kV4Flags + 1;
constexpr uint64_t kV4DimWidth = kV4Dims + 1;
constexpr uint64_t kV4DimSizes = kV4DimWidth + 1;
constexpr uint8_t kFlagDontFilterPartialEdgeChunks = 0x01;
constexpr uint8_t kFlagSingleIndexWithFilter = 0x02;
constexpr uint64_t kMaxDimWidth = 8;
// Index information: a filtered single chunk's size and filter mask; the
// fixed array's page bits; the extensible array's five parameters; the
// version-2 B-tree's node size, split and merge percentages.
constexpr uint64_t kFilterMaskSize = 4;
constexpr uint64_t kFixedArrayInfo = 1;
constexpr uint64_t kExtensibleArrayInfo = 5;
constexpr uint64_t kBTreeV2Info = 6;

// A chunked layout has at most 32 dimensions plus the element size.
constexpr uint64_t kMaxChunkDims = 33;

// On overflow the product is left holding the wrapped value, so a caller has to give up on false
// and not go on using it.
bool multiplyInto(uint64_t& product, uint64_t factor) {
  return !__builtin_mul_overflow(product, factor, &product);
}

}  // namespace

// With no body size to compare against, the parse cannot notice fields that run past the message.
// The dataspace is not known either, so a chunk index is built without it until setDataspace is
// called.
H5DataLayoutMsg::H5DataLayoutMsg(const H5Bytes& file, uint64_t address)
    : H5Object(file, address, "data layout message") {
  parse(kUnknownMessageSize);
}

H5DataLayoutMsg::H5DataLayoutMsg(const H5Object& view, uint64_t bodySize) : H5Object(view) {
  setStructureName("data layout message");
  parse(bodySize);
}

H5DataLayoutMsg::H5DataLayoutMsg(const H5Object& view, uint64_t bodySize,
                                 const std::vector<uint64_t>& dimensions,
                                 const std::vector<uint64_t>& maxDimensions)
    : H5Object(view) {
  setStructureName("data layout message");
  // The dataspace is stored before parse, because parse ends by building the chunk index from
  // these members.
  dataspaceSet = true;
  dims = dimensions;
  // Maximum dimensions of any other rank than the dimensions, not only an empty list, are replaced
  // by the current dimensions, so both lists always have the same length.
  maxDims = maxDimensions.size() == dimensions.size() ? maxDimensions : dimensions;
  parse(bodySize);
}

uint8_t H5DataLayoutMsg::version() const {
  return messageVersion;
}
uint8_t H5DataLayoutMsg::layoutClass() const {
  return layout;
}

void H5DataLayoutMsg::damaged(const std::string& what) const {
  throw Damaged(damagedAt("data layout message", offset()) + " " + what);
}

// parseFields has to run first: it sets the class and the positions used here. A position of 0
// means the field is absent, which is unambiguous because byte 0 holds the version. Versions 1 and
// 2 leave sizePosition at 0, so no stored size is read for them.
void H5DataLayoutMsg::parse(uint64_t bodySize) {
  parseFields(bodySize);
  if (layout == LayoutClass::kContiguous) {
    contiguousAddress = readAddress(addressPosition);
    if (sizePosition != 0) storedSize = readLength(sizePosition);
  }
  if (chunked) buildIndex();
}

void H5DataLayoutMsg::buildIndex() {
  // The old index and the old error are both dropped first, so a failed rebuild cannot leave an
  // index made for another dataspace in use.
  index.reset();
  indexError = nullptr;
  ChunkIndexSetup setup;
  setup.type = indexType;
  setup.file = fileBytes();
  setup.shape = shape;
  setup.chunkBytes = chunkBytes;
  setup.dataspaceKnown = dataspaceSet;
  setup.dims = dims;
  setup.maxDims = maxDims;
  setup.where = damagedAt("data layout message", offset());
  try {
    // Version 4 numbers its indexes from 1: 0 is no index there.
    if (addressPosition == 0 || (messageVersion >= 4 && indexType == kBTreeV1Index)) {
      throw Unsupported("chunk indexing type " + decimal(indexType) + " not supported.");
    }
    setup.address = readAddress(addressPosition);
    // The stored size is one length field wide and the filter mask follows it directly. With
    // 8-byte lengths the mask is at indexInfoPosition + 8. Without the flag there are no such
    // fields, and these bytes are already the address.
    if (indexType == kSingleChunkIndex && (flags & kFlagSingleIndexWithFilter) != 0) {
      setup.singleFiltered = true;
      setup.singleSize = readLength(indexInfoPosition);
      setup.singleFilterMask = read<uint32_t>(indexInfoPosition + lengthSize());
    }
    index = H5ChunkIndex::build(setup);
  } catch (...) {
    // Said when a chunk is looked up, as for a chunk the index cannot find.
    indexError = std::current_exception();
  }
}

// A null index has two meanings: a chunked layout whose build failed, where the kept exception is
// raised afresh on each call, or a layout that has no chunks.
const H5ChunkIndex& H5DataLayoutMsg::chunkIndex() const {
  if (!index) {
    if (indexError) std::rethrow_exception(indexError);
    throw Unsupported("wrong layout class");
  }
  return *index;
}

bool H5DataLayoutMsg::keepChunkTable() {
  if (!chunked || !dataspaceSet) return false;
  // The table is filled through the current index, which is replaced only after the read succeeds.
  // If the read throws or gives no table, the message keeps the index it had. A later setDataspace
  // discards the table, and this has to be called again.
  std::unique_ptr<const H5ChunkTable> table = H5ChunkTable::read(chunkIndex(), shape, dims);
  if (!table) return false;
  index = std::move(table);
  return true;
}

void H5DataLayoutMsg::parseFields(uint64_t bodySize) {
  messageVersion = read<uint8_t>(kVersion);
  if (messageVersion == 1 || messageVersion == 2) {
    parseOldVersion(bodySize);
    return;
  }
  if (messageVersion != 3 && messageVersion != 4) {
    throw Unsupported("Data Layout Message version " + decimal(messageVersion) + " not supported.");
  }
  layout = read<uint8_t>(kLayoutClass);
  uint64_t needed = 0;
  if (layout == LayoutClass::kCompact) {
    compactSize = read<uint16_t>(kCompactSize);
    dataPosition = kCompactData;
    needed = kCompactData + compactSize;
  } else if (layout == LayoutClass::kContiguous) {
    addressPosition = kContiguousAddress;
    sizePosition = kContiguousAddress + addressSize();
    needed = sizePosition + lengthSize();
  } else if (layout == LayoutClass::kChunked && messageVersion == 3) {
    chunked = true;
    // The count includes the element size as its last dimension. With 8-byte addresses the sizes
    // start at 3 + 8 = 11, so 3 dimensions need 11 + 4 * 3 = 23 bytes. This is checked before the
    // sizes are read, not left to the common check below.
    const uint64_t d = read<uint8_t>(kV3Dims);
    const uint64_t dimSizes = kV3BTreeAddress + addressSize();
    needed = dimSizes + kV3DimWidth * d;
    if (needed > bodySize) damaged("does not hold its " + decimal(d) + " chunk dimensions");
    addressPosition = kV3BTreeAddress;
    dimensionWidth = kV3DimWidth;
    readChunkDims(dimSizes, kV3DimWidth, d);
  } else if (layout == LayoutClass::kChunked) {
    parseChunkedV4(bodySize);
    return;
  } else {
    throw Unsupported("Data Layout Message layout class " + decimal(layout) + " not supported.");
  }
  if (needed > bodySize) {
    damaged("needs " + decimal(needed) + " bytes but holds " + decimal(bodySize));
  }
}

void H5DataLayoutMsg::parseOldVersion(uint64_t bodySize) {
  layout = read<uint8_t>(kOldLayoutClass);
  const uint64_t d = read<uint8_t>(kOldDims);
  if (layout != LayoutClass::kCompact && layout != LayoutClass::kContiguous &&
      layout != LayoutClass::kChunked) {
    throw Unsupported("Data Layout Message version " + decimal(messageVersion) + " layout class " +
                      decimal(layout) + " not supported.");
  }
  // Compact data has no address.
  const uint64_t dimSizes =
      layout == LayoutClass::kCompact ? kOldAddress : kOldAddress + addressSize();
  // For compact data of 2 dimensions, the sizes start at 8, the 4-byte data size is at 16 and the
  // data start at 20. Since this check covers everything up to the data, the subtraction from
  // bodySize further down cannot wrap.
  uint64_t needed = dimSizes + kOldDimWidth * d;
  if (layout == LayoutClass::kCompact) needed += kOldCompactSizeWidth;
  if (needed > bodySize) damaged("does not hold its " + decimal(d) + " dimensions");
  addressPosition = kOldAddress;
  if (layout == LayoutClass::kChunked) {
    chunked = true;
    dimensionWidth = kOldDimWidth;
    readChunkDims(dimSizes, kOldDimWidth, d);
    return;
  }
  for (uint64_t i = 0; i < d; ++i)
    storedDims.push_back(read<uint32_t>(dimSizes + kOldDimWidth * i));
  if (layout == LayoutClass::kCompact) {
    compactSize = read<uint32_t>(dimSizes + kOldDimWidth * d);
    dataPosition = dimSizes + kOldDimWidth * d + kOldCompactSizeWidth;
    if (compactSize > bodySize - dataPosition) {
      damaged("holds " + decimal(compactSize) + " bytes of compact data in " + decimal(bodySize));
    }
  }
}

void H5DataLayoutMsg::parseChunkedV4(uint64_t bodySize) {
  chunked = true;
  flags = read<uint8_t>(kV4Flags);
  const uint64_t d = read<uint8_t>(kV4Dims);
  dimensionWidth = read<uint8_t>(kV4DimWidth);
  if (dimensionWidth == 0 || dimensionWidth > kMaxDimWidth) {
    damaged("has chunk dimensions of " + decimal(dimensionWidth) + " bytes");
  }
  // With 3 dimensions of 2 bytes each, the index type is at 5 + 2 * 3 = 11 and the index
  // information starts at 12. The check below adds 1 so that the type byte itself lies in the
  // body.
  const uint64_t typePosition = kV4DimSizes + uint64_t{dimensionWidth} * d;
  if (d > kMaxChunkDims || typePosition + 1 > bodySize) {
    damaged("does not hold its " + decimal(d) + " chunk dimensions");
  }
  readChunkDims(kV4DimSizes, dimensionWidth, d);
  indexType = read<uint8_t>(typePosition);
  indexInfoPosition = typePosition + 1;
  uint64_t info = 0;
  switch (indexType) {
    case kSingleChunkIndex:
      // A filtered single chunk's size (a length) and filter mask.
      info = (flags & kFlagSingleIndexWithFilter) != 0 ? lengthSize() + kFilterMaskSize : 0;
      break;
    case kImplicitIndex:
      break;
    case kFixedArrayIndex:
      info = kFixedArrayInfo;
      break;
    case kExtensibleArrayIndex:
      info = kExtensibleArrayInfo;
      break;
    case kBTreeV2Index:
      info = kBTreeV2Info;
      break;
    // addressPosition stays 0 here, and buildIndex takes that as the sign of an index type it
    // cannot build.
    default:
      // Refused when a chunk is looked up.
      return;
  }
  // The address follows the information bytes, whose number depends on the index type. If the
  // information starts at 12, a fixed array's address is at 13, and with 8-byte addresses the body
  // must hold 21 bytes.
  addressPosition = indexInfoPosition + info;
  if (addressPosition + addressSize() > bodySize) {
    damaged("does not hold its chunk index information");
  }
}

// Splits the stored dimensions into the chunk shape and the element size, which comes last. Stored
// sizes 10, 20 and 4 give the shape 10 by 20, an element size of 4 and chunkBytes of 800. At least
// two are required, so a chunk has a rank of 1 or more. Refusing 0 here is what lets scaledOffsets
// divide by each extent without a test.
void H5DataLayoutMsg::readChunkDims(uint64_t position, uint64_t width, uint64_t count) {
  if (count < 2 || count > kMaxChunkDims) damaged("has " + decimal(count) + " chunk dimensions");
  chunkBytes = 1;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t extent = readIntegerAt(position + width * i, width);
    if (extent == 0) damaged("has a chunk dimension of 0");
    if (!multiplyInto(chunkBytes, extent)) damaged("has chunks of more than 2^64 bytes");
    if (i + 1 < count) shape.push_back(extent);
  }
  chunkElementSize = readIntegerAt(position + width * (count - 1), width);
}

bool H5DataLayoutMsg::partialEdgeChunksUnfiltered() const {
  return chunked && messageVersion == 4 && (flags & kFlagDontFilterPartialEdgeChunks) != 0;
}

void H5DataLayoutMsg::setDataspace(const std::vector<uint64_t>& dimensions,
                                   const std::vector<uint64_t>& maxDimensions) {
  dataspaceSet = true;
  dims = dimensions;
  maxDims = maxDimensions.size() == dimensions.size() ? maxDimensions : dimensions;
  // The index holds what buildIndex took from the previous dataspace, so it must be built again
  // even if only the maximum dimensions changed.
  if (chunked) buildIndex();
}

uint64_t H5DataLayoutMsg::dataSize() const {
  if (layout == LayoutClass::kCompact) return compactSize;
  if (layout == LayoutClass::kContiguous && sizePosition != 0) return storedSize;
  if (layout == LayoutClass::kContiguous) {
    throw Unsupported("contiguous data of a version-" + decimal(messageVersion) +
                      " data layout message is sized by its datatype");
  }
  throw Unsupported("wrong layout class");
}

uint64_t H5DataLayoutMsg::dataAddress() const {
  if (layout == LayoutClass::kCompact) return offset() + dataPosition;
  // The size passed is 0, so only the start is checked against the file, not the extent of the
  // data.
  if (layout == LayoutClass::kContiguous) return storedAt(contiguousAddress, 0).address;
  throw Unsupported("wrong layout class");
}

uint8_t H5DataLayoutMsg::chunkDims() const {
  if (!chunked) throw Unsupported("wrong layout class");
  // readChunkDims allows at most 33 dimensions, so the cast loses nothing.
  return static_cast<uint8_t>(shape.size() + 1);
}

uint8_t H5DataLayoutMsg::dimensionSize() const {
  return dimensionWidth;
}

uint8_t H5DataLayoutMsg::chunkIndexingType() const {
  return indexType;
}

uint64_t H5DataLayoutMsg::chunkDim(uint64_t i) const {
  if (i < shape.size()) return shape[i];
  if (chunked && i == shape.size()) return chunkElementSize;
  throw Unsupported("data layout message: no chunk dimension " + decimal(i));
}

H5DataLayoutMsg::StoredData H5DataLayoutMsg::storedAt(uint64_t address, uint64_t size) const {
  if (address == kUndefinedAddress) throw NotFound("object pointing to invalid address");
  // The size is compared with what remains after the address, because adding the two could wrap.
  // In a file of 1000 bytes, 200 bytes at 900 are refused since only 100 remain.
  if (address > fileSize() || size > fileSize() - address) {
    throw BeyondFileEnd(damagedAt(decimal(size) + " bytes of data", address) +
                        " lie outside the file of " + decimal(fileSize()) + " bytes");
  }
  return StoredData{address, size, 0};
}

// Elements of 4 bytes in a dataspace of 100 by 50 give 20000 bytes. With no dimensions to multiply
// by, the result is the size of one element.
uint64_t H5DataLayoutMsg::contiguousSize(uint64_t elementSize) const {
  if (sizePosition != 0) return storedSize;
  // Versions 1 and 2 store the dimensions in 4 bytes each: the size follows
  // from the dataspace where it is known.
  uint64_t size = elementSize;
  for (uint64_t extent : dataspaceSet ? dims : storedDims) {
    if (!multiplyInto(size, extent)) damaged("describes contiguous data of more than 2^64 bytes");
  }
  return size;
}

H5DataLayoutMsg::StoredData H5DataLayoutMsg::rawData(
    uint64_t elementSize, const std::vector<uint64_t>& chunkOffset) const {
  if (layout == LayoutClass::kCompact) {
    bytesAt(dataPosition, compactSize);
    return StoredData{offset() + dataPosition, compactSize, 0};
  }
  if (layout == LayoutClass::kContiguous) {
    // Tested before the size is worked out, so unallocated data are reported as such, with the
    // message's own position.
    if (contiguousAddress == kUndefinedAddress) {
      throw NotFound("contiguous data of the data layout message at position " + decimal(offset()) +
                     " not allocated");
    }
    return storedAt(contiguousAddress, contiguousSize(elementSize));
  }
  const std::vector<uint64_t> scaled = scaledOffsets(chunkOffset);
  const H5ChunkIndex& chunks = chunkIndex();
  // Some indexes record no stored size. For those the chunk takes its full chunkBytes, and the
  // entry's size must not be judged, so a 0 is an error only when sizes are recorded.
  const bool sized = chunks.recordsSize();
  const H5ChunkEntry entry = chunks.find(scaled);
  if (!entry.allocated()) {
    std::vector<uint64_t> elements = scaled;
    // Turns grid coordinates back into element coordinates for the message. This undoes an exact
    // division, so it cannot overflow.
    for (size_t d = 0; d < elements.size(); ++d) elements[d] *= shape[d];
    throw NotFound("chunk at " + joined(elements) + " not allocated");
  }
  if (sized && entry.size == 0) {
    throw Damaged(damagedAt("chunk", entry.address) + " is stored in 0 bytes");
  }
  StoredData data = storedAt(entry.address, sized ? entry.size : chunkBytes);
  data.filterMask = entry.filterMask;
  return data;
}

// For chunks of 10 by 20, the offset {30, 40} becomes {3, 2}, {30} becomes {3, 0} and an empty
// offset becomes {0, 0}. {35, 0} is refused because no chunk starts there.
std::vector<uint64_t> H5DataLayoutMsg::scaledOffsets(
    const std::vector<uint64_t>& chunkOffset) const {
  const uint64_t rank = shape.size();
  if (chunkOffset.size() > rank) {
    throw NotFound("chunk offset " + joined(chunkOffset) + " has more coordinates than the " +
                   decimal(rank) + " dimensions of the chunks");
  }
  // This has to come before the loop, which indexes dims by chunk dimension and would read past
  // its end if the dataspace had fewer.
  if (dataspaceSet && dims.size() != rank) {
    damaged("has chunks of " + decimal(rank) + " dimensions for a dataspace of " +
            decimal(dims.size()));
  }
  // Missing trailing coordinates are 0; the offset is padded only for a
  // refusal's message.
  const auto padded = [&] {
    std::vector<uint64_t> coordinates = chunkOffset;
    coordinates.resize(rank, 0);
    return coordinates;
  };
  std::vector<uint64_t> scaled(rank, 0);
  for (uint64_t d = 0; d < rank; ++d) {
    const uint64_t coordinate = d < chunkOffset.size() ? chunkOffset[d] : 0;
    if (coordinate % shape[d] != 0) {
      throw NotFound("no chunk starts at element " + joined(padded()));
    }
    // Only the chunk's first element has to lie inside. With an extent of 25 and chunks of 10, the
    // chunk at 20 is accepted although it reaches to 30, while 30 is refused. Without a dataspace
    // there is no such limit.
    if (dataspaceSet && coordinate >= dims[d]) {
      throw NotFound("chunk at " + joined(padded()) + " lies outside the dataset of " +
                     joined(dims));
    }
    scaled[d] = coordinate / shape[d];
  }
  return scaled;
}

}  // namespace h5toxds
