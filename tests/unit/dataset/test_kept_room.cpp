#include <gtest/gtest.h>

#include <cstring>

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
