// Room for large buffers kept or made for a call. Anonymous memory faulted
// in one 4 KiB page at a time costs a fault per page on its first use: a
// 16M-class mask of 32-bit values is some twenty thousand of them. Room of
// kLargeRoomBytes or more is therefore aligned to that size and advised for
// the kernel's large pages, where the kernel offers them on advice; where it
// does not, or the advice fails, the room is ordinary memory. The bytes are
// not cleared.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace h5toxds {

constexpr uint64_t kLargeRoomBytes = uint64_t{2} << 20;

struct LargeRoomFree {
  void operator()(void* bytes) const { std::free(bytes); }
};

template <class T>
using LargeRoom = std::unique_ptr<T[], LargeRoomFree>;

// Room for `size` bytes (at least one), released with std::free; throws
// std::bad_alloc when there is none.
void* largeRoomBytes(uint64_t size);

// The bytes that room made for `size` bytes holds: room of kLargeRoomBytes
// or more is made of whole large pages, so a buffer kept for later calls
// takes any size up to the end of its last page without being made anew.
uint64_t largeRoomCapacity(uint64_t size);

// Room for `count` values of T, not initialised (T is a plain value type).
template <class T>
LargeRoom<T> makeLargeRoom(uint64_t count) {
  if (count > UINT64_MAX / sizeof(T)) throw std::bad_alloc();
  return LargeRoom<T>(static_cast<T*>(largeRoomBytes(count * sizeof(T))));
}

}  // namespace h5toxds
