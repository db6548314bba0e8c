// The last chunk a thread read, kept for the thread's next call: frames
// read in order from chunks of several frames then read and decode each
// chunk once. A thread keeps two: the stored bytes of its last chunk and
// its last decoded chunk.
//
// A chunk is known by the file it lies in as one look at the open file saw
// it (FileIdentity), its address, its stored size, its filter mask and its
// decoded size. Bytes are found again only for a key whose file identity is
// unchanged since the bytes were read, and only when both looks were
// settled (see FileIdentity): a chunk of a file that changed, or that may
// have changed unseen, is read and decoded anew. Nothing is shared between
// threads.
#pragma once

#include <cstdint>
#include <memory>

#include "dataset/ChunkLimits.h"
#include "dataset/KeptRoom.h"
#include "reader/bytes/FileDescriptor.h"

namespace h5toxds {

struct ChunkKey {
  FileIdentity file;
  uint64_t address = 0;
  uint64_t storedSize = 0;
  uint32_t filterMask = 0;
  uint64_t chunkBytes = 0;
};

class ChunkMemo {
 public:
  // Chunks above this size are not kept: they are read into room of the
  // call's own. As large as the largest chunk read at all: a chunk of 16
  // frames of 4M-class 32-bit pixels (286 MB) decoded anew for each of its
  // frames would cost 16 times its decode.
  static constexpr uint64_t kMaxKeptBytes = kMaxChunkBytes;

  enum class Use { kStored = 0, kDecoded = 1, kCount };

  // The thread's memo for `use`.
  static ChunkMemo& ofThisThread(Use use);

  // The `size` bytes of `key`, when this memo holds them for a key whose
  // file is unchanged since; else null.
  const char* find(const ChunkKey& key, uint64_t size) const;

  // Room for `size` bytes, kept for a later `hold`; forgets what the memo
  // held. Null when `size` is above kMaxKeptBytes.
  char* room(uint64_t size);

  // The room now holds the `size` bytes of `key`: found by later calls
  // when the key's file identity is settled.
  void hold(const ChunkKey& key, uint64_t size);

 private:
  explicit ChunkMemo(ReadyRooms::Use ready) : readyUse(ready) {}

  // Where room made ahead for this memo is taken from.
  ReadyRooms::Use readyUse;
  KeptRoom bytes;
  bool holding = false;
  ChunkKey held;
  uint64_t heldSize = 0;
};

}  // namespace h5toxds
