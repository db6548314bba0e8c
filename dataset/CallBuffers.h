// Room for the bytes a frame read passes through: the stored bytes of a chunk,
// the stages of its filter pipeline, a chunk a box is cut from, and a frame
// of pixels wider than the host's. A frame-sized buffer made anew on
// every call pays for its pages again each time (hundreds of page faults for
// one frame, and the kernel's locks with many threads at once), so buffers of
// up to kKeptBytes are kept per thread, one for each use, for the thread's
// next call; larger ones are made for the call. Nothing is shared between
// threads; within a call each use has its own buffer. The stages of a
// filter pipeline and the stored pixel mask of a header are kept up to
// kKeptLargeBytes: a chunk of several 4M-class frames, or a 16M-class mask
// of 32-bit values, is larger than kKeptBytes, and made anew it is faulted
// in anew on every call.
#pragma once

#include <cstdint>
#include <memory>

#include "dataset/ChunkLimits.h"
#include "dataset/LargeRoom.h"

namespace h5toxds {

enum class BufferUse {
  kStoredBytes = 0,
  kStageA = 1,
  kStageB = 2,
  kChunk = 3,
  kFrame = 4,
  kStoredMask = 5,
  // A virtual dataset's source box in the source's type, before it is
  // converted to the virtual dataset's.
  kVirtualSource = 6,
  // The number of uses.
  kCount
};

class CallBuffer {
 public:
  static constexpr uint64_t kKeptBytes = uint64_t{64} << 20;
  static constexpr uint64_t kKeptLargeBytes = kMaxChunkBytes;

  // Room for at least `size` bytes for `use`; the bytes are not cleared.
  CallBuffer(BufferUse use, uint64_t size);
  char* get() const { return bytes; }

 private:
  LargeRoom<char> own;
  char* bytes = nullptr;
};

}  // namespace h5toxds
