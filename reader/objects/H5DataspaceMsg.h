// Dataspace message (type 1): rank and dimension sizes of a dataset.
#pragma once

#include <cstdint>

#include "reader/bytes/H5HeaderMessage.h"
#include "reader/bytes/H5Object.h"

namespace h5toxds {

class H5DataspaceMsg : public H5Object {
 public:
  H5DataspaceMsg(const H5Bytes& file, uint64_t offset);
  // `bodySize` bounds the dimension sizes to the message's own bytes.
  explicit H5DataspaceMsg(const H5Object& view, uint64_t bodySize = kUnknownMessageSize);

  uint8_t version() const;
  uint8_t rank() const;
  // A null dataspace (version 2's type 2): no elements at all, rank 0 like
  // a scalar one's.
  bool isNull() const;
  int maxDims() const;
  uint64_t dim(uint64_t i) const;
  // Maximum size of dimension `i` (kUnlimitedDimension when unbounded).
  uint64_t maxDim(uint64_t i) const;

 private:
  void parse(uint64_t bodySize);

  uint64_t dimsPosition = 0;
};

}  // namespace h5toxds
