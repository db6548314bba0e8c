// Room a thread keeps for its later calls, grown as they ask for more: made
// anew only for a size above what it holds, and then sized to the end of its
// last large page (largeRoomCapacity), so that a size a little above the
// last one does not make it anew and fault it in again. The bytes are not
// cleared; those it held are lost when it grows. Each is its owner's alone
// (a thread_local of CallBuffer or ChunkMemo), never shared.
//
// Room made anew may be one made ahead and already touched
// (ReadyRooms): the thread's first frame then does not pay for faulting its
// buffers in, which on a virtual machine can cost several milliseconds a
// megabyte of memory the system has not handed out for a while.
#pragma once

#include <atomic>
#include <cstdint>

#include "dataset/LargeRoom.h"

namespace h5toxds {

// Rooms of one use made ahead, at most kSlots of them, each handed to one
// thread's first request that it fits: a taker takes a slot's room with one
// atomic exchange, never waits and never meets a room another taker holds.
// A thread that ends gives its room back, so that threads started later
// (a host may start new ones for each batch of frames) find it touched.
class ReadyRooms {
 public:
  static constexpr int kSlots = 16;

  enum class Use { kStoredChunk = 0, kDecodedChunk = 1, kStage = 2, kCount };
  static ReadyRooms& of(Use use);

  // Frees the rooms still held, then makes `count` rooms (at most kSlots) of
  // largeRoomCapacity(size) bytes each, fewer by the rooms of this use that
  // threads hold already (they read the next series with them), and touches
  // every page of them.
  // Throws std::bad_alloc when there is no memory (the rooms made so far stay).
  void fill(uint64_t size, int count);
  // Frees every room still held.
  void drain();
  // A room of at least `size` bytes, with its capacity; null (and `capacity`
  // left as it is) when none is ready.
  LargeRoom<char> take(uint64_t size, uint64_t& capacity);
  // A room of `capacity` bytes its thread no longer needs (it ends): kept
  // for a thread to come when it is of the size the rooms were made for
  // and a slot is free, else freed.
  void giveBack(LargeRoom<char> room, uint64_t capacity);
  // Rooms held now.
  int held() const;

 private:
  ReadyRooms() = default;
  ~ReadyRooms() { drain(); }
  // Each room carries its capacity in its first 8 bytes while it is held.
  std::atomic<char*> slots[kSlots] = {};
  // The capacity of the rooms made by the last fill; 0 once drained.
  std::atomic<uint64_t> made{0};
  // Kept rooms of this use that hold room now, wherever it came from.
  std::atomic<int> live{0};
  friend class KeptRoom;
};

class KeptRoom {
 public:
  KeptRoom() = default;
  KeptRoom(const KeptRoom&) = delete;
  KeptRoom& operator=(const KeptRoom&) = delete;
  // The room goes back to where it was taken from, for a thread to come.
  ~KeptRoom();

  // Room for at least `size` bytes (at least one), valid until the next
  // call that asks for more than it holds. Room made anew is taken from
  // `ready` first, when a room is there that fits.
  char* atLeast(uint64_t size, ReadyRooms* ready = nullptr);

  // The room as the last call left it; null before the first.
  char* get() const { return room.get(); }

 private:
  LargeRoom<char> room;
  uint64_t roomBytes = 0;
  // Where the room was taken from; null for room made here.
  ReadyRooms* takenFrom = nullptr;
  // The rooms of the use this one is counted among, once it holds room.
  ReadyRooms* countedIn = nullptr;
};

}  // namespace h5toxds
