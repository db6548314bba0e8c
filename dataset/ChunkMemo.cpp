#include "dataset/ChunkMemo.h"

#include <algorithm>

namespace h5toxds {

ChunkMemo& ChunkMemo::ofThisThread(Use use) {
  thread_local ChunkMemo memos[2];
  return memos[static_cast<int>(use)];
}

const char* ChunkMemo::find(const ChunkKey& key, uint64_t size) const {
  if (!holding || size != heldSize || key.address != held.address ||
      key.storedSize != held.storedSize || key.filterMask != held.filterMask ||
      key.chunkBytes != held.chunkBytes || !key.file.unchangedSince(held.file)) {
    return nullptr;
  }
  return bytes.get();
}

char* ChunkMemo::room(uint64_t size) {
  holding = false;
  if (size > kMaxKeptBytes) return nullptr;
  if (size > capacity || !bytes) {
    bytes.reset();
    capacity = 0;
    // Sized to its last large page: chunks of a series vary a little in
    // their stored size, and room made anew for each larger one would be
    // faulted in anew.
    const uint64_t want = largeRoomCapacity(std::max<uint64_t>(size, 1));
    bytes = makeLargeRoom<char>(want);
    capacity = want;
  }
  return bytes.get();
}

void ChunkMemo::hold(const ChunkKey& key, uint64_t size) {
  holding = key.file.settled;
  held = key;
  heldSize = size;
}

}  // namespace h5toxds
