#include "dataset/CallBuffers.h"

#include <algorithm>

namespace h5toxds {

namespace {

struct Kept {
  LargeRoom<char> bytes;
  uint64_t capacity = 0;
};

}  // namespace

CallBuffer::CallBuffer(BufferUse use, uint64_t size) {
  const bool large =
      use == BufferUse::kStoredMask || use == BufferUse::kStageA || use == BufferUse::kStageB;
  const uint64_t kept = large ? kKeptLargeBytes : kKeptBytes;
  if (size > kept) {
    own = makeLargeRoom<char>(size);
    bytes = own.get();
    return;
  }
  thread_local Kept buffers[static_cast<int>(BufferUse::kCount)];
  Kept& mine = buffers[static_cast<int>(use)];
  if (size > mine.capacity || !mine.bytes) {
    mine.bytes.reset();
    mine.capacity = 0;
    const uint64_t room = largeRoomCapacity(std::max<uint64_t>(size, 1));
    mine.bytes = makeLargeRoom<char>(room);
    mine.capacity = room;
  }
  bytes = mine.bytes.get();
}

}  // namespace h5toxds
