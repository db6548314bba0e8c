#include "dataset/ChunkPipeline.h"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include "dataset/CallBuffers.h"
#include "dataset/filters/BitshuffleFilter.h"
#include "dataset/filters/FilterFactory.h"
#include "dataset/filters/FilterId.h"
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

// A stage buffer of the calling thread's, grown as the stages need.
struct Stage {
  BufferUse use;
  std::optional<CallBuffer> buffer;
  uint64_t size = 0;

  char* atLeast(uint64_t needed) {
    if (!buffer || size < needed) {
      buffer.emplace(use, needed);
      size = needed;
    }
    return buffer->get();
  }
};

}  // namespace

ChunkPipeline::ChunkPipeline(const std::vector<FilterDescription>& stored)
    : filters(stored), decoders(stored.size()) {
  for (size_t i = 0; i < filters.size(); ++i) {
    try {
      decoders[i] = makeChunkFilter(filters[i]);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      // Refused by the first chunk that is not stored without it.
    }
  }
}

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

const ChunkFilter& ChunkPipeline::decoder(size_t i) const {
  if (!decoders[i]) {
    // Made again, so that its refusal is raised as when it was first made.
    makeChunkFilter(filters[i]);
    throw Unsupported(filterLabel(filters[i].id, filters[i].name) + " not supported");
  }
  return *decoders[i];
}

void ChunkPipeline::decode(const char* in, uint64_t inSize, uint32_t mask, char* out,
                           uint64_t chunkBytes, const DecodeProgress& progress) const {
  // The first filter applied, undone last; and 4 bytes for each fletcher32
  // checksum among those applied.
  size_t first = filters.size();
  uint64_t checksumBytes = 0;
  for (size_t i = filters.size(); i-- > 0;) {
    if (skips(mask, i)) continue;
    first = i;
    if (filters[i].id == FilterId::kFletcher32) checksumBytes += kFletcher32Bytes;
  }
  if (first == filters.size()) {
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
  Stage stages[2] = {Stage{BufferUse::kStageA, {}, 0}, Stage{BufferUse::kStageB, {}, 0}};
  int which = 0;
  const char* current = in;
  uint64_t currentSize = inSize;
  for (size_t i = filters.size(); i-- > first + 1;) {
    if (skips(mask, i)) continue;
    if (filters[i].id == FilterId::kFletcher32) checksumBytes -= kFletcher32Bytes;
    const uint64_t capacity = std::max(currentSize, chunkBytes + checksumBytes);
    char* target = stages[which].atLeast(capacity);
    which ^= 1;
    currentSize = decoder(i).decode(current, currentSize, target, capacity);
    current = target;
  }
  currentSize = decoder(first).decodeWithProgress(current, currentSize, out, chunkBytes, progress);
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
    // decodesRange(mask): the one filter applied is bitshuffle's.
    const auto& bitshuffle = static_cast<const BitshuffleFilter&>(decoder(i));
    requireWholeChunk(bitshuffle.decodeRange(in, inSize, chunkBytes, from, to, out), chunkBytes);
    return;
  }
}

}  // namespace h5toxds
