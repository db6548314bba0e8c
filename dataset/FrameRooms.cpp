#include "dataset/FrameRooms.h"

#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "dataset/ChunkLimits.h"
#include "dataset/ChunkPipeline.h"
#include "dataset/Dataset.h"
#include "dataset/KeptRoom.h"
#include "dataset/LargeRoom.h"
#include "dataset/filters/FilterId.h"

#ifdef __linux__
#include <sched.h>
#endif

namespace h5toxds {

namespace {

// The checksum a fletcher32 stage appends to the bytes it was given.
constexpr uint64_t kFletcher32Bytes = 4;

// The processors this process may run on.
int processors() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

uint64_t physicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

}  // namespace

uint64_t FrameRoomSizes::perThread() const {
  return largeRoomCapacity(stored) + static_cast<uint64_t>(stages) * largeRoomCapacity(stage) +
         largeRoomCapacity(decoded);
}

FrameRoomSizes frameRoomSizes(const Dataset& frames) {
  FrameRoomSizes sizes;
  if (!frames.isChunked() || frames.isVirtual() || frames.filters().empty()) return sizes;
  const std::vector<uint64_t> shape = frames.chunkShape();
  const uint64_t chunk = frames.chunkDataSize();
  const uint64_t stored = frames.storedChunkBytes(std::vector<uint64_t>(shape.size(), 0));
  if (shape.empty() || chunk > kMaxChunkBytes || stored > kMaxChunkBytes) return sizes;
  const std::vector<FilterDescription>& filters = frames.filters();
  uint64_t checksums = 0;
  for (const FilterDescription& filter : filters) {
    if (filter.id == FilterId::kFletcher32) checksums += kFletcher32Bytes;
  }
  // As ChunkPipeline decodes: every filter but the first through a stage
  // of the larger of its input and the chunk, two stages taking turns.
  sizes.stored = stored + stored / 4;
  sizes.stages = static_cast<int>(std::min<size_t>(2, filters.size() - 1));
  if (sizes.stages > 0) sizes.stage = std::max(sizes.stored, chunk + checksums);
  // Frames of a chunk of several come from the decoded chunk, except where
  // the pipeline decodes the frame's part alone.
  if (shape[0] > 1 && !ChunkPipeline(filters).decodesRange(0)) sizes.decoded = chunk;
  return sizes;
}

void prepareFrameRooms(const Dataset& frames) {
  releaseFrameRooms();
  const FrameRoomSizes sizes = frameRoomSizes(frames);
  const uint64_t perThread = sizes.perThread();
  if (sizes.stored == 0 || perThread == 0) return;
  uint64_t threads = static_cast<uint64_t>(std::min(processors(), kMaxReadyThreads));
  const uint64_t memory = physicalMemory();
  if (memory != 0) threads = std::min(threads, memory / kReadyShareOfMemory / perThread);
  threads = std::min(threads, kMaxReadyBytes / perThread);
  if (threads == 0) return;
  const int count = static_cast<int>(threads);
  ReadyRooms::of(ReadyRooms::Use::kStoredChunk).fill(sizes.stored, count);
  if (sizes.stages > 0)
    ReadyRooms::of(ReadyRooms::Use::kStage).fill(sizes.stage, count * sizes.stages);
  if (sizes.decoded > 0) ReadyRooms::of(ReadyRooms::Use::kDecodedChunk).fill(sizes.decoded, count);
}

void releaseFrameRooms() {
  for (int use = 0; use < static_cast<int>(ReadyRooms::Use::kCount); ++use) {
    ReadyRooms::of(static_cast<ReadyRooms::Use>(use)).drain();
  }
}

}  // namespace h5toxds
