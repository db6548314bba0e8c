/*
 * Hands threads large buffers whose pages were touched ahead of use. A filled slot owns its room
 * as a raw pointer, and rooms change hands through an atomic exchange or compare-exchange on that
 * slot, so two threads cannot both get one. fill stocks the slots, a growing KeptRoom takes from
 * them, and its destructor offers the room back.
 */
#include "dataset/KeptRoom.h"

#include <algorithm>
#include <cstring>

namespace h5toxds {

namespace {

// A room's capacity, written into its first bytes while it is held ready.
constexpr uint64_t kCapacityBytes = sizeof(uint64_t);

// The page size every page of a room is at most: one write in each faults
// the whole room in, whatever size of page the system gives.
constexpr uint64_t kSmallPage = 4096;

}  // namespace

ReadyRooms& ReadyRooms::of(Use use) {
  static ReadyRooms all[static_cast<int>(Use::kCount)];
  return all[static_cast<int>(use)];
}

void ReadyRooms::drain() {
  made.store(0, std::memory_order_release);
  for (std::atomic<char*>& slot : slots) {
    LargeRoom<char> freed(slot.exchange(nullptr, std::memory_order_acq_rel));
  }
}

void ReadyRooms::fill(uint64_t size, int count) {
  drain();
  // At least 8 bytes, so that the capacity header fits; a size of 3,000,000 becomes 4,194,304, two
  // large pages.
  const uint64_t capacity = largeRoomCapacity(std::max(size, kCapacityBytes));
  made.store(capacity, std::memory_order_release);
  // With count 8 and 3 live this makes 5 rooms; zero or less makes none.
  const int wanted = std::min(count - live.load(std::memory_order_acquire), kSlots);
  for (int i = 0; i < wanted; ++i) {
    LargeRoom<char> room = makeLargeRoom<char>(capacity);
    volatile char* bytes = room.get();
    for (uint64_t at = 0; at < capacity; at += kSmallPage) bytes[at] = 0;
    std::memcpy(room.get(), &capacity, kCapacityBytes);
    char* expected = nullptr;
    // A slot that giveBack filled meanwhile keeps its room, and the new one is freed at the end of
    // this pass.
    if (slots[i].compare_exchange_strong(expected, room.get(), std::memory_order_acq_rel)) {
      static_cast<void>(room.release());
    }
  }
}

LargeRoom<char> ReadyRooms::take(uint64_t size, uint64_t& capacity) {
  for (std::atomic<char*>& slot : slots) {
    if (slot.load(std::memory_order_relaxed) == nullptr) continue;
    // The header is read only once the exchange has made the room this call's own.
    LargeRoom<char> room(slot.exchange(nullptr, std::memory_order_acq_rel));
    if (!room) continue;
    uint64_t held = 0;
    std::memcpy(&held, room.get(), kCapacityBytes);
    // One too small for this request stays ready for another.
    if (held < size) {
      char* expected = nullptr;
      if (slot.compare_exchange_strong(expected, room.get(), std::memory_order_acq_rel)) {
        static_cast<void>(room.release());
      }
      continue;
    }
    capacity = held;
    return room;
  }
  return {};
}

void ReadyRooms::giveBack(LargeRoom<char> room, uint64_t capacity) {
  if (!room || capacity != made.load(std::memory_order_acquire)) return;
  // The owner may have written over the header, so it is restored before a slot publishes the
  // room.
  std::memcpy(room.get(), &capacity, kCapacityBytes);
  for (std::atomic<char*>& slot : slots) {
    char* expected = nullptr;
    if (slot.compare_exchange_strong(expected, room.get(), std::memory_order_acq_rel)) {
      static_cast<void>(room.release());
      return;
    }
  }
}

int ReadyRooms::held() const {
  int count = 0;
  for (const std::atomic<char*>& slot : slots) count += slot.load() != nullptr;
  return count;
}

KeptRoom::~KeptRoom() {
  if (countedIn) countedIn->live.fetch_sub(1, std::memory_order_acq_rel);
  if (takenFrom) takenFrom->giveBack(std::move(room), roomBytes);
}

char* KeptRoom::atLeast(uint64_t size, ReadyRooms* ready) {
  if (ready && !countedIn) {
    ready->live.fetch_add(1, std::memory_order_acq_rel);
    countedIn = ready;
  }
  if (size > roomBytes || !room) {
    // Emptied first, so that old and new room are not held together, and a throw below leaves no
    // room with roomBytes 0, from which a later call can start again.
    room.reset();
    roomBytes = 0;
    takenFrom = nullptr;
    uint64_t capacity = 0;
    if (ready) room = ready->take(std::max<uint64_t>(size, 1), capacity);
    if (room) {
      roomBytes = capacity;
      takenFrom = ready;
      return room.get();
    }
    const uint64_t want = largeRoomCapacity(std::max<uint64_t>(size, 1));
    room = makeLargeRoom<char>(want);
    roomBytes = want;
  }
  return room.get();
}

}  // namespace h5toxds
