#include "dataset/ChunkMemo.h"

namespace h5toxds {

ChunkMemo& ChunkMemo::ofThisThread(Use use) {
  static_assert(static_cast<int>(Use::kCount) == 2, "one memo for each use");
  thread_local ChunkMemo memos[static_cast<int>(Use::kCount)] = {
      ChunkMemo(ReadyRooms::Use::kStoredChunk), ChunkMemo(ReadyRooms::Use::kDecodedChunk)};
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
  // Chunks of a series vary a little in their stored size: the room grows
  // to its last large page, not anew for each larger one.
  return bytes.atLeast(size, &ReadyRooms::of(readyUse));
}

void ChunkMemo::hold(const ChunkKey& key, uint64_t size) {
  holding = key.file.settled;
  held = key;
  heldSize = size;
}

}  // namespace h5toxds
