#include "dataset/Dataset.h"

#include <cstring>
#include <exception>
#include <string>

#include "dataset/BshufDecode.h"
#include "dataset/DiagnosticLine.h"
#include "dataset/Lz4Decode.h"
#include "reader/bytes/MessageType.h"
#include "reader/bytes/ReaderError.h"
#include "reader/groups/H5Path.h"
#include "reader/groups/H5Superblock.h"
#include "reader/groups/ResolvedPath.h"
#include "reader/objects/FilterDescription.h"
#include "reader/objects/H5DataspaceMsg.h"
#include "reader/objects/H5DatatypeMsg.h"
#include "reader/objects/H5FilterMsg.h"

namespace {

constexpr int32_t kNoFilter = -1;

// External links that lead on to further external links; a longer chain is
// taken as a cycle.
constexpr int kMaxExternalLinks = 16;

}  // namespace

Dataset::Dataset() = default;

Dataset::Dataset(const H5File& holding, const std::string& path) : file(holding.reopened()) {
  try {
    ResolvedPath resolved = H5Superblock(file.bytes()).resolve(H5Path(path));
    int followed = 0;
    while (resolved.externalFile) {
      if (++followed > kMaxExternalLinks) {
        throw Unsupported("external links lead through more than " +
                          std::to_string(kMaxExternalLinks) + " files");
      }
      std::string name = resolved.externalFile->fileName;
      if (name.empty() || name[0] != '/') name = file.fileDir() + "/" + name;
      file = H5File(name);
      ResolvedPath next = H5Superblock(file.bytes()).resolve(resolved.externalFile->path);
      resolved = std::move(next);
    }
    header = resolved.objectHeader;
  } catch (const std::exception& error) {
    // Every failure counts as "no such dataset" for the caller, with the same
    // message; the failure itself (Damaged, Unsupported, ...) stays nested
    // inside for whoever wants it (std::rethrow_if_nested).
    writeDiagnosticLine(std::string("exception during path resolve: ") + error.what());
    std::throw_with_nested(NotFound(error.what()));
  }
  readDescriptionMessages();
}

void Dataset::readDescriptionMessages() {
  for (int i = 0; i < header.numberOfMessages(); ++i) {
    H5HeaderMessage message = header.headerMessage(i);
    switch (message.type) {
      case MessageType::kDataspace: {
        H5DataspaceMsg dataspace(message, message.size);
        dimensions.clear();
        for (uint64_t j = 0; j < dataspace.rank(); ++j) dimensions.push_back(dataspace.dim(j));
        break;
      }
      case MessageType::kDatatype: {
        H5DatatypeMsg datatype(message);
        elementSize = datatype.dataSize();
        typeId = datatype.typeId();
        signedType = datatype.isSigned();
        numberType = datatype.storedType();
        break;
      }
      case MessageType::kDataLayout:
        layout = H5DataLayoutMsg(message, message.size);
        break;
      case MessageType::kFilterPipeline: {
        H5FilterMsg filters(message, message.size);
        numberOfFilters = filters.nFilters();
        if (filters.nFilters() == 1) filterId = filters.filterId(0);
        filterClientData = filters.clientData(0);
        break;
      }
      default:
        break;
    }
  }
}

uint64_t Dataset::chunkDataSize() const {
  uint64_t size = elementSize;
  for (uint64_t extent : layout.isChunked() ? layout.chunkShape() : dimensions) size *= extent;
  return size;
}

std::unique_ptr<char[]> Dataset::readStoredBytes(const H5DataLayoutMsg::StoredData& data) const {
  // Read once, straight from the file: no byte of it is kept past the call.
  std::unique_ptr<char[]> bytes(new char[data.size == 0 ? 1 : data.size]);
  file.readStored(data.address, data.size, bytes.get());
  return bytes;
}

void Dataset::read(char* out, uint64_t outSize, const std::vector<uint64_t>& chunkOffset,
                   const DecodeProgress& progress) const {
  uint64_t n = chunkDataSize();
  if (n > outSize) {
    throw Unsupported("cannot read " + std::to_string(n) + " bytes into a buffer of " +
                      std::to_string(outSize) + " bytes");
  }
  const H5DataLayoutMsg::StoredData data = layout.getRawData(elementSize, chunkOffset);
  switch (filterId) {
    case FilterId::kBitshuffle:
      readBitshuffleData(data, out, n, progress);
      break;
    case FilterId::kLz4:
      readLz4Data(data, out, n, progress);
      break;
    case kNoFilter:
      readRawData(data, out, n, progress);
      break;
    default:
      throw Unsupported("filter " + std::to_string(filterId) + " not supported.");
  }
}

void Dataset::readRawData(const H5DataLayoutMsg::StoredData& data, char* out, uint64_t size,
                          const DecodeProgress& progress) const {
  // Chunks of a pipeline of several filters are read as if unfiltered. A
  // version-4 chunk pointer carries the chunk's size before filtering, so the
  // size comparison below cannot tell filtered bytes from raw ones there.
  if (numberOfFilters > 1 && layout.isChunked() && layout.version() >= 4) {
    throw Unsupported("cannot read chunks that passed a pipeline of " +
                      std::to_string(numberOfFilters) + " filters");
  }
  if (data.size != size) {
    throw Unsupported("cannot read " + std::to_string(size) + " bytes from a dataset of size " +
                      std::to_string(data.size));
  }
  file.readStored(data.address, size, out);
  progress(size);
}

void Dataset::readLz4Data(const H5DataLayoutMsg::StoredData& data, char* out, uint64_t size,
                          const DecodeProgress& progress) const {
  const std::unique_ptr<char[]> stored = readStoredBytes(data);
  requireWholeChunk(lz4Decode(stored.get(), data.size, out, size, progress), size);
}

void Dataset::requireWholeChunk(uint64_t decoded, uint64_t expected) {
  // A chunk that decodes to fewer bytes than the chunk holds would leave the
  // rest of the caller's buffer as it was.
  if (decoded != expected) {
    throw Damaged("damaged data: chunk decodes to " + std::to_string(decoded) + " bytes, " +
                  std::to_string(expected) + " expected");
  }
}

void Dataset::readBitshuffleData(const H5DataLayoutMsg::StoredData& data, char* out, uint64_t size,
                                 const DecodeProgress& progress) const {
  if (filterClientData.size() <= FilterId::kBitshuffleElementSizeValue) {
    throw Damaged("bitshuffle filter without an element size in its client data");
  }
  uint64_t elementBytes = static_cast<uint64_t>(static_cast<int64_t>(
      static_cast<int32_t>(filterClientData[FilterId::kBitshuffleElementSizeValue])));
  const std::unique_ptr<char[]> stored = readStoredBytes(data);
  requireWholeChunk(bshufUncompressLz4(stored.get(), data.size, out, size, elementBytes, progress),
                    size);
}
