// A dataset's filter pipeline run backwards over the stored bytes of one
// chunk: the filters that the chunk's filter mask does not skip, from the
// last one listed to the first. The filters undone before the last decode
// stage by stage through buffers of the instance's own; the last one (the
// first filter listed) decodes straight into the output. The LZ4 and the
// bitshuffle filter tell the progress block by block as they go; the
// progress is told once more when the chunk is complete.
//
// Made once for a dataset, when it is opened, with a decoder for each filter
// (a filter not decoded here, or client data its decoder refuses, is
// refused by the first chunk it is not skipped for), and immutable
// afterwards: any number of threads decode through one instance at once.
// What a decode changes is the calling thread's own: its stage buffers
// (CallBuffer) and the decoders' contexts (ThreadContext).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dataset/DecodeProgress.h"
#include "dataset/filters/ChunkFilter.h"
#include "reader/objects/FilterDescription.h"

namespace h5toxds {

class ChunkPipeline {
 public:
  // `filters` in pipeline order (first applied first), copied.
  explicit ChunkPipeline(const std::vector<FilterDescription>& filters);
  ~ChunkPipeline();

  // True when `mask` skips every filter: the chunk is stored as it is.
  bool skipsAll(uint32_t mask) const;

  // Decodes the `inSize` stored bytes at `in` of a chunk whose filter mask is
  // `mask` into `out`, which receives the chunk's `chunkBytes` bytes. Raises
  // Damaged when the chunk decodes to any other size, Unsupported naming a
  // filter not decoded here, and the decoders' own errors. After an error
  // `out` may hold part of the chunk.
  void decode(const char* in, uint64_t inSize, uint32_t mask, char* out, uint64_t chunkBytes,
              const DecodeProgress& progress = {}) const;

  // True when a chunk with filter mask `mask` can be decoded in part
  // (decodeRange): through bitshuffle in its LZ4 mode alone, whose blocks
  // are found by their stored sizes.
  bool decodesRange(uint32_t mask) const;
  // Bytes [from, to) of the chunk, decoded into `out` (to - from bytes);
  // only where decodesRange(mask). The chunk's header must give
  // `chunkBytes`, else Damaged.
  void decodeRange(const char* in, uint64_t inSize, uint32_t mask, uint64_t chunkBytes,
                   uint64_t from, uint64_t to, char* out) const;

 private:
  bool skips(uint32_t mask, size_t i) const;
  // The decoder of filter `i`; raises its refusal where it has none.
  const ChunkFilter& decoder(size_t i) const;

  const std::vector<FilterDescription> filters;
  // Null for a filter refused (decoder() raises why).
  std::vector<std::unique_ptr<const ChunkFilter>> decoders;
};

}  // namespace h5toxds
