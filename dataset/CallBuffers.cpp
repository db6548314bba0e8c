#include "dataset/CallBuffers.h"

#include "dataset/KeptRoom.h"

namespace h5toxds {

CallBuffer::CallBuffer(BufferUse use, uint64_t size) {
  const bool large =
      use == BufferUse::kStoredMask || use == BufferUse::kStageA || use == BufferUse::kStageB;
  const uint64_t kept = large ? kKeptLargeBytes : kKeptBytes;
  if (size > kept) {
    own = makeLargeRoom<char>(size);
    bytes = own.get();
    return;
  }
  thread_local KeptRoom buffers[static_cast<int>(BufferUse::kCount)];
  // The stages of a chunk's filter pipeline may have been made ready for
  // the thread's first frame.
  const bool stage = use == BufferUse::kStageA || use == BufferUse::kStageB;
  bytes = buffers[static_cast<int>(use)].atLeast(
      size, stage ? &ReadyRooms::of(ReadyRooms::Use::kStage) : nullptr);
}

}  // namespace h5toxds
