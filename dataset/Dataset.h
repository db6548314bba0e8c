// An HDF5 dataset opened by path in an open file, following external links
// into other files, with its description and its read operation. A virtual
// dataset reads each box from the source datasets its mappings name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dataset/ChunkMemo.h"
#include "dataset/ChunkPipeline.h"
#include "dataset/DecodeProgress.h"
#include "dataset/H5File.h"
#include "reader/objects/FilterDescription.h"
#include "reader/objects/H5DataLayoutMsg.h"
#include "reader/objects/H5ObjectHeader.h"
#include "reader/objects/IntegerBits.h"
#include "reader/objects/StoredType.h"
#include "reader/objects/VirtualPieces.h"

namespace h5toxds {

class Dataset {
 public:
  Dataset();
  // Opens the dataset at `path` in `file`, and writes nothing. A failure
  // inside a file reached through an external link is raised as
  // DataFileFailure (dataset/DatasetErrors.h), which names the file as the
  // link stores it and what is wrong: the system's message ("No such file or
  // directory"), "not a regular file", "not an HDF5 file", "cut short
  // (...)", "no dataset /path in it (...)", "external links lead on through
  // more than 16 files (a cycle of links)", or the reader's message. Every
  // other failure to find it is raised as UnresolvedPath with the failure's
  // message, the failure itself nested inside it. Both are NotFound. Running
  // out of memory is raised as std::bad_alloc, never as NotFound.
  Dataset(const H5File& file, const std::string& path);

  // Whether `path` leads to an object in `file`, external links followed,
  // looked at quietly: false where a name, a group or a linked file
  // along it is not there; true for an object that is there, also one that
  // cannot be read (its own open says why).
  static bool exists(const H5File& file, const std::string& path);

  int dataTypeId() const { return typeId; }
  // Whether the elements are variable-length strings (read by
  // readVariableLengthString).
  bool isVariableLengthString() const { return variableLengthString; }
  uint64_t dataSize() const { return elementSize; }
  bool isSigned() const { return signedType; }
  // The stored numbers' type (kind kOther for every type not read by value).
  StoredType storedType() const { return numberType; }
  // Where an integer's value lies in its element; ordinary (or of size 0)
  // for every type but an integer of reduced precision or at a bit offset,
  // which every read delivers as the ordinary integer of storedType().
  const IntegerBits& integerBits() const { return valueBits; }
  const std::vector<uint64_t>& dim() const { return dimensions; }
  // A null dataspace: no elements, and no dimensions (dim() is empty as for
  // a scalar, which holds one).
  bool isNull() const { return nullDataspace; }
  // The maximum dimensions the dataspace stores (kUnlimitedDimension for an
  // unlimited one); the dimensions themselves when it stores none.
  const std::vector<uint64_t>& maxDim() const { return maxDimensions; }
  bool isChunked() const { return layout.isChunked(); }
  const std::vector<uint64_t>& chunkShape() const { return layout.chunkShape(); }
  int32_t filter() const { return filterId; }
  // The filters of the dataset's pipeline, in pipeline order.
  const std::vector<FilterDescription>& filters() const { return pipeline; }
  // The stored size of the chunk at `origin` (element coordinates of its
  // first element), as the chunk index records it.
  uint64_t storedChunkBytes(const std::vector<uint64_t>& origin) const;
  // A virtual dataset: its data are those of the source datasets its
  // mappings name; it is neither chunked nor stored.
  bool isVirtual() const { return virtualDataset; }
  // The file that holds the dataset's object header.
  const H5File& holdingFile() const { return file; }
  // That file's name as the external link that led to it stores it; empty
  // where the dataset is in the file it was opened from.
  const std::string& linkedFileName() const { return linked; }

  // The value of the dataset's scalar integer attribute `name` (see
  // H5AttributeMsg::integerValue), or nothing when it has no attribute of
  // that name; an attribute that is there but cannot be read as one integer
  // is raised (Unsupported, Damaged).
  std::optional<int64_t> integerAttribute(const std::string& name) const;

  // Reads now all that reading a region needs besides the stored data: the
  // chunk index, as a table of every chunk (H5ChunkTable). A dataset so
  // prepared reads nothing through its file's image any more, so a const
  // one may be read from many threads at once. False, and the dataset left
  // as it was, for a virtual dataset, compact data and a chunk grid too
  // large for a table; the index's errors are raised.
  bool prepareForThreads();

  // Bytes that `read` delivers: one chunk, or the whole unchunked dataset.
  uint64_t chunkDataSize() const;

  // Fills `out`, which holds `outSize` bytes, with the box of `count`
  // elements from `start` (one entry per dimension) of the dataset, in C
  // order: from every chunk the box touches, partial edge chunks cut to the
  // dataset's extent, or from contiguous or compact storage. A box that is
  // exactly one chunk is decoded straight into `out` and `progress` is told
  // how far it is final as decoding goes on; any other box is told once, when
  // all of it is in place. A box outside the dataset or a chunk never written
  // raises NotFound; a box larger than `outSize`, chunks far larger than the
  // box and filters not decoded here raise Unsupported.
  //
  // A box of a virtual dataset is read from its source datasets, each source
  // file opened anew (see readVirtualRegion). A box that is one source box
  // is read straight into `out`, `progress` told as for that source; any
  // other is told once, when all of it is in place.
  void readRegion(const std::vector<uint64_t>& start, const std::vector<uint64_t>& count, char* out,
                  uint64_t outSize, const DecodeProgress& progress = {}) const;

  // Fills `out`, which holds `outSize` bytes, with the dataset's data or with
  // the whole chunk at `chunkOffset` (element coordinates of its first
  // element). A chunkDataSize() above `outSize` is refused. `progress` is
  // told how far the output is final as decoding goes on.
  void read(char* out, uint64_t outSize, const std::vector<uint64_t>& chunkOffset,
            const DecodeProgress& progress = {}) const;

 private:
  // Dataspace, datatype, data layout and filter pipeline messages of the
  // dataset's object header.
  void readDescriptionMessages();
  // The chunk whose first element is at `origin`, `chunkBytes` bytes, into
  // `out` through `pipeline`.
  void readChunk(const std::vector<uint64_t>& origin, const ChunkPipeline& pipeline, char* out,
                 uint64_t chunkBytes, const DecodeProgress& progress) const;
  // The same for the chunk already looked up: stored as `data`, with the
  // filters of `mask` skipped.
  void readChunkFound(const std::vector<uint64_t>& origin, const H5DataLayoutMsg::StoredData& data,
                      uint32_t mask, const ChunkPipeline& pipeline, char* out, uint64_t chunkBytes,
                      const DecodeProgress& progress) const;
  // Refuses an unfiltered chunk whose stored size is not the chunk's.
  static void requireWholeUnfiltered(const std::vector<uint64_t>& origin,
                                     const H5DataLayoutMsg::StoredData& data, uint64_t chunkBytes);
  // Where the chunk at `origin` is stored, and into `mask` the filters
  // skipped for it (all of them for an edge chunk stored unfiltered).
  H5DataLayoutMsg::StoredData storedChunk(const std::vector<uint64_t>& origin,
                                          uint32_t& mask) const;
  // The stored bytes of the chunk `data` at `origin` (`key`), from the
  // thread's memo or read now (into `own` when too large to keep).
  const char* storedBytes(const std::vector<uint64_t>& origin,
                          const H5DataLayoutMsg::StoredData& data, const ChunkKey& key,
                          std::unique_ptr<char[]>& own) const;
  // The decoded chunk at `origin` (stored as `data`, `mask` skipped),
  // `chunkBytes` bytes, from the thread's memo or decoded now (into `own`
  // when too large to keep).
  const char* decodedChunk(const std::vector<uint64_t>& origin,
                           const H5DataLayoutMsg::StoredData& data, uint32_t mask,
                           const ChunkPipeline& pipeline, uint64_t chunkBytes,
                           std::unique_ptr<char[]>& own) const;
  // Bytes [from, to) of the chunk at `origin` into `out`: only the blocks
  // that hold them decoded where the pipeline decodes in part, else from
  // the decoded chunk.
  void readChunkPart(const std::vector<uint64_t>& origin, const ChunkPipeline& pipeline,
                     uint64_t chunkBytes, uint64_t from, uint64_t to, char* out) const;
  // The box of a chunked dataset, `boxBytes` bytes: one whole chunk decoded
  // straight into `out`, rows of one chunk as one stretch of its bytes, any
  // other box chunk by chunk.
  void readChunkedRegion(const std::vector<uint64_t>& start, const std::vector<uint64_t>& count,
                         uint64_t boxBytes, char* out, const DecodeProgress& progress) const;
  // The box at `start` of whole rows of one chunk of `shape` (every
  // dimension but the first covered in full), `boxBytes` bytes.
  void readRowsOfOneChunk(const std::vector<uint64_t>& start, const std::vector<uint64_t>& shape,
                          uint64_t chunkBytes, uint64_t boxBytes, const ChunkPipeline& pipeline,
                          char* out) const;
  // The box of `count` elements at `start` from each chunk of `shape` it
  // touches in turn, each decoded whole and its part copied into place.
  void readChunkByChunk(const std::vector<uint64_t>& start, const std::vector<uint64_t>& count,
                        const std::vector<uint64_t>& shape, uint64_t chunkBytes,
                        const ChunkPipeline& pipeline, char* out) const;
  void readStoredRegion(const std::vector<uint64_t>& start, const std::vector<uint64_t>& count,
                        char* out) const;
  // The box of a virtual dataset, `boxBytes` bytes, from its sources. Parts
  // of the box that no mapping covers read as the dataset's fill value, as
  // in libhdf5; a box that no mapping covers at all, a source file that is
  // not there and a source that does not hold its part raise NotFound: the
  // fill value is never served in place of data a mapping names. Mappings
  // that overlap in the box, sources of a type not converted to this one's
  // and sources virtual beyond kMaxVirtualDepth levels raise Unsupported.
  // Sources of another numeric type are read in theirs and converted to
  // this one's (SourceConversion); a source of the same type is read
  // straight into `out` as before.
  void readVirtualRegion(const std::vector<uint64_t>& start, const std::vector<uint64_t>& count,
                         uint64_t boxBytes, char* out, const DecodeProgress& progress) const;
  // The elements of `piece`, in row-major order in `buffer`, put in their
  // places in `out`, the box of `count` elements.
  void placePiece(const SourcePiece& piece, const std::vector<uint64_t>& count, const char* buffer,
                  char* out) const;
  // The source dataset of `piece`, its failure to open raised as any
  // dataset's (a source file's failure as a data file's), its element
  // type checked against this one's: the same, or numbers converted to it.
  Dataset sourceOf(const SourcePiece& piece) const;
  Dataset checkedSource(Dataset source, const SourcePiece& piece) const;
  // Resolves `path` from `file` to its object header; `file` becomes the file
  // that holds it, external links followed (a failure past one raised as
  // NotFound naming the linked file).
  // `linkedName`, where given, is set to the name of the last external link
  // followed, as the link stores it.
  static H5ObjectHeader resolveObject(H5File& file, const std::string& path,
                                      std::string* linkedName = nullptr);
  // The file name of a mapping's source file: "." is the holding file's own
  // name; a relative name is taken from the first of the holding file's
  // link folders that holds it.
  std::string sourceFileName(const std::string& name) const;
  // Bytes of one chunk, from the layout's chunk shape (wholeChunkBytes, once
  // it is known); a shape that cannot be read from is Damaged.
  uint64_t chunkBytes() const;

  H5File file;
  std::string linked;
  H5ObjectHeader header;
  H5DataLayoutMsg layout;
  std::vector<uint64_t> dimensions;
  std::vector<uint64_t> maxDimensions;
  bool nullDataspace = false;
  int32_t filterId = -1;
  std::vector<FilterDescription> pipeline;
  // The pipeline's decoders, made once as the dataset is opened and shared
  // read-only by the dataset's copies and every thread that reads it.
  std::shared_ptr<const ChunkPipeline> decoding;
  // Bytes of one chunk, made once the layout is read; 0 where the chunk
  // shape is refused.
  uint64_t wholeChunkBytes = 0;
  uint64_t elementSize = 0;
  int32_t typeId = -1;
  bool signedType = false;
  bool variableLengthString = false;
  StoredType numberType;
  IntegerBits valueBits;
  bool virtualDataset = false;
  std::vector<VirtualMapping> mappings;
  // One element's fill value, in the dataset's type (zeros where undefined).
  std::vector<char> fillValue;
  // How many virtual datasets lead to this one as their source.
  int virtualDepth = 0;
};

}  // namespace h5toxds
