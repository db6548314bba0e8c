#include "dataset/LargeRoom.h"

#include <sys/mman.h>

#include <new>

namespace h5toxds {

namespace {

// MADV_POPULATE_WRITE, where the system's headers predate it.
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;
#endif

}  // namespace

uint64_t largeRoomCapacity(uint64_t size) {
  if (size < kLargeRoomBytes || size > UINT64_MAX - kLargeRoomBytes) return size;
  return (size + kLargeRoomBytes - 1) / kLargeRoomBytes * kLargeRoomBytes;
}

void* largeRoomBytes(uint64_t size) {
  if (size < kLargeRoomBytes) {
    void* bytes = std::malloc(size == 0 ? 1 : size);
    if (!bytes) throw std::bad_alloc();
    return bytes;
  }
  // Whole large pages, so that the advice covers the last one too.
  if (size > UINT64_MAX - kLargeRoomBytes) throw std::bad_alloc();
  const uint64_t whole = (size + kLargeRoomBytes - 1) / kLargeRoomBytes * kLargeRoomBytes;
  void* bytes = nullptr;
  if (posix_memalign(&bytes, kLargeRoomBytes, whole) != 0 || !bytes) throw std::bad_alloc();
  // Only advice: where it fails the pages are ordinary ones.
  (void)madvise(bytes, whole, MADV_HUGEPAGE);
  // The pages put in place now, in one call, large ones where the kernel has
  // them: room of this size is written whole by its first use, and faulted
  // in page by page there it costs a trap for every page (a 4M-class stage
  // buffer of a frame's pipeline: thousands on a thread's first frame).
  // Kernels without the call (before 5.14) fault the pages in on first use.
  (void)madvise(bytes, whole, kPopulateWrite);
  return bytes;
}

}  // namespace h5toxds
