#include "dataset/KeptRoom.h"

#include <algorithm>

namespace h5toxds {

char* KeptRoom::atLeast(uint64_t size) {
  if (size > roomBytes || !room) {
    room.reset();
    roomBytes = 0;
    const uint64_t want = largeRoomCapacity(std::max<uint64_t>(size, 1));
    room = makeLargeRoom<char>(want);
    roomBytes = want;
  }
  return room.get();
}

}  // namespace h5toxds
