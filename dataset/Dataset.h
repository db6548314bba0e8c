// An HDF5 dataset opened by path in a mapped file, following external links
// into other files, with its description and its read operation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dataset/DecodeProgress.h"
#include "dataset/H5File.h"
#include "reader/objects/H5DataLayoutMsg.h"
#include "reader/objects/H5ObjectHeader.h"
#include "reader/objects/StoredType.h"

class Dataset {
 public:
  Dataset();
  // Opens the dataset at `path` in `file`. Every failure to find it is raised
  // as NotFound with the failure's message, after one "exception during path
  // resolve: " line; the failure itself is nested inside it.
  Dataset(const H5File& file, const std::string& path);

  int dataTypeId() const { return typeId; }
  uint64_t dataSize() const { return elementSize; }
  bool isSigned() const { return signedType; }
  // The stored numbers' type (kind kOther for every type not read by value).
  StoredType storedType() const { return numberType; }
  std::vector<uint64_t> dim() const { return dimensions; }
  bool isChunked() const { return layout.isChunked(); }
  std::vector<uint64_t> chunkShape() const { return layout.chunkShape(); }
  int32_t filter() const { return filterId; }
  // True when the chunk index finds chunks by their first coordinate alone
  // (the array and version-2 B-tree indexes of version-4 layouts), which is
  // right only for chunks one element deep along the first dimension.
  bool chunksFoundByFirstCoordinate() const { return layout.isChunked() && layout.version() >= 4; }
  // The file that holds the dataset's object header.
  const H5File& holdingFile() const { return file; }

  // Bytes that `read` delivers: one chunk, or the whole unchunked dataset.
  uint64_t chunkDataSize() const;

  // Fills `out`, which holds `outSize` bytes, with the dataset's data or with
  // the chunk at `chunkOffset`. A chunkDataSize() above `outSize` is refused.
  // `progress` is told how far the output is final as decoding goes on.
  void read(char* out, uint64_t outSize, const std::vector<uint64_t>& chunkOffset,
            const DecodeProgress& progress = {}) const;

  void readRawData(const H5DataLayoutMsg::StoredData& data, char* out, uint64_t size,
                   const DecodeProgress& progress = {}) const;
  void readLz4Data(const H5DataLayoutMsg::StoredData& data, char* out, uint64_t size,
                   const DecodeProgress& progress = {}) const;
  void readBitshuffleData(const H5DataLayoutMsg::StoredData& data, char* out, uint64_t size,
                          const DecodeProgress& progress = {}) const;

 private:
  // Dataspace, datatype, data layout and filter pipeline messages of the
  // dataset's object header.
  void readDescriptionMessages();
  std::unique_ptr<char[]> readStoredBytes(const H5DataLayoutMsg::StoredData& data) const;
  static void requireWholeChunk(uint64_t decoded, uint64_t expected);

  H5File file;
  H5ObjectHeader header;
  H5DataLayoutMsg layout;
  std::vector<uint64_t> dimensions;
  int32_t filterId = -1;
  uint64_t numberOfFilters = 0;
  std::vector<uint32_t> filterClientData;
  uint64_t elementSize = 0;
  int32_t typeId = -1;
  bool signedType = false;
  StoredType numberType;
};
