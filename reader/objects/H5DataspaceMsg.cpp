#include "reader/objects/H5DataspaceMsg.h"

#include <string>

#include "reader/bytes/ReaderError.h"

namespace h5toxds {

namespace {

constexpr uint64_t kVersion = 0;
constexpr uint64_t kRank = 1;
constexpr uint64_t kFlags = 2;
// Version 2: the dataspace's type, 0 scalar, 1 simple, 2 null.
constexpr uint64_t kTypeV2 = 3;
constexpr uint8_t kNullType = 2;
constexpr uint8_t kFlagMaxDims = 0x01;
constexpr uint64_t kDimsPositionV1 = 8;
constexpr uint64_t kDimsPositionV2 = 4;
// HDF5 datasets have at most 32 dimensions.
constexpr uint64_t kMaxRank = 32;

}  // namespace

H5DataspaceMsg::H5DataspaceMsg(const H5Bytes& file, uint64_t address)
    : H5Object(file, address, "dataspace message") {
  parse(kUnknownMessageSize);
}

H5DataspaceMsg::H5DataspaceMsg(const H5Object& view, uint64_t bodySize) : H5Object(view) {
  setStructureName("dataspace message");
  parse(bodySize);
}

void H5DataspaceMsg::parse(uint64_t bodySize) {
  uint8_t v = version();
  if (v == 1) {
    dimsPosition = kDimsPositionV1;
  } else if (v == 2) {
    dimsPosition = kDimsPositionV2;
  } else {
    throw Unsupported("Dataspace Message version " + std::to_string(v) + " not supported.");
  }
  uint64_t lists = maxDims() ? 2 : 1;
  // Dimension sizes are lengths of the file's size.
  const uint64_t dimensionSize = lengthSize();
  uint64_t needed = dimsPosition + lists * dimensionSize * rank();
  if (rank() > kMaxRank || needed > bodySize) {
    throw Damaged(damagedAt("dataspace message", offset()) + " of rank " + std::to_string(rank()) +
                  " does not fit its " + std::to_string(bodySize) + " bytes");
  }
  // The dimension sizes must lie inside the file as well.
  bytesAt(dimsPosition, lists * dimensionSize * rank());
}

uint8_t H5DataspaceMsg::version() const {
  return read<uint8_t>(kVersion);
}
uint8_t H5DataspaceMsg::rank() const {
  return read<uint8_t>(kRank);
}
bool H5DataspaceMsg::isNull() const {
  return version() == 2 && read<uint8_t>(kTypeV2) == kNullType;
}
int H5DataspaceMsg::maxDims() const {
  return (read<uint8_t>(kFlags) & kFlagMaxDims) ? 1 : 0;
}

uint64_t H5DataspaceMsg::dim(uint64_t i) const {
  return readLength(dimsPosition + lengthSize() * i);
}

uint64_t H5DataspaceMsg::maxDim(uint64_t i) const {
  // An unlimited dimension is all ones of the length's size.
  const uint64_t stored = readLength(dimsPosition + lengthSize() * (rank() + i));
  return stored == allOnes(lengthSize()) ? kUnlimitedDimension : stored;
}

}  // namespace h5toxds
