#include "dataset/LargeRoom.h"

#include <sys/mman.h>

#include <new>

namespace h5toxds {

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
#ifdef MADV_HUGEPAGE
  // Only advice: where it fails the pages are ordinary ones, as they are
  // where the system has no such advice (macOS).
  (void)madvise(bytes, whole, MADV_HUGEPAGE);
#endif
  return bytes;
}

}  // namespace h5toxds
