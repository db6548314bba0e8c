// Data layout message (type 8): where a dataset's raw data lie, in the
// message (compact), in one stretch of the file (contiguous) or in chunks
// found through a chunk index (chunked). The indexes themselves are read by
// their own types in reader/indexes; this message only chooses among them.
#pragma once

#include <cstdint>
#include <vector>

#include "reader/bytes/H5HeaderMessage.h"
#include "reader/bytes/H5Object.h"

class H5DataLayoutMsg : public H5Object {
 public:
  // Where stored bytes are: their file address and how many there are (for
  // a filtered chunk, its size as stored).
  struct StoredData {
    uint64_t address = 0;
    uint64_t size = 0;
  };

  H5DataLayoutMsg() = default;
  H5DataLayoutMsg(const H5Mapping& file, uint64_t offset);
  explicit H5DataLayoutMsg(const H5Object& view, uint64_t bodySize = kUnknownMessageSize);

  uint8_t version() const;
  uint8_t layoutClass() const;
  bool isChunked() const { return chunked; }
  std::vector<uint64_t> chunkShape() const { return shape; }
  uint64_t dataSize() const;
  // File address of the data of a compact or contiguous layout.
  uint64_t dataAddress() const;
  uint8_t chunkDims() const;
  uint8_t dimensionSize() const;
  uint8_t chunkIndexingType() const;
  uint32_t chunkDim(uint64_t i) const;

  StoredData getRawData(uint64_t elementSize, const std::vector<uint64_t>& chunkOffset) const;
  StoredData chunkedDataV3(const std::vector<uint64_t>& chunkOffset) const;
  StoredData chunkedDataV4(uint64_t elementSize, const std::vector<uint64_t>& chunkOffset) const;

 private:
  void _init(uint64_t bodySize);
  StoredData storedAt(uint64_t address, uint64_t size) const;
  uint64_t indexAddress(uint64_t parameterBytes) const;
  int32_t arrayEntry(const std::vector<uint64_t>& chunkOffset) const;

  bool chunked = false;
  std::vector<uint64_t> shape;
};
