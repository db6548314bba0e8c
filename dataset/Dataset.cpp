#include "dataset/Dataset.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <numeric>
#include <string>

#include "dataset/CallBuffers.h"
#include "dataset/ChunkLimits.h"
#include "dataset/ChunkMemo.h"
#include "dataset/DatasetErrors.h"
#include "dataset/ExternalLinks.h"
#include "dataset/RegionRuns.h"
#include "dataset/SourceConversion.h"
#include "dataset/ValueNormaliser.h"
#include "reader/bytes/MessageType.h"
#include "reader/bytes/NumberText.h"
#include "reader/bytes/PrintableText.h"
#include "reader/bytes/ReaderError.h"
#include "reader/groups/H5Path.h"
#include "reader/groups/PathResolver.h"
#include "reader/groups/ResolvedPath.h"
#include "reader/objects/FilterDescription.h"
#include "reader/objects/H5DataspaceMsg.h"
#include "reader/objects/H5DatatypeMsg.h"
#include "reader/objects/H5FillValueMsg.h"
#include "reader/objects/H5FilterMsg.h"
#include "reader/objects/H5VirtualLayout.h"
#include "reader/objects/ObjectAttributes.h"
#include "reader/objects/VariableLengthString.h"

namespace h5toxds {

namespace {

// Chunks are decoded into a buffer of the call's own when the box is not one
// whole chunk: the chunk's size comes from the file, so chunks above
// kMaxChunkBytes, or above both kScratchFloor and kScratchPerBoxByte times the box, are
// refused before any is made.
constexpr uint64_t kScratchFloor = uint64_t{16} << 20;
constexpr uint64_t kScratchPerBoxByte = 256;

// Refuses chunks of `shape`, `chunkBytes` bytes each, too large to decode
// into scratch for a box of `boxBytes` bytes.
void refuseScratchFor(const std::vector<uint64_t>& shape, uint64_t chunkBytes, uint64_t boxBytes) {
  if (chunkBytes > kMaxChunkBytes ||
      (chunkBytes > kScratchFloor && chunkBytes / kScratchPerBoxByte > boxBytes)) {
    throw Unsupported("chunks of " + joined(shape, " x ") + " elements (" + decimal(chunkBytes) +
                      " bytes) are too large to read " + decimal(boxBytes) + " bytes from");
  }
}

// Whether the box of `count` elements at `start` covers, in every dimension
// from `from` on, exactly one chunk of `shape` from its first element.
bool spansWholeChunks(size_t from, const std::vector<uint64_t>& start,
                      const std::vector<uint64_t>& count, const std::vector<uint64_t>& shape) {
  bool whole = true;
  for (size_t d = from; d < shape.size(); ++d) {
    whole &= start[d] % shape[d] == 0 && count[d] == shape[d];
  }
  return whole;
}

// Steps `position`, a chunk's grid coordinates, to the next chunk between
// `first` and `last`, the last dimension fastest; false past the last.
bool nextChunk(std::vector<uint64_t>& position, const std::vector<uint64_t>& first,
               const std::vector<uint64_t>& last) {
  size_t d = position.size();
  while (d > 0 && ++position[d - 1] > last[d - 1]) {
    position[d - 1] = first[d - 1];
    --d;
  }
  return d != 0;
}

// A filter mask that skips every filter.
constexpr uint32_t kAllFiltersSkipped = ~uint32_t{0};

// elementSize x the product of `extents`, or false when it wraps.
bool byteCount(uint64_t elementSize, const std::vector<uint64_t>& extents, uint64_t& bytes) {
  bytes = elementSize;
  for (uint64_t extent : extents) {
    if (extent != 0 && bytes > UINT64_MAX / extent) return false;
    bytes *= extent;
  }
  return true;
}

// Virtual datasets whose sources are virtual datasets in turn are followed
// this many levels deep; a deeper chain (or a cycle) is refused.
constexpr int kMaxVirtualDepth = 4;

// Pairs of pieces of one virtual box compared for overlap, at most.
constexpr uint64_t kMaxOverlapTests = uint64_t{1} << 24;

uint64_t elementsOf(const std::vector<uint64_t>& extents) {
  return std::accumulate(extents.begin(), extents.end(), uint64_t{1},
                         [](uint64_t product, uint64_t extent) { return product * extent; });
}

std::string typeText(const StoredType& type, uint64_t size, int typeId) {
  std::string kind;
  switch (type.kind) {
    case StoredType::Kind::kUnsigned:
      kind = "unsigned integer";
      break;
    case StoredType::Kind::kSigned:
      kind = "signed integer";
      break;
    case StoredType::Kind::kFloat:
      kind = "float";
      break;
    default:
      return "datatype class " + std::to_string(typeId) + " of " + decimal(size) + " bytes";
  }
  return decimal(size) + "-byte " + (type.bigEndian ? "big-endian " : "little-endian ") +
         (type.enumeration ? "enumeration over " : "") + kind;
}

// Checks that the pieces of a box of `count` elements cover no element
// twice (pieces that overlap are Unsupported) and some of it: a box that no
// piece covers is NotFound (it holds nothing but the fill value, which is
// never served as data). Returns whether they cover all of it; the rest
// reads as the fill value.
bool checkCover(const std::vector<SourcePiece>& pieces, const std::vector<uint64_t>& count) {
  const uint64_t total = elementsOf(count);
  uint64_t covered = 0;
  for (const SourcePiece& piece : pieces) covered += elementsOf(piece.count);
  const size_t rank = count.size();
  // Pieces in order of their first index in dimension 0; only pieces whose
  // ranges there meet can overlap.
  std::vector<size_t> order(pieces.size());
  std::iota(order.begin(), order.end(), size_t{0});
  if (rank > 0) {
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return pieces[a].offset[0] < pieces[b].offset[0]; });
  }
  uint64_t tests = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    const SourcePiece& a = pieces[order[i]];
    for (size_t j = i + 1; j < order.size(); ++j) {
      const SourcePiece& b = pieces[order[j]];
      if (rank > 0 && b.offset[0] >= a.offset[0] + a.count[0]) break;
      if (++tests > kMaxOverlapTests) {
        throw Unsupported("VDS box of " + decimal(pieces.size()) +
                          " pieces too many to check for overlapping mappings");
      }
      bool meet = true;
      for (size_t d = 0; meet && d < rank; ++d) {
        meet = a.offset[d] < b.offset[d] + b.count[d] && b.offset[d] < a.offset[d] + a.count[d];
      }
      if (meet) {
        throw Unsupported("VDS mappings " + decimal(a.mapping) + " and " + decimal(b.mapping) +
                          " overlap in the box read: overlapping mappings not supported");
      }
    }
  }
  if (covered == 0) {
    throw NotFound("VDS box of " + joined(count, " x ") + " elements: " + decimal(total - covered) +
                   " of them mapped to no source dataset");
  }
  return covered == total;
}

// Fills `out` with `elements` copies of `value`.
void fillWith(const std::vector<char>& value, uint64_t elements, char* out) {
  if (std::all_of(value.begin(), value.end(), [](char c) { return c == 0; })) {
    std::memset(out, 0, elements * value.size());
    return;
  }
  for (uint64_t i = 0; i < elements; ++i)
    std::memcpy(out + i * value.size(), value.data(), value.size());
}

// Virtual datasets opened to learn their sources' extents, on this thread,
// one inside the other: a source that leads back to the dataset being opened
// would otherwise open it again without end.
thread_local int extentProbes = 0;

}  // namespace

Dataset::Dataset() = default;

namespace {

// What is wrong with a data file whose dataset `path` could not be opened
// (DataFileFailure::trouble): the open's own reason, a file cut short, the
// dataset missing inside it, or the reader's message.
std::string dataFileTrouble(const std::exception& error, const std::string& path) {
  if (const auto* unreadable = dynamic_cast<const UnreadableFile*>(&error)) {
    return unreadable->reason();
  }
  if (dynamic_cast<const BeyondFileEnd*>(&error) != nullptr) {
    return cutShort(error.what());
  }
  if (dynamic_cast<const NotFound*>(&error) != nullptr) {
    return "no dataset " + printableName(path) + " in it (" + error.what() + ")";
  }
  return error.what();
}

}  // namespace

H5ObjectHeader Dataset::resolveObject(H5File& file, const std::string& path,
                                      std::string* linkedName) {
  return resolveThroughLinks(
      file, path,
      [](const std::string& firstLinked) {
        return DataFileFailure(firstLinked, tooManyExternalLinks());
      },
      [](const std::string& linkedFile, const std::string& rest, const std::exception& error) {
        std::throw_with_nested(DataFileFailure(linkedFile, dataFileTrouble(error, rest)));
      },
      linkedName);
}

bool Dataset::exists(const H5File& holding, const std::string& path) {
  H5File file = holding.reopened();
  try {
    resolveObject(file, path);
    return true;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const NotFound& failure) {
    // A linked file that is there but cannot be read is there (so is a cycle
    // of links); one that is not there, and a name not there, are not.
    try {
      std::rethrow_if_nested(failure);
    } catch (const UnreadableFile& unreadable) {
      return unreadable.errorNumber() != ENOENT && unreadable.errorNumber() != ENOTDIR;
    } catch (const NotFound&) {
      return false;
    } catch (...) {
      return true;
    }
    return dynamic_cast<const DataFileFailure*>(&failure) != nullptr;
  } catch (const std::exception&) {
    return true;
  }
}

Dataset::Dataset(const H5File& holding, const std::string& path) : file(holding.reopened()) {
  try {
    header = resolveObject(file, path, &linked);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const DataFileFailure&) {
    throw;
  } catch (const std::exception& error) {
    // Every failure counts as "no such dataset" for the caller, with the same
    // message; the failure itself (Damaged, Unsupported, ...) stays nested
    // inside for whoever wants it (std::rethrow_if_nested). A name not found
    // is named by the message; any other failure is told apart, so that it
    // can be said with the path whose resolution met it (a soft-link cycle,
    // a damaged group).
    const bool nameMissing = dynamic_cast<const NotFound*>(&error) != nullptr;
    std::throw_with_nested(UnresolvedPath(path, error.what(), nameMissing));
  }
  readDescriptionMessages();
}

void Dataset::readDescriptionMessages() {
  std::optional<H5HeaderMessage> layoutMessage;
  std::optional<H5HeaderMessage> fillValueMessage;
  for (int i = 0; i < header.numberOfMessages(); ++i) {
    H5HeaderMessage message = header.headerMessage(i);
    switch (message.type) {
      case MessageType::kDataspace: {
        H5DataspaceMsg dataspace(message, message.size);
        dimensions.clear();
        maxDimensions.clear();
        nullDataspace = dataspace.isNull();
        for (uint64_t j = 0; j < dataspace.rank(); ++j) {
          dimensions.push_back(dataspace.dim(j));
          maxDimensions.push_back(dataspace.maxDims() ? dataspace.maxDim(j) : dataspace.dim(j));
        }
        break;
      }
      case MessageType::kDatatype: {
        H5DatatypeMsg datatype(message);
        elementSize = datatype.dataSize();
        typeId = datatype.typeId();
        signedType = datatype.isSigned();
        variableLengthString = h5toxds::isVariableLengthString(datatype);
        numberType = datatype.storedType();
        // An integer of reduced precision or at a bit offset is read as the
        // ordinary integer of its element's size, its value taken out as
        // it is read.
        if (!numberType.isNumber() && datatype.integerBits().valid()) {
          numberType = datatype.containerType();
          valueBits = datatype.integerBits();
        }
        break;
      }
      case MessageType::kDataLayout:
        // A virtual layout is a class of its own: its mappings, not storage.
        if (H5VirtualLayout::isVirtual(message)) {
          mappings = H5VirtualLayout(message, message.size).mappings();
          checkSourceNames(mappings);
          virtualDataset = true;
        } else {
          // Read with the dataspace, which may come later in the header.
          layoutMessage = message;
        }
        break;
      case MessageType::kFillValueOld:
        // The newer message, where both are there, is the one libhdf5 reads.
        if (!fillValueMessage) fillValueMessage = message;
        break;
      case MessageType::kFillValue:
        fillValueMessage = message;
        break;
      case MessageType::kFilterPipeline: {
        H5FilterMsg filters(message, message.size);
        pipeline.clear();
        for (int j = 0; j < filters.nFilters(); ++j) {
          pipeline.push_back(
              FilterDescription{filters.filterId(j), filters.filterName(j), filters.clientData(j)});
        }
        filterId = pipeline.size() == 1 ? pipeline[0].id : -1;
        break;
      }
      default:
        break;
    }
  }
  decoding = std::make_shared<const ChunkPipeline>(pipeline);
  if (!virtualDataset) {
    if (layoutMessage) {
      layout = H5DataLayoutMsg(*layoutMessage, layoutMessage->size, dimensions, maxDimensions);
    } else {
      layout.setDataspace(dimensions, maxDimensions);
    }
    // A chunk's bytes, once: a shape that cannot be read from is refused by
    // each read, as chunkBytes() finds it.
    if (layout.isChunked()) {
      try {
        wholeChunkBytes = chunkBytes();
      } catch (const Damaged&) {
        wholeChunkBytes = 0;
      }
    }
    return;
  }
  // What parts of a box that no mapping covers read as: the dataset's fill
  // value, zeros where it is undefined or there is none.
  fillValue.assign(elementSize, 0);
  if (fillValueMessage) {
    std::optional<std::vector<char>> value = H5FillValueMsg(*fillValueMessage).element(elementSize);
    if (value) fillValue = *value;
  }
  // An unlimited virtual dataset stores the extent it was created with; its
  // extent is what its mappings reach over the source files there now.
  if (std::find(maxDimensions.begin(), maxDimensions.end(), kUnlimitedDimension) !=
      maxDimensions.end()) {
    const auto available = [&](const std::string& name, const std::string&) {
      if (name == ".") return true;
      struct stat status;
      return stat(sourceFileName(name).c_str(), &status) == 0 && S_ISREG(status.st_mode);
    };
    // A source's extent, looked at quietly: one that cannot be opened
    // reaches no frame, as in libhdf5.
    const auto sourceExtent = [&](const std::string& name,
                                  const std::string& path) -> std::optional<std::vector<uint64_t>> {
      if (extentProbes >= kMaxVirtualDepth) return std::nullopt;
      ++extentProbes;
      try {
        const H5File holding = name == "." ? file : openLinked(file, name);
        std::vector<uint64_t> extent = Dataset(holding, path).dim();
        --extentProbes;
        return extent;
      } catch (const std::bad_alloc&) {
        --extentProbes;
        throw;
      } catch (const std::exception&) {
        --extentProbes;
        return std::nullopt;
      }
    };
    dimensions = unlimitedExtent(mappings, dimensions, available, sourceExtent);
  }
  checkVirtualBounds(mappings, dimensions);
}

std::string Dataset::sourceFileName(const std::string& name) const {
  if (name == ".") return file.fileName();
  if (!name.empty() && name[0] == '/') return name;
  // The first folder that holds it, as a source file is opened.
  for (const std::string& folder : file.linkDirectories()) {
    struct stat status;
    if (stat((folder + "/" + name).c_str(), &status) == 0) return folder + "/" + name;
  }
  return file.linkDirectories().front() + "/" + name;
}

Dataset Dataset::sourceOf(const SourcePiece& piece) const {
  H5File holding = file;
  if (piece.sourceFile != ".") {
    // Failed as a file an external link leads to: the failure names the
    // source file as the mapping stores it.
    try {
      holding = openLinked(file, piece.sourceFile);
      Dataset source(holding, piece.sourceDataset);
      return checkedSource(std::move(source), piece);
    } catch (const DataFileFailure&) {
      throw;
    } catch (const NotFound& error) {
      const std::exception* cause = &error;
      try {
        std::rethrow_if_nested(error);
      } catch (const std::exception& inner) {
        cause = &inner;
      } catch (...) {
      }
      std::throw_with_nested(
          DataFileFailure(piece.sourceFile, dataFileTrouble(*cause, piece.sourceDataset)));
    }
  }
  return checkedSource(Dataset(holding, piece.sourceDataset), piece);
}

Dataset Dataset::checkedSource(Dataset source, const SourcePiece& piece) const {
  source.virtualDepth = virtualDepth + 1;
  if (source.virtualDataset && source.virtualDepth > kMaxVirtualDepth) {
    throw Unsupported("VDS source " + printableName(piece.sourceFile) + " " +
                      printableName(piece.sourceDataset) + " is a virtual dataset " +
                      std::to_string(source.virtualDepth) +
                      " levels deep: virtual datasets are followed " +
                      std::to_string(kMaxVirtualDepth) + " levels deep");
  }
  // Numbers of another type are converted to this one's, as libhdf5 does.
  const bool converted = source.numberType != numberType &&
                         SourceConversion::converts(source.numberType, numberType) &&
                         source.elementSize == source.numberType.size &&
                         elementSize == numberType.size;
  if (!converted && (source.numberType != numberType || source.elementSize != elementSize ||
                     source.typeId != typeId)) {
    throw Unsupported("VDS source " + printableName(piece.sourceFile) + " " +
                      printableName(piece.sourceDataset) + " of " +
                      typeText(source.numberType, source.elementSize, source.typeId) +
                      " under a virtual dataset of " + typeText(numberType, elementSize, typeId) +
                      " not supported");
  }
  return source;
}

std::optional<int64_t> Dataset::integerAttribute(const std::string& name) const {
  const std::optional<H5AttributeMsg> attribute = ObjectAttributes::find(header, name);
  if (!attribute) return std::nullopt;
  return attribute->integerValue();
}

bool Dataset::prepareForThreads() {
  if (virtualDataset) return false;
  if (!layout.isChunked()) return layout.layoutClass() == LayoutClass::kContiguous;
  return layout.keepChunkTable();
}

uint64_t Dataset::chunkDataSize() const {
  uint64_t size = elementSize;
  for (uint64_t extent : layout.isChunked() ? layout.chunkShape() : dimensions) size *= extent;
  return size;
}

uint64_t Dataset::storedChunkBytes(const std::vector<uint64_t>& origin) const {
  return layout.rawData(elementSize, origin).size;
}

uint64_t Dataset::chunkBytes() const {
  if (wholeChunkBytes != 0) return wholeChunkBytes;
  const std::vector<uint64_t>& shape = layout.chunkShape();
  uint64_t bytes = 0;
  if (shape.size() != dimensions.size()) {
    throw Damaged("damaged data: chunks of rank " + decimal(shape.size()) +
                  " in a dataset of rank " + decimal(dimensions.size()));
  }
  if (std::find(shape.begin(), shape.end(), 0) != shape.end() ||
      !byteCount(elementSize, shape, bytes)) {
    throw Damaged("damaged data: chunk shape " + joined(shape, " x ") + " of " +
                  decimal(elementSize) + "-byte elements");
  }
  return bytes;
}

H5DataLayoutMsg::StoredData Dataset::storedChunk(const std::vector<uint64_t>& origin,
                                                 uint32_t& mask) const {
  const H5DataLayoutMsg::StoredData data = layout.rawData(elementSize, origin);
  mask = data.filterMask;
  if (layout.partialEdgeChunksUnfiltered()) {
    const std::vector<uint64_t>& shape = layout.chunkShape();
    for (size_t d = 0; d < origin.size() && d < shape.size() && d < dimensions.size(); ++d) {
      if (origin[d] + shape[d] > dimensions[d]) mask = kAllFiltersSkipped;
    }
  }
  return data;
}

const char* Dataset::storedBytes(const std::vector<uint64_t>& origin,
                                 const H5DataLayoutMsg::StoredData& data, const ChunkKey& key,
                                 std::unique_ptr<char[]>& own) const {
  // The stored size comes from the chunk index: no more than the file holds.
  if (data.size > file.fileSize()) {
    throw Damaged("damaged data: chunk at " + joined(origin, ",") + " of " + decimal(data.size) +
                  " stored bytes in a file of " + decimal(file.fileSize()));
  }
  // Read once, straight from the file, into the thread's memo of stored
  // chunks (chunks too large for it into room of the call's own).
  ChunkMemo& memo = ChunkMemo::ofThisThread(ChunkMemo::Use::kStored);
  if (const char* kept = memo.find(key, data.size)) return kept;
  char* room = memo.room(data.size);
  if (!room) {
    own.reset(new char[data.size]);
    room = own.get();
  }
  file.readStored(data.address, data.size, room);
  if (room != own.get()) memo.hold(key, data.size);
  return room;
}

void Dataset::requireWholeUnfiltered(const std::vector<uint64_t>& origin,
                                     const H5DataLayoutMsg::StoredData& data, uint64_t bytes) {
  if (data.size != bytes) {
    throw Damaged("damaged data: unfiltered chunk at " + joined(origin, ",") + " stores " +
                  decimal(data.size) + " bytes, the chunk holds " + decimal(bytes));
  }
}

void Dataset::readChunk(const std::vector<uint64_t>& origin, const ChunkPipeline& chunkPipeline,
                        char* out, uint64_t bytes, const DecodeProgress& progress) const {
  uint32_t mask = 0;
  const H5DataLayoutMsg::StoredData data = storedChunk(origin, mask);
  readChunkFound(origin, data, mask, chunkPipeline, out, bytes, progress);
}

void Dataset::readChunkFound(const std::vector<uint64_t>& origin,
                             const H5DataLayoutMsg::StoredData& data, uint32_t mask,
                             const ChunkPipeline& chunkPipeline, char* out, uint64_t bytes,
                             const DecodeProgress& progress) const {
  if (chunkPipeline.skipsAll(mask)) {
    requireWholeUnfiltered(origin, data, bytes);
    file.readStored(data.address, bytes, out);
    progress(bytes);
    return;
  }
  const ChunkKey key{file.identity(), data.address, data.size, mask, bytes};
  std::unique_ptr<char[]> own;
  const char* stored = storedBytes(origin, data, key, own);
  chunkPipeline.decode(stored, data.size, mask, out, bytes, progress);
}

const char* Dataset::decodedChunk(const std::vector<uint64_t>& origin,
                                  const H5DataLayoutMsg::StoredData& data, uint32_t mask,
                                  const ChunkPipeline& chunkPipeline, uint64_t bytes,
                                  std::unique_ptr<char[]>& own) const {
  const ChunkKey key{file.identity(), data.address, data.size, mask, bytes};
  ChunkMemo& memo = ChunkMemo::ofThisThread(ChunkMemo::Use::kDecoded);
  if (const char* kept = memo.find(key, bytes)) return kept;
  char* room = memo.room(bytes);
  if (!room) {
    own.reset(new char[bytes]);
    room = own.get();
  }
  readChunkFound(origin, data, mask, chunkPipeline, room, bytes, {});
  if (room != own.get()) memo.hold(key, bytes);
  return room;
}

void Dataset::readChunkPart(const std::vector<uint64_t>& origin, const ChunkPipeline& chunkPipeline,
                            uint64_t bytes, uint64_t from, uint64_t to, char* out) const {
  uint32_t mask = 0;
  const H5DataLayoutMsg::StoredData data = storedChunk(origin, mask);
  if (chunkPipeline.skipsAll(mask)) {
    requireWholeUnfiltered(origin, data, bytes);
    file.readStored(data.address + from, to - from, out);
    return;
  }
  if (chunkPipeline.decodesRange(mask)) {
    const ChunkKey key{file.identity(), data.address, data.size, mask, bytes};
    std::unique_ptr<char[]> own;
    const char* stored = storedBytes(origin, data, key, own);
    chunkPipeline.decodeRange(stored, data.size, mask, bytes, from, to, out);
    return;
  }
  std::unique_ptr<char[]> own;
  const char* chunk = decodedChunk(origin, data, mask, chunkPipeline, bytes, own);
  std::memcpy(out, chunk + from, to - from);
}

void Dataset::read(char* out, uint64_t outSize, const std::vector<uint64_t>& chunkOffset,
                   const DecodeProgress& progress) const {
  uint64_t n = chunkDataSize();
  if (n > outSize) {
    throw Unsupported("cannot read " + std::to_string(n) + " bytes into a buffer of " +
                      std::to_string(outSize) + " bytes");
  }
  if (!layout.isChunked()) {
    readRegion(std::vector<uint64_t>(dimensions.size(), 0), dimensions, out, outSize, progress);
    return;
  }
  const ChunkPipeline& chunkPipeline = *decoding;
  ValueNormaliser values(valueBits, out, progress);
  readChunk(chunkOffset, chunkPipeline, out, n, values.progress());
  values.finish(n);
}

void Dataset::readRegion(const std::vector<uint64_t>& start, const std::vector<uint64_t>& count,
                         char* out, uint64_t outSize, const DecodeProgress& progress) const {
  if (nullDataspace) throw Unsupported("a dataset of a null dataspace holds no elements to read");
  const size_t rank = dimensions.size();
  if (start.size() != rank || count.size() != rank) {
    throw Unsupported("cannot read a region of rank " + decimal(start.size()) + " (" +
                      decimal(count.size()) + " counts) from a dataset of rank " + decimal(rank));
  }
  for (size_t d = 0; d < rank; ++d) {
    if (start[d] > dimensions[d] || count[d] > dimensions[d] - start[d]) {
      throw NotFound("region of " + joined(count, " x ") + " elements at " + joined(start, ",") +
                     " lies outside the dataset's " + joined(dimensions, " x ") + " elements");
    }
  }
  uint64_t boxBytes = 0;
  if (!byteCount(elementSize, count, boxBytes)) {
    throw Unsupported("cannot read a region of " + joined(count, " x ") + " elements of " +
                      decimal(elementSize) + " bytes: its size exceeds 64 bits");
  }
  if (boxBytes > outSize) {
    throw Unsupported("cannot read " + decimal(boxBytes) + " bytes into a buffer of " +
                      decimal(outSize) + " bytes");
  }
  if (boxBytes == 0) return;
  if (virtualDataset) {
    readVirtualRegion(start, count, boxBytes, out, progress);
    return;
  }
  // A virtual dataset's values are its sources', each normalised by its
  // own type.
  ValueNormaliser values(valueBits, out, progress);
  if (layout.isChunked()) {
    readChunkedRegion(start, count, boxBytes, out, values.progress());
  } else {
    readStoredRegion(start, count, out);
    values.progress()(boxBytes);
  }
  values.finish(boxBytes);
}

void Dataset::readChunkedRegion(const std::vector<uint64_t>& start,
                                const std::vector<uint64_t>& count, uint64_t boxBytes, char* out,
                                const DecodeProgress& progress) const {
  const uint64_t bytes = chunkBytes();
  const std::vector<uint64_t>& shape = layout.chunkShape();
  const ChunkPipeline& chunkPipeline = *decoding;
  if (spansWholeChunks(0, start, count, shape)) {
    readChunk(start, chunkPipeline, out, bytes, progress);
    return;
  }
  refuseScratchFor(shape, bytes, boxBytes);
  // A box of whole rows of one chunk (every dimension but the first covered
  // in full: frames of a chunk of several) is one stretch of the chunk's
  // bytes, and of the box's.
  if (start[0] / shape[0] == (start[0] + count[0] - 1) / shape[0] &&
      spansWholeChunks(1, start, count, shape)) {
    readRowsOfOneChunk(start, shape, bytes, boxBytes, chunkPipeline, out);
  } else {
    readChunkByChunk(start, count, shape, bytes, chunkPipeline, out);
  }
  progress(boxBytes);
}

void Dataset::readRowsOfOneChunk(const std::vector<uint64_t>& start,
                                 const std::vector<uint64_t>& shape, uint64_t chunkBytes,
                                 uint64_t boxBytes, const ChunkPipeline& chunkPipeline,
                                 char* out) const {
  std::vector<uint64_t> origin(shape.size());
  for (size_t d = 0; d < shape.size(); ++d) origin[d] = start[d] / shape[d] * shape[d];
  const uint64_t row = chunkBytes / shape[0];
  const uint64_t from = (start[0] - origin[0]) * row;
  readChunkPart(origin, chunkPipeline, chunkBytes, from, from + boxBytes, out);
}

void Dataset::readChunkByChunk(const std::vector<uint64_t>& start,
                               const std::vector<uint64_t>& count,
                               const std::vector<uint64_t>& shape, uint64_t chunkBytes,
                               const ChunkPipeline& chunkPipeline, char* out) const {
  const size_t rank = shape.size();
  std::vector<uint64_t> end(rank), first(rank), last(rank);
  for (size_t d = 0; d < rank; ++d) {
    end[d] = start[d] + count[d];
    first[d] = start[d] / shape[d];
    last[d] = (end[d] - 1) / shape[d];
  }
  std::vector<uint64_t> position = first, origin(rank), lo(rank), hi(rank);
  do {
    for (size_t d = 0; d < rank; ++d) {
      origin[d] = position[d] * shape[d];
      lo[d] = std::max(start[d], origin[d]);
      hi[d] = std::min(end[d], origin[d] + shape[d]);
    }
    uint32_t mask = 0;
    const H5DataLayoutMsg::StoredData data = storedChunk(origin, mask);
    std::unique_ptr<char[]> own;
    const char* chunk = decodedChunk(origin, data, mask, chunkPipeline, chunkBytes, own);
    forEachRun(lo, hi, ArrayPlacement{origin, shape}, ArrayPlacement{start, count},
               [&](uint64_t from, uint64_t to, uint64_t elements) {
                 std::memcpy(out + to * elementSize, chunk + from * elementSize,
                             elements * elementSize);
               });
  } while (nextChunk(position, first, last));
}

void Dataset::readStoredRegion(const std::vector<uint64_t>& start,
                               const std::vector<uint64_t>& count, char* out) const {
  const H5DataLayoutMsg::StoredData data = layout.rawData(elementSize, {});
  uint64_t total = 0;
  if (!byteCount(elementSize, dimensions, total) || data.size != total) {
    throw Damaged("damaged data: storage of " + decimal(data.size) + " bytes for " +
                  joined(dimensions, " x ") + " elements of " + decimal(elementSize) + " bytes");
  }
  const std::vector<uint64_t> origin(dimensions.size(), 0);
  std::vector<uint64_t> end(start.size());
  for (size_t d = 0; d < start.size(); ++d) end[d] = start[d] + count[d];
  forEachRun(start, end, ArrayPlacement{origin, dimensions}, ArrayPlacement{start, count},
             [&](uint64_t from, uint64_t to, uint64_t elements) {
               file.readStored(data.address + from * elementSize, elements * elementSize,
                               out + to * elementSize);
             });
}

void Dataset::readVirtualRegion(const std::vector<uint64_t>& start,
                                const std::vector<uint64_t>& count, uint64_t boxBytes, char* out,
                                const DecodeProgress& progress) const {
  // Mappings over points or blocks from a whole source need its extent.
  const SourceExtent sourceExtent = [this](const std::string& name, const std::string& path) {
    SourcePiece named;
    named.sourceFile = name;
    named.sourceDataset = path;
    return sourceOf(named).dim();
  };
  std::vector<SourcePiece> pieces = piecesOf(mappings, start, count, dimensions, sourceExtent);
  if (!checkCover(pieces, count)) fillWith(fillValue, elementsOf(count), out);
  // Pieces of one source one after the other (a strided mapping) share its
  // open.
  std::unique_ptr<Dataset> source;
  std::string sourceFile, sourceDataset;
  std::optional<SourceConversion> conversion;
  for (SourcePiece& piece : pieces) {
    if (!source || piece.sourceFile != sourceFile || piece.sourceDataset != sourceDataset) {
      source.reset(new Dataset(sourceOf(piece)));
      sourceFile = piece.sourceFile;
      sourceDataset = piece.sourceDataset;
      conversion.reset();
      if (source->numberType != numberType) conversion.emplace(source->numberType, numberType);
    }
    fitToSource(piece, source->dim());
    const uint64_t elements = elementsOf(piece.count);
    const uint64_t pieceBytes = elementSize * elements;
    if (conversion) {
      // Read in the source's type, then converted into this one's.
      // Room kept for the thread's next frame, but in a virtual dataset that
      // is itself a source, whose reader above holds that room.
      const uint64_t sourceBytes = source->elementSize * elements;
      std::optional<CallBuffer> kept;
      std::unique_ptr<char[]> own;
      char* stored = nullptr;
      if (virtualDepth == 0) {
        kept.emplace(BufferUse::kVirtualSource, sourceBytes);
        stored = kept->get();
      } else {
        own.reset(new char[sourceBytes]);
        stored = own.get();
      }
      source->readRegion(piece.sourceStart, piece.sourceCount, stored, sourceBytes);
      if (pieceBytes == boxBytes) {
        conversion->convert(stored, elements, out);
        progress(boxBytes);
        return;
      }
      std::unique_ptr<char[]> buffer(new char[pieceBytes]);
      conversion->convert(stored, elements, buffer.get());
      placePiece(piece, count, buffer.get(), out);
      continue;
    }
    if (pieceBytes == boxBytes) {
      // The whole box (the pieces cover it once): straight into `out`.
      source->readRegion(piece.sourceStart, piece.sourceCount, out, boxBytes, progress);
      return;
    }
    std::unique_ptr<char[]> buffer(new char[pieceBytes]);
    source->readRegion(piece.sourceStart, piece.sourceCount, buffer.get(), pieceBytes);
    placePiece(piece, count, buffer.get(), out);
  }
  progress(boxBytes);
}

void Dataset::placePiece(const SourcePiece& piece, const std::vector<uint64_t>& count,
                         const char* buffer, char* out) const {
  const std::vector<uint64_t> origin(count.size(), 0);
  std::vector<uint64_t> end(count.size());
  for (size_t d = 0; d < count.size(); ++d) end[d] = piece.offset[d] + piece.count[d];
  forEachRun(piece.offset, end, ArrayPlacement{piece.offset, piece.count},
             ArrayPlacement{origin, count}, [&](uint64_t from, uint64_t to, uint64_t elements) {
               std::memcpy(out + to * elementSize, buffer + from * elementSize,
                           elements * elementSize);
             });
}

}  // namespace h5toxds
