// A dataset's filter pipeline run backwards over the stored bytes of one
// chunk: the filters that the chunk's filter mask does not skip, from the
// last one listed to the first. The filters undone before the last decode
// stage by stage through buffers of the instance's own; the last one (the
// first filter listed) decodes straight into the output. The LZ4 and the
// bitshuffle filter tell the progress block by block as they go; the
// progress is told once more when the chunk is complete.
//
// Decoders are made when first needed and keep their contexts: one instance
// per read call, used by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dataset/DecodeProgress.h"
#include "dataset/filters/ChunkFilter.h"
#include "reader/objects/FilterDescription.h"

namespace h5toxds {

class CallBuffer;

class ChunkPipeline {
 public:
  // `filters` in pipeline order (first applied first); must outlive this.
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
              const DecodeProgress& progress = {});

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
  ChunkFilter& decoder(size_t i);
  char* stageBuffer(int which, uint64_t size);

  const std::vector<FilterDescription>& filters;
  std::vector<std::unique_ptr<ChunkFilter>> decoders;
  std::unique_ptr<CallBuffer> buffers[2];
  uint64_t bufferSizes[2] = {0, 0};
};

}  // namespace h5toxds
