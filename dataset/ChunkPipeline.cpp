#include "dataset/ChunkPipeline.h"

#include <algorithm>
#include <string>

#include "dataset/CallBuffers.h"
#include "dataset/filters/BitshuffleFilter.h"
#include "dataset/filters/FilterFactory.h"
#include "reader/bytes/ReaderError.h"

namespace h5toxds {

namespace {

// A chunk's filter mask has one bit per filter: the first 32 filters of a
// pipeline can be skipped, any further one always runs.
constexpr size_t kMaskBits = 32;

// The checksum a fletcher32 stage appends to the bytes it was given.
constexpr uint64_t kFletcher32Bytes = 4;

void requireWholeChunk(uint64_t decoded, uint64_t expected) {
  // A chunk that decodes to fewer bytes than the chunk holds would leave the
  // rest of the caller's buffer as it was.
  if (decoded != expected) {
    throw Damaged("damaged data: chunk decodes to " + std::to_string(decoded) + " bytes, " +
                  std::to_string(expected) + " expected");
  }
}

}  // namespace

ChunkPipeline::ChunkPipeline(const std::vector<FilterDescription>& stored)
    : filters(stored), decoders(stored.size()) {}

ChunkPipeline::~ChunkPipeline() = default;

bool ChunkPipeline::skips(uint32_t mask, size_t i) const {
  return i < kMaskBits && ((mask >> i) & 1u) != 0;
}

bool ChunkPipeline::skipsAll(uint32_t mask) const {
  for (size_t i = 0; i < filters.size(); ++i) {
    if (!skips(mask, i)) return false;
  }
  return true;
}

ChunkFilter& ChunkPipeline::decoder(size_t i) {
  if (!decoders[i]) decoders[i] = makeChunkFilter(filters[i]);
  return *decoders[i];
}

char* ChunkPipeline::stageBuffer(int which, uint64_t size) {
  if (bufferSizes[which] < size) {
    buffers[which] =
        std::make_unique<CallBuffer>(which == 0 ? BufferUse::kStageA : BufferUse::kStageB, size);
    bufferSizes[which] = size;
  }
  return buffers[which]->get();
}

void ChunkPipeline::decode(const char* in, uint64_t inSize, uint32_t mask, char* out,
                           uint64_t chunkBytes, const DecodeProgress& progress) {
  std::vector<size_t> applied;
  for (size_t i = 0; i < filters.size(); ++i) {
    if (!skips(mask, i)) applied.push_back(i);
  }
  if (applied.empty()) {
    requireWholeChunk(inSize, chunkBytes);
    std::copy(in, in + inSize, out);
    progress(chunkBytes);
    return;
  }
  // Each stage decodes into room for the larger of its input and the chunk,
  // and 4 bytes more for each fletcher32 checksum still to be taken off: a
  // fletcher32 stage may stand anywhere in the pipeline, its checksum then
  // covering the bytes as they are at its stage. The first filter of the
  // pipeline, undone last, gives the chunk itself: it writes it straight into
  // `out`, telling the progress as it goes where it can.
  uint64_t checksumBytes = 0;
  for (size_t i : applied) {
    if (filters[i].id == FilterId::kFletcher32) checksumBytes += kFletcher32Bytes;
  }
  const char* current = in;
  uint64_t currentSize = inSize;
  for (size_t k = applied.size(); k > 1; --k) {
    if (filters[applied[k - 1]].id == FilterId::kFletcher32) checksumBytes -= kFletcher32Bytes;
    const uint64_t capacity = std::max(currentSize, chunkBytes + checksumBytes);
    char* target = stageBuffer(static_cast<int>(k % 2), capacity);
    currentSize = decoder(applied[k - 1]).decode(current, currentSize, target, capacity);
    current = target;
  }
  currentSize =
      decoder(applied[0]).decodeWithProgress(current, currentSize, out, chunkBytes, progress);
  requireWholeChunk(currentSize, chunkBytes);
  progress(chunkBytes);
}

bool ChunkPipeline::decodesRange(uint32_t mask) const {
  const FilterDescription* only = nullptr;
  for (size_t i = 0; i < filters.size(); ++i) {
    if (skips(mask, i)) continue;
    if (only) return false;
    only = &filters[i];
  }
  return only && only->id == FilterId::kBitshuffle &&
         BitshuffleFilter::decodesRange(only->clientData);
}

void ChunkPipeline::decodeRange(const char* in, uint64_t inSize, uint32_t mask, uint64_t chunkBytes,
                                uint64_t from, uint64_t to, char* out) const {
  for (size_t i = 0; i < filters.size(); ++i) {
    if (skips(mask, i)) continue;
    BitshuffleFilter bitshuffle(filters[i].clientData);
    requireWholeChunk(bitshuffle.decodeRange(in, inSize, chunkBytes, from, to, out), chunkBytes);
    return;
  }
}

}  // namespace h5toxds
