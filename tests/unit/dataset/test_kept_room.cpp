#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "dataset/KeptRoom.h"

using namespace h5toxds;

// A thread's chunk memo finds its bytes again in the room after asking it
// for no more than it holds: the room must not be made anew then.
TEST(KeptRoom, KeepsItsBytesForSizesItHolds) {
  KeptRoom room;
  EXPECT_EQ(room.get(), nullptr);
  char* first = room.atLeast(1000);
  ASSERT_NE(first, nullptr);
  std::memcpy(first, "stored", 6);
  EXPECT_EQ(room.atLeast(10), first);
  EXPECT_EQ(room.atLeast(1000), first);
  EXPECT_EQ(room.get(), first);
  EXPECT_EQ(std::memcmp(room.get(), "stored", 6), 0);
}

// Room of large pages grows to the end of its last one: chunks a little
// larger than the last are read into the same room, not faulted in anew.
TEST(KeptRoom, GrowsToTheEndOfItsLastLargePage) {
  KeptRoom room;
  char* first = room.atLeast(kLargeRoomBytes + 1);
  EXPECT_EQ(room.atLeast(2 * kLargeRoomBytes), first);
  char* grown = room.atLeast(2 * kLargeRoomBytes + 1);
  ASSERT_NE(grown, nullptr);
  // The grown room is whole: every byte asked for can be written.
  std::memset(grown, 1, 2 * kLargeRoomBytes + 1);
  EXPECT_EQ(room.get(), grown);
}

TEST(KeptRoom, AnEmptyAskStillGivesRoom) {
  KeptRoom room;
  EXPECT_NE(room.atLeast(0), nullptr);
}

// Rooms made ready are each handed to one taker, touched and of the size
// they were made for; a request they do not fit leaves them ready.
TEST(ReadyRooms, EachRoomIsTakenOnceAndOnlyWhereItFits) {
  ReadyRooms& ready = ReadyRooms::of(ReadyRooms::Use::kDecodedChunk);
  ready.fill(kLargeRoomBytes + 1, 3);
  EXPECT_EQ(ready.held(), 3);
  uint64_t capacity = 0;
  EXPECT_EQ(ready.take(2 * kLargeRoomBytes + 1, capacity), nullptr);
  EXPECT_EQ(ready.held(), 3);
  std::vector<LargeRoom<char>> taken;
  for (int i = 0; i < 3; ++i) {
    taken.push_back(ready.take(kLargeRoomBytes, capacity));
    ASSERT_NE(taken.back(), nullptr);
    EXPECT_EQ(capacity, 2 * kLargeRoomBytes);
    std::memset(taken.back().get(), 1, capacity);
  }
  EXPECT_NE(taken[0].get(), taken[1].get());
  EXPECT_EQ(ready.take(1, capacity), nullptr);
  // Filled again, the rooms before are freed first; drained, none is left.
  ready.fill(100, 2);
  ready.fill(100, 1);
  EXPECT_EQ(ready.held(), 1);
  ready.drain();
  EXPECT_EQ(ready.held(), 0);
}

// Threads that ask at once get a room each while rooms last, never one
// room twice; a kept room takes one only when it is made anew.
TEST(ReadyRooms, ThreadsAskingAtOnceGetDistinctRooms) {
  ReadyRooms& ready = ReadyRooms::of(ReadyRooms::Use::kDecodedChunk);
  ready.fill(1000, 5);
  std::vector<KeptRoom> rooms(12);
  std::vector<char*> got(rooms.size());
  std::atomic<int> waiting{static_cast<int>(rooms.size())};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < rooms.size(); ++i) {
    threads.emplace_back([&, i] {
      --waiting;
      while (waiting.load() > 0) {
      }
      got[i] = rooms[i].atLeast(1000, &ready);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ready.held(), 0);
  EXPECT_EQ(std::set<char*>(got.begin(), got.end()).size(), rooms.size());
  // Sizes the room holds keep it; the handoff is not asked again.
  ready.fill(1000, 14);
  EXPECT_EQ(rooms[0].atLeast(900, &ready), got[0]);
  // Made ready again while the threads hold their rooms: only for the
  // threads beyond them.
  EXPECT_EQ(ready.held(), 2);
  ready.drain();
}

// A thread that ends gives its room back, touched, to a thread started
// later; a room of another size than was made ready, or once drained, is
// freed instead.
TEST(ReadyRooms, RoomsOfEndedThreadsGoToLaterOnes) {
  ReadyRooms& ready = ReadyRooms::of(ReadyRooms::Use::kDecodedChunk);
  ready.fill(1000, 1);
  char* first = nullptr;
  std::thread([&] {
    KeptRoom room;
    first = room.atLeast(1000, &ready);
  }).join();
  EXPECT_EQ(ready.held(), 1);
  char* second = nullptr;
  std::thread([&] {
    KeptRoom room;
    second = room.atLeast(500, &ready);
    EXPECT_EQ(ready.held(), 0);
  }).join();
  EXPECT_EQ(second, first);
  {
    KeptRoom grown;
    grown.atLeast(10, &ready);
    grown.atLeast(kLargeRoomBytes, &ready);  // made anew, larger: not given back
  }
  {
    KeptRoom taken;
    taken.atLeast(10, &ready);
    ready.drain();
  }
  EXPECT_EQ(ready.held(), 0);
}
