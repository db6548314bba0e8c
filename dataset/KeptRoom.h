// Room a thread keeps for its later calls, grown as they ask for more: made
// anew only for a size above what it holds, and then sized to the end of its
// last large page (largeRoomCapacity), so that a size a little above the
// last one does not make it anew and fault it in again. The bytes are not
// cleared; those it held are lost when it grows. Each is its owner's alone
// (a thread_local of CallBuffer or ChunkMemo), never shared.
#pragma once

#include <cstdint>

#include "dataset/LargeRoom.h"

namespace h5toxds {

class KeptRoom {
 public:
  // Room for at least `size` bytes (at least one), valid until the next
  // call that asks for more than it holds.
  char* atLeast(uint64_t size);

  // The room as the last call left it; null before the first.
  char* get() const { return room.get(); }

 private:
  LargeRoom<char> room;
  uint64_t roomBytes = 0;
};

}  // namespace h5toxds
